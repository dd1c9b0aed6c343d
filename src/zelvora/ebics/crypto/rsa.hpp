// RSA keys and their operations on OpenSSL's EVP interface: generation,
// import and export, PKCS#1 v1.5 and PSS signatures over SHA-256, and PKCS#1
// v1.5 encryption of transaction keys.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/types.hpp>

struct evp_pkey_st;

namespace zelvora::ebics::crypto {

// An RSA key: a private key (with its public half) or a public key alone.
// Never changed once made, so copies share it.
class RsaKey {
  public:
    explicit RsaKey(std::shared_ptr<evp_pkey_st> key, bool has_private);

    bool has_private() const { return has_private_; }
    // The public half (the key itself for a public key).
    RsaKey public_key() const;
    evp_pkey_st* get() const { return key_.get(); }
    const std::shared_ptr<evp_pkey_st>& shared() const { return key_; }

  private:
    std::shared_ptr<evp_pkey_st> key_;
    bool has_private_;
};

// A private key of bits bits with public exponent 65537.
RsaKey rsa_generate(int bits);

// Numbers that form no public key (n below 3, e even, below 3 or not below n)
// are a ValueError naming the rule, whether given or read from data.

// PEM data (private or public key); passphrase for an encrypted private key.
RsaKey key_from_pem(std::string_view pem, std::optional<std::string_view> passphrase = {});
// DER data: a private key (PKCS#8 or PKCS#1), else a public key.
RsaKey key_from_der(std::string_view der, std::optional<std::string_view> passphrase = {});
// (n, e) gives the public key, (n, e, d) the private key with its primes and
// CRT values recovered; any other count is a ValueError.
RsaKey key_from_numbers(std::span<const core::BigInt> numbers);

struct PublicNumbers {
    core::BigInt e, n;
};
PublicNumbers key_public_numbers(const RsaKey& key);

// A private key as PKCS#8 PrivateKeyInfo (form 8) or PKCS#1 RSAPrivateKey
// (form 1); a public key always as SubjectPublicKeyInfo. PEM with a passphrase
// is encrypted (AES-256-CBC); DER never is.
core::Bytes key_to_pem(const RsaKey& key, int pkcs = 8,
                       std::optional<std::string_view> passphrase = {});
core::Bytes key_to_der(const RsaKey& key, int pkcs = 8);

// PKCS#1 v1.5 (A005, X002, E002) or PSS with MGF1-SHA-256 and a 32-byte salt (A006).
enum class Scheme { pkcs1v15, pss };
bool scheme_supported(Scheme scheme);

// SHA-256 signatures; prehashed: data is the 32-byte digest itself.
core::Bytes rsa_sign(const RsaKey& key, Scheme scheme, std::string_view data,
                     bool prehashed = false);
bool rsa_verify(const RsaKey& key, Scheme scheme, std::string_view data, std::string_view signature,
                bool prehashed = false);

core::Bytes pkcs1_encrypt(const RsaKey& key, std::string_view data);
// Under "cryptography" a ciphertext whose padding does not check out is a
// ValueError; under "pycrypto" it gives none.
std::optional<core::Bytes> pkcs1_decrypt(const RsaKey& key, std::string_view ciphertext);

}  // namespace zelvora::ebics::crypto
