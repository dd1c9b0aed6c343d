#include <zelvora/ebics/crypto/rsa.hpp>

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <zelvora/core/error.hpp>

#include <openssl/bn.h>
#include <zelvora/ebics/crypto/provider.hpp>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

const unsigned char* bytes_of(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

RsaKey adopt(EVP_PKEY* pkey) {
    std::shared_ptr<EVP_PKEY> key(pkey, EVP_PKEY_free);
    BIGNUM* d = nullptr;
    bool has_private = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
    ossl::clear_errors();
    return RsaKey(std::move(key), has_private);
}

using SecretBn = ossl::Handle<BIGNUM, BN_clear_free>;

SecretBn number(EVP_PKEY* pkey, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) ossl::clear_errors();
    return SecretBn(value);
}

// Whether the private numbers of a key fit together; for two primes: n = pq,
// de = 1 mod p-1 and mod q-1, and the CRT values those of d, p and q.
// OpenSSL's own pair-wise check also tests the primes, which costs tens of
// milliseconds a key.
bool consistent(EVP_PKEY* pkey) {
    const auto d = number(pkey, OSSL_PKEY_PARAM_RSA_D);
    if (!d) return true;
    if (number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3)) {
        // More than two primes is rare: OpenSSL's own check, slow as it is.
        ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
        const bool ok = check && EVP_PKEY_pairwise_check(check.get()) == 1;
        ossl::clear_errors();
        return ok;
    }
    const auto n = number(pkey, OSSL_PKEY_PARAM_RSA_N), e = number(pkey, OSSL_PKEY_PARAM_RSA_E),
               p = number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
               q = number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2),
               dp = number(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
               dq = number(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2),
               qinv = number(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    if (!n || !e || !p || !q || BN_is_zero(p.get()) || BN_is_zero(q.get())) return false;
    ossl::BnCtx ctx(BN_CTX_new());
    SecretBn t(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), r(BN_new());
    if (!ctx || !t || !p1 || !q1 || !r) ossl::fail("BN_new");
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    bool ok = BN_mul(t.get(), p.get(), q.get(), ctx.get()) && BN_cmp(t.get(), n.get()) == 0 &&
              BN_mul(t.get(), d.get(), e.get(), ctx.get());
    for (const auto* m : {p1.get(), q1.get()})
        ok = ok && BN_mod(r.get(), t.get(), m, ctx.get()) && BN_is_one(r.get());
    if (ok && dp)
        ok = BN_mod(r.get(), d.get(), p1.get(), ctx.get()) && BN_cmp(r.get(), dp.get()) == 0;
    if (ok && dq)
        ok = BN_mod(r.get(), d.get(), q1.get(), ctx.get()) && BN_cmp(r.get(), dq.get()) == 0;
    if (ok && qinv)
        ok = BN_mod_mul(r.get(), qinv.get(), q.get(), p.get(), ctx.get()) && BN_is_one(r.get());
    ossl::clear_errors();
    return ok;
}

// Never asks for a passphrase: an encrypted key without one fails to decode.
int no_passphrase(char*, size_t, size_t*, const OSSL_PARAM*, void*) { return 0; }

// Decodes one key; none when the data is not of that form or holds private
// numbers that do not fit together (then inconsistent is set).
std::optional<RsaKey> decode(std::string_view data, const char* input, int selection,
                             std::optional<std::string_view> passphrase,
                             bool* inconsistent = nullptr) {
    EVP_PKEY* pkey = nullptr;
    ossl::Decoder ctx(
        OSSL_DECODER_CTX_new_for_pkey(&pkey, input, nullptr, "RSA", selection, nullptr, nullptr));
    if (!ctx) ossl::fail("key decoder");
    if (passphrase)
        OSSL_DECODER_CTX_set_passphrase(ctx.get(), bytes_of(*passphrase), passphrase->size());
    else
        OSSL_DECODER_CTX_set_passphrase_cb(ctx.get(), no_passphrase, nullptr);
    auto in = bytes_of(data);
    std::size_t left = data.size();
    bool ok = OSSL_DECODER_from_data(ctx.get(), &in, &left) == 1 && pkey;
    // OpenSSL takes private numbers that do not fit together (a changed
    // modulus); such a key makes signatures that nothing verifies.
    if (ok && !consistent(pkey)) {
        ok = false;
        if (inconsistent) *inconsistent = true;
    }
    ossl::clear_errors();
    if (!ok) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return adopt(pkey);
}

bool contains(std::string_view data, std::string_view part) {
    return data.find(part) != std::string_view::npos;
}

std::string_view strip(std::string_view data) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!data.empty() && space(data.front())) data.remove_prefix(1);
    while (!data.empty() && space(data.back())) data.remove_suffix(1);
    return data;
}

// The rules of every RSA public key. OpenSSL itself takes an exponent of 1,
// with which encryption returns the plaintext.
void check_public_numbers(const core::BigInt& n, const core::BigInt& e) {
    if (n < 3) throw core::ValueError("n must be >= 3.");
    if (e < 3 || e >= n) throw core::ValueError("e must be >= 3 and < n.");
    if (!BN_is_odd(e.get())) throw core::ValueError("e must be odd.");
}

// A public key read from data: refused when its numbers form no key.
RsaKey checked(RsaKey key) {
    if (!key.has_private()) {
        auto numbers = key_public_numbers(key);
        check_public_numbers(numbers.n, numbers.e);
    }
    return key;
}

// The one import operation of "pycrypto": PEM or DER, private or public.
RsaKey import_key(std::string_view data, std::optional<std::string_view> passphrase) {
    bool inconsistent = false;
    if (auto key = decode(data, nullptr, 0, passphrase, &inconsistent))
        return checked(std::move(*key));
    if (inconsistent) throw core::ValueError("Invalid private key");
    throw core::ValueError("RSA key format is not supported");
}

RsaKey pem_private_key(std::string_view pem, std::optional<std::string_view> passphrase) {
    bool encrypted =
        contains(pem, "ENCRYPTED PRIVATE KEY-----") || contains(pem, "Proc-Type: 4,ENCRYPTED");
    if (encrypted && !passphrase)
        throw core::TypeError("Password was not given but private key is encrypted");
    if (!encrypted && passphrase)
        throw core::TypeError("Password was given but private key is not encrypted.");
    bool inconsistent = false;
    if (auto key = decode(pem, "PEM", EVP_PKEY_KEYPAIR, passphrase, &inconsistent)) return *key;
    if (inconsistent) throw core::ValueError("Invalid private key");
    if (encrypted) throw core::ValueError("Bad decrypt. Incorrect password?");
    throw core::ValueError("Could not deserialize key data.");
}

struct Factors {
    ossl::Bn p, q;
};

// The primes of n from the private exponent (the method of NIST SP 800-56B, C.2).
Factors recover_primes(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d) {
    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bn ktot(BN_new()), t(BN_new()), k(BN_new()), a(BN_new()), cand(BN_new()),
        square(BN_new()), n_minus_1(BN_dup(n)), p(BN_new()), q(BN_new()), rem(BN_new());
    if (!ctx || !ktot || !t || !k || !a || !cand || !square || !n_minus_1 || !p || !q || !rem)
        ossl::fail("BN_new");
    BN_sub_word(n_minus_1.get(), 1);
    BN_mul(ktot.get(), d, e, ctx.get());
    BN_sub_word(ktot.get(), 1);
    BN_copy(t.get(), ktot.get());
    while (!BN_is_zero(t.get()) && !BN_is_odd(t.get())) BN_rshift1(t.get(), t.get());
    bool spotted = false;
    for (BN_ULONG base = 2; !spotted && base < 1000; base += 2) {
        BN_set_word(a.get(), base);
        BN_copy(k.get(), t.get());
        while (BN_cmp(k.get(), ktot.get()) < 0) {
            BN_mod_exp(cand.get(), a.get(), k.get(), n, ctx.get());
            if (!BN_is_one(cand.get()) && BN_cmp(cand.get(), n_minus_1.get()) != 0) {
                BN_mod_sqr(square.get(), cand.get(), n, ctx.get());
                if (BN_is_one(square.get())) {
                    BN_add_word(cand.get(), 1);
                    BN_gcd(p.get(), cand.get(), n, ctx.get());
                    spotted = true;
                    break;
                }
            }
            BN_lshift1(k.get(), k.get());
        }
    }
    if (spotted) BN_div(q.get(), rem.get(), n, p.get(), ctx.get());
    if (!spotted || !BN_is_zero(rem.get()) || BN_is_one(p.get()) || BN_is_one(q.get()))
        throw core::ValueError("Unable to compute factors p and q from exponent d.");
    if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
    return {std::move(p), std::move(q)};
}

RsaKey from_params(const OSSL_PARAM* params, int selection) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, selection, const_cast<OSSL_PARAM*>(params)) != 1)
        throw core::ValueError("invalid RSA key numbers: " + ossl::error_text("rejected"));
    return adopt(pkey);
}

void push_bn(OSSL_PARAM_BLD* bld, const char* name, const BIGNUM* value) {
    if (!OSSL_PARAM_BLD_push_BN(bld, name, value)) ossl::fail("OSSL_PARAM_BLD_push_BN");
}

core::BigInt bn_param(const RsaKey& key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &value) != 1) ossl::fail("RSA key parameter");
    core::BigInt out;
    BN_copy(out.get(), value);
    BN_free(value);
    return out;
}

const char* form_structure(const RsaKey& key, int pkcs) {
    if (pkcs != 1 && pkcs != 8) throw core::ValueError("pkcs must be 1 or 8");
    if (!key.has_private()) return "SubjectPublicKeyInfo";
    return pkcs == 8 ? "PrivateKeyInfo" : "type-specific";
}

core::Bytes encode(const RsaKey& key, const char* output, int pkcs,
                   std::optional<std::string_view> passphrase) {
    int selection = key.has_private() ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    ossl::Encoder ctx(OSSL_ENCODER_CTX_new_for_pkey(key.get(), selection, output,
                                                    form_structure(key, pkcs), nullptr));
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0) ossl::fail("key encoder");
    if (passphrase) {
        if (!OSSL_ENCODER_CTX_set_cipher(ctx.get(), "AES-256-CBC", nullptr) ||
            !OSSL_ENCODER_CTX_set_passphrase(ctx.get(), bytes_of(*passphrase), passphrase->size()))
            ossl::fail("key encoder");
    }
    unsigned char* data = nullptr;
    std::size_t size = 0;
    if (OSSL_ENCODER_to_data(ctx.get(), &data, &size) != 1) ossl::fail("key encoder");
    core::Bytes out(reinterpret_cast<char*>(data), size);
    OPENSSL_free(data);
    return out;
}

using Operation = int (*)(EVP_PKEY_CTX*);

ossl::PkeyCtx scheme_context(const RsaKey& key, Scheme scheme, Operation init) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        ossl::fail("RSA signature");
    if (scheme == Scheme::pss) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 32) != 1)
            ossl::fail("RSA signature");
    } else if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        ossl::fail("RSA signature");
    }
    return ctx;
}

core::Bytes message_digest(std::string_view data, bool prehashed) {
    if (prehashed) {
        if (data.size() != SHA256_DIGEST_LENGTH)
            throw core::ValueError(
                "The provided data must be the same length as the hash algorithm's digest size.");
        return core::Bytes(data);
    }
    core::Bytes digest(SHA256_DIGEST_LENGTH, '\0');
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   nullptr, EVP_sha256(), nullptr) != 1)
        ossl::fail("SHA-256");
    return digest;
}

ossl::PkeyCtx pkcs1_context(const RsaKey& key, Operation init) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        ossl::fail("RSA encryption");
    return ctx;
}

}  // namespace

RsaKey::RsaKey(std::shared_ptr<evp_pkey_st> key, bool has_private)
    : key_(std::move(key)), has_private_(has_private) {}

RsaKey RsaKey::public_key() const {
    if (!has_private_) return *this;
    ossl::Params params;
    OSSL_PARAM* exported = nullptr;
    if (EVP_PKEY_todata(key_.get(), EVP_PKEY_PUBLIC_KEY, &exported) != 1) ossl::fail("RSA key");
    params.reset(exported);
    return from_params(params.get(), EVP_PKEY_PUBLIC_KEY);
}

RsaKey rsa_generate(int bits) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ossl::Bn exponent(BN_new());
    if (!ctx || !exponent || !BN_set_word(exponent.get(), 65537) ||
        EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1)
        throw core::ValueError("RSA key size not supported: " + std::to_string(bits));
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &pkey) != 1) ossl::fail("RSA key generation");
    return adopt(pkey);
}

RsaKey key_from_pem(std::string_view pem, std::optional<std::string_view> passphrase) {
    if (!cryptography_active()) return import_key(strip(pem), passphrase);
    if (contains(pem, "PRIVATE KEY-----")) return pem_private_key(pem, passphrase);
    if (contains(pem, "PUBLIC KEY-----")) {
        if (auto key = decode(pem, "PEM", EVP_PKEY_PUBLIC_KEY, std::nullopt))
            return checked(std::move(*key));
        throw core::ValueError("Could not deserialize key data.");
    }
    throw core::ValueError("unknown key format");
}

RsaKey key_from_der(std::string_view der, std::optional<std::string_view> passphrase) {
    if (!cryptography_active()) return import_key(der, passphrase);
    if (auto key = decode(der, "DER", EVP_PKEY_KEYPAIR, passphrase)) return *key;
    if (auto key = decode(der, "DER", EVP_PKEY_PUBLIC_KEY, std::nullopt))
        return checked(std::move(*key));
    throw core::ValueError("unknown key format");
}

RsaKey key_from_numbers(std::span<const core::BigInt> numbers) {
    if (numbers.size() != 2 && numbers.size() != 3)
        throw core::ValueError("RSA key numbers must be (n, e) or (n, e, d)");
    check_public_numbers(numbers[0], numbers[1]);
    ossl::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) ossl::fail("OSSL_PARAM_BLD_new");
    const BIGNUM* n = numbers[0].get();
    const BIGNUM* e = numbers[1].get();
    push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_N, n);
    push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_E, e);
    int selection = EVP_PKEY_PUBLIC_KEY;
    ossl::Bn dp, dq, qinv;
    Factors factors;
    if (numbers.size() == 3) {
        const BIGNUM* d = numbers[2].get();
        factors = recover_primes(n, e, d);
        ossl::BnCtx ctx(BN_CTX_new());
        dp.reset(BN_new());
        dq.reset(BN_new());
        ossl::Bn p1(BN_dup(factors.p.get())), q1(BN_dup(factors.q.get()));
        BN_sub_word(p1.get(), 1);
        BN_sub_word(q1.get(), 1);
        BN_mod(dp.get(), d, p1.get(), ctx.get());
        BN_mod(dq.get(), d, q1.get(), ctx.get());
        qinv.reset(BN_mod_inverse(nullptr, factors.q.get(), factors.p.get(), ctx.get()));
        if (!qinv) throw core::ValueError("Unable to compute factors p and q from exponent d.");
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_D, d);
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, factors.p.get());
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, factors.q.get());
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
        push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
        selection = EVP_PKEY_KEYPAIR;
    }
    ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) ossl::fail("OSSL_PARAM_BLD_to_param");
    return from_params(params.get(), selection);
}

PublicNumbers key_public_numbers(const RsaKey& key) {
    return {bn_param(key, OSSL_PKEY_PARAM_RSA_E), bn_param(key, OSSL_PKEY_PARAM_RSA_N)};
}

core::Bytes key_to_pem(const RsaKey& key, int pkcs, std::optional<std::string_view> passphrase) {
    return encode(key, "PEM", pkcs, key.has_private() ? passphrase : std::nullopt);
}

core::Bytes key_to_der(const RsaKey& key, int pkcs) { return encode(key, "DER", pkcs, {}); }

bool scheme_supported(Scheme) { return true; }

core::Bytes rsa_sign(const RsaKey& key, Scheme scheme, std::string_view data, bool prehashed) {
    if (!key.has_private()) throw core::TypeError("a private key is needed to sign");
    auto digest = message_digest(data, prehashed);
    auto ctx = scheme_context(key, scheme, EVP_PKEY_sign_init);
    std::size_t size = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &size, bytes_of(digest), digest.size()) != 1)
        ossl::fail("RSA signature");
    core::Bytes signature(size, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                      bytes_of(digest), digest.size()) != 1)
        ossl::fail("RSA signature");
    signature.resize(size);
    return signature;
}

bool rsa_verify(const RsaKey& key, Scheme scheme, std::string_view data, std::string_view signature,
                bool prehashed) {
    auto digest = message_digest(data, prehashed);
    // Responses are verified again and again with the same bank key: each
    // thread keeps the context of its last key and scheme (it holds a
    // reference to that public key), which saves the provider look-ups.
    struct Cached {
        std::shared_ptr<evp_pkey_st> key;
        Scheme scheme;
        ossl::PkeyCtx ctx;
    };
    thread_local Cached cached{nullptr, Scheme::pkcs1v15, nullptr};
    if (cached.key.get() != key.get() || cached.scheme != scheme || !cached.ctx) {
        cached.ctx = scheme_context(key, scheme, EVP_PKEY_verify_init);
        cached.key = key.shared();
        cached.scheme = scheme;
    }
    int result = EVP_PKEY_verify(cached.ctx.get(), bytes_of(signature), signature.size(),
                                 bytes_of(digest), digest.size());
    ossl::clear_errors();
    return result == 1;
}

core::Bytes pkcs1_encrypt(const RsaKey& key, std::string_view data) {
    auto ctx = pkcs1_context(key, EVP_PKEY_encrypt_init);
    std::size_t size = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, bytes_of(data), data.size()) != 1)
        ossl::fail("RSA encryption");
    core::Bytes out(size, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                         bytes_of(data), data.size()) != 1)
        throw core::ValueError("Encryption failed");
    out.resize(size);
    return out;
}

std::optional<core::Bytes> pkcs1_decrypt(const RsaKey& key, std::string_view ciphertext) {
    if (!key.has_private()) throw core::TypeError("a private key is needed to decrypt");
    auto ctx = pkcs1_context(key, EVP_PKEY_decrypt_init);
    // Newer OpenSSL hides padding failures behind random output unless told not to.
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") <= 0)
        ossl::clear_errors();
    std::size_t size = 0;
    bool ok =
        EVP_PKEY_decrypt(ctx.get(), nullptr, &size, bytes_of(ciphertext), ciphertext.size()) == 1;
    core::Bytes out(size, '\0');
    ok = ok && EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                bytes_of(ciphertext), ciphertext.size()) == 1;
    ossl::clear_errors();
    if (!ok) {
        if (cryptography_active()) throw core::ValueError("Decryption failed");
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

}  // namespace zelvora::ebics::crypto
