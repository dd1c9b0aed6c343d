// The RSA key of one EBICS key version: A005 and A006 (signature), E002
// (encryption), X002 (authentication), with its public numbers, EBICS public
// key digest and certificate chain.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/ebics/crypto/rsa.hpp>
#include <zelvora/ebics/keys/x509.hpp>

namespace zelvora::ebics::keys {

inline constexpr std::array<std::string_view, 4> key_versions{"A005", "A006", "E002", "X002"};
bool is_key_version(std::string_view version);

// The same bytes as lower-case hex and as Base64.
struct ValueMapping {
    core::Text hex, base64;
};
ValueMapping encode_value(std::string_view bytes);

// SHA-256 over "<exponent hex> <modulus hex>", both without leading zeros.
core::Bytes ebics_public_key_digest(const core::Text& exp_hex, const core::Text& mod_hex);

using DistinguishedNames = std::vector<std::pair<core::Text, core::Text>>;
using CertificateChain = std::vector<std::shared_ptr<const X509>>;

// A key's chain, read by orders on other threads while the application
// replaces it: a reader gets a copy, taken under the lock, so a replacement
// frees nothing it iterates and takes effect with the next read.
class SharedChain {
  public:
    SharedChain() = default;
    SharedChain(const SharedChain& other) : chain_(other.get()) {}
    SharedChain& operator=(const SharedChain& other);
    CertificateChain get() const;
    void set(CertificateChain chain);

  private:
    mutable std::mutex mutex_;
    CertificateChain chain_;
};

class EbicsKey {
  public:
    // ValueError "Unsupported key version \"...\"" for any other version.
    EbicsKey(std::string_view version, crypto::RsaKey key);
    // PEM (the marker anywhere) or DER, private or public.
    static EbicsKey from_data(std::string_view version, std::string_view data,
                              std::optional<std::string_view> passphrase = {});
    // (n, e) or (n, e, d).
    static EbicsKey from_numbers(std::string_view version, const std::vector<core::BigInt>& numbers);
    // A new key pair, exponent 65537, 1536 to 4096 bits.
    static EbicsKey generate(std::string_view version, int bitlength = 2048);

    const core::Text& version() const { return version_; }
    const crypto::RsaKey& key() const { return key_; }
    const ValueMapping& exp() const { return exp_; }
    const ValueMapping& mod() const { return mod_; }
    const ValueMapping& hash() const { return hash_; }
    CertificateChain cert_chain() const { return chain_.get(); }
    bool has_private() const { return key_.has_private(); }
    crypto::Scheme scheme() const;

    core::Text str() const;

    struct Exported {
        core::Bytes data;
        bool is_text;  // PEM text, else DER bytes
    };
    // A non-empty passphrase encrypts a PEM private key (bytes, as given).
    Exported export_key(std::string_view format, std::optional<std::string_view> passphrase = {},
                        int pkcs = 8, bool include_certs = false) const;

    // Base64 of the signature; prehashed: data is the SHA-256 digest.
    core::Text sign(std::string_view data, bool prehashed = false) const;
    // signature is Base64 (is_text: host text, which must be ASCII).
    bool verify(std::string_view data, std::string_view signature, bool prehashed = false,
                bool is_text = false) const;
    core::Text encrypt(std::string_view data) const;
    // None under "pycrypto" when the padding does not check out.
    std::optional<core::Bytes> decrypt(std::string_view data, bool is_text = false) const;

    // The self-signed v3 certificate (validity_period years of 365 days).
    X509 create_certificate(const DistinguishedNames& names, double validity_period = 5) const;
    // A PKCS#10 request as PEM bytes.
    core::Bytes create_csr(const DistinguishedNames& names) const;
    // The first certificate must carry this key's public numbers; an empty
    // list is ValueError "no certificate found". The old chain stays on error.
    void set_certificates(CertificateChain chain);
    void clear_certificates() { chain_.set({}); }

  private:
    crypto::RsaKey signing_key() const;
    core::Text version_;
    crypto::RsaKey key_;
    ValueMapping exp_, mod_, hash_;
    SharedChain chain_;
};

}  // namespace zelvora::ebics::keys
