#include <zelvora/ebics/crypto/digest.hpp>

#include <openssl/evp.h>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

core::Bytes digest_of(std::string_view data, const EVP_MD* md, const char* name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) ossl::fail(name);
    return core::Bytes(reinterpret_cast<char*>(digest), size);
}

}  // namespace

core::Bytes sha256(std::string_view data) { return digest_of(data, EVP_sha256(), "SHA-256"); }

core::Bytes sha1(std::string_view data) { return digest_of(data, EVP_sha1(), "SHA-1"); }

}  // namespace zelvora::ebics::crypto
