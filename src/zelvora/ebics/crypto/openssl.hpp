// Owners of OpenSSL handles used by the provider, and the error of a failed
// OpenSSL call.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace zelvora::ebics::crypto::ossl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

inline void free_bio(BIO* bio) { BIO_free_all(bio); }

using Pkey = Handle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtx = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Cipher = Handle<EVP_CIPHER, EVP_CIPHER_free>;
using Mac = Handle<EVP_MAC, EVP_MAC_free>;
using MacCtx = Handle<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using Bio = Handle<BIO, free_bio>;
using Decoder = Handle<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;
using Encoder = Handle<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;
using ParamBld = Handle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Handle<OSSL_PARAM, OSSL_PARAM_free>;
using X509Cert = Handle<X509, X509_free>;
using X509Req = Handle<X509_REQ, X509_REQ_free>;
using X509Name = Handle<X509_NAME, X509_NAME_free>;
using Bn = Handle<BIGNUM, BN_free>;
using BnCtx = Handle<BN_CTX, BN_CTX_free>;

// A memory BIO reading data (which must outlive it).
Bio read_bio(std::string_view data);
Bio write_bio();
// What a memory BIO holds.
std::string bio_contents(BIO* bio);

// The OpenSSL error queue's first reason (or fallback), the queue cleared.
std::string error_text(std::string_view fallback);
// Throws a RuntimeError with what OpenSSL reported.
[[noreturn]] void fail(std::string_view what);
// Empties the error queue after an expected failure.
void clear_errors();

}  // namespace zelvora::ebics::crypto::ossl
