#include <zelvora/ebics/keys/ebics_key.hpp>

#include <algorithm>
#include <ctime>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/crypto/digest.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/crypto/x509.hpp>

namespace zelvora::ebics::keys {

namespace {

void check_version(std::string_view version, const char* message) {
    if (!is_key_version(version))
        throw core::ValueError(std::string(message) + "\"" + std::string(version) + "\"");
}

crypto::Scheme scheme_of(std::string_view version) {
    return version == "A006" ? crypto::Scheme::pss : crypto::Scheme::pkcs1v15;
}

// The construction's checks that come before the key is looked at.
void check_construction(std::string_view version) {
    check_version(version, "Unsupported key version ");
    if (crypto::cryptography_active() && !crypto::scheme_supported(scheme_of(version)))
        throw core::RuntimeError("key version '" + std::string(version) +
                                 "' not supported by cryptography backend '" +
                                 crypto::provider().backend + "'");
}

core::DateTime utc(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    return core::DateTime::make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec);
}

// A random UUID of version 4 read as a 128-bit integer.
core::BigInt uuid4_serial() {
    core::Bytes uuid = core::unhexlify(crypto::nonce(16));
    uuid[6] = static_cast<char>((static_cast<unsigned char>(uuid[6]) & 0x0F) | 0x40);
    uuid[8] = static_cast<char>((static_cast<unsigned char>(uuid[8]) & 0x3F) | 0x80);
    return core::BigInt::from_bytes(uuid);
}

crypto::DistinguishedName name_of(const DistinguishedNames& names) {
    crypto::require_cryptography();
    if (names.empty()) throw core::ValueError("missing distinguished names");
    crypto::DistinguishedName out;
    for (const auto& [name, value] : names)
        out.push_back({std::string(crypto::dn_oid(name)), value});
    return out;
}

core::Text strip_zeros(const core::Text& hex) {
    std::size_t first = hex.find_first_not_of('0');
    return first == core::Text::npos ? core::Text() : hex.substr(first);
}

}  // namespace

bool is_key_version(std::string_view version) {
    return std::find(key_versions.begin(), key_versions.end(), version) != key_versions.end();
}

ValueMapping encode_value(std::string_view bytes) {
    return {core::hexlify(bytes), core::b64encode(bytes)};
}

core::Bytes ebics_public_key_digest(const core::Text& exp_hex, const core::Text& mod_hex) {
    return crypto::sha256(strip_zeros(exp_hex) + " " + strip_zeros(mod_hex));
}

EbicsKey::EbicsKey(std::string_view version, crypto::RsaKey key)
    : version_(version), key_(std::move(key)) {
    check_construction(version);
    auto numbers = crypto::key_public_numbers(key_);
    exp_ = encode_value(core::long_to_bytes(numbers.e));
    mod_ = encode_value(core::long_to_bytes(numbers.n));
    hash_ = encode_value(ebics_public_key_digest(exp_.hex, mod_.hex));
}

EbicsKey EbicsKey::from_data(std::string_view version, std::string_view data,
                             std::optional<std::string_view> passphrase) {
    check_construction(version);
    if (data.find("-----BEGIN ") != std::string_view::npos)
        return EbicsKey(version, crypto::key_from_pem(data, passphrase));
    return EbicsKey(version, crypto::key_from_der(data, passphrase));
}

EbicsKey EbicsKey::from_numbers(std::string_view version, const std::vector<core::BigInt>& numbers) {
    check_construction(version);
    if (crypto::cryptography_active() && numbers.size() != 3 && numbers.size() != 2) {
        if (numbers.size() < 2)
            throw core::ValueError("not enough values to unpack (expected 2, got " +
                                   std::to_string(numbers.size()) + ")");
        throw core::ValueError("too many values to unpack (expected 2)");
    }
    return EbicsKey(version, crypto::key_from_numbers(numbers));
}

EbicsKey EbicsKey::generate(std::string_view version, int bitlength) {
    check_version(version, "unsupported key version ");
    if (bitlength < 1536 || bitlength > 4096)
        throw core::ValueError("bitlength must be between 1536 and 4096");
    return EbicsKey(version, crypto::rsa_generate(bitlength));
}

crypto::Scheme EbicsKey::scheme() const { return scheme_of(version_); }

core::Text EbicsKey::str() const {
    const core::Text rule(19, '=');
    auto block = [](const core::Text& hex) { return core::block_format(hex, 2, " ", 48, "0"); };
    core::Text out = rule + "\nKey " + version_ + " (" + std::to_string(mod_.hex.size() * 4) +
                     " bit)\n" + rule + "\n\nExponent:\n" + block(exp_.hex) + "\n\nModulus:\n" +
                     block(mod_.hex) + "\n\nHash (SHA-256):\n" + block(hash_.hex) + "\n";
    if (const auto chain = cert_chain(); !chain.empty()) out += "\n" + chain.front()->str();
    return out;
}

EbicsKey::Exported EbicsKey::export_key(std::string_view format,
                                        std::optional<std::string_view> passphrase, int pkcs,
                                        bool include_certs) const {
    if (pkcs != 1 && pkcs != 8) throw core::ValueError("invalid pkcs version");
    core::Text upper = core::upper(format);
    bool encrypted = passphrase && !passphrase->empty();
    if (upper == "PEM") {
        if (encrypted && !has_private())
            throw core::RuntimeError("encryption of public keys not supported");
        core::Text out = crypto::key_to_pem(key_, pkcs, encrypted ? passphrase : std::nullopt);
        if (include_certs)
            for (const auto& cert : cert_chain()) out += "\n" + cert->pem();
        return {std::move(out), true};
    }
    if (upper == "DER") {
        if (encrypted) throw core::RuntimeError("encryption of DER formatted keys not supported");
        if (include_certs)
            throw core::RuntimeError("certificates cannot be added to DER formatted key");
        return {crypto::key_to_der(key_, pkcs), false};
    }
    throw core::ValueError("invalid format '" + upper + "'");
}

core::Text EbicsKey::sign(std::string_view data, bool prehashed) const {
    return core::b64encode(crypto::rsa_sign(key_, scheme(), data, prehashed));
}

bool EbicsKey::verify(std::string_view data, std::string_view signature, bool prehashed,
                      bool is_text) const {
    auto raw = core::b64decode(signature, is_text);
    return crypto::rsa_verify(key_.public_key(), scheme(), data, raw, prehashed);
}

core::Text EbicsKey::encrypt(std::string_view data) const {
    if (crypto::cryptography_active() && scheme() == crypto::Scheme::pss)
        throw core::TypeError("PSS padding is not supported for encryption");
    return core::b64encode(crypto::pkcs1_encrypt(key_.public_key(), data));
}

std::optional<core::Bytes> EbicsKey::decrypt(std::string_view data, bool is_text) const {
    auto raw = core::b64decode(data, is_text);
    if (crypto::cryptography_active() && scheme() == crypto::Scheme::pss)
        throw core::TypeError("PSS padding is not supported for decryption");
    return crypto::pkcs1_decrypt(key_, raw);
}

crypto::RsaKey EbicsKey::signing_key() const {
    // The certificate operations read the DER export back as a private key.
    if (!has_private()) throw core::ValueError("Could not deserialize key data.");
    return key_;
}

X509 EbicsKey::create_certificate(const DistinguishedNames& names, double validity_period) const {
    auto name = name_of(names);
    auto key = signing_key();
    // The current time in UTC: local time written as UTC would shift the
    // validity by the zone's offset.
    std::time_t now = std::time(nullptr);
    constexpr std::time_t day = 24 * 60 * 60;
    auto not_before = utc(now - day);
    auto not_after = utc(now + static_cast<std::time_t>(validity_period * 365 * day));

    crypto::KeyUsage usage;
    switch (version_[0]) {
        case 'A': usage.content_commitment = true; break;
        case 'X': usage.digital_signature = true; break;
        default: usage.key_encipherment = true; break;
    }
    crypto::Extensions extensions;
    extensions.basic_constraints = crypto::BasicConstraints{true, 0, false};
    extensions.subject_key_identifier = crypto::KeyIdentifier{key.public_key(), false};
    extensions.authority_key_identifier = crypto::KeyIdentifier{key.public_key(), false};
    extensions.key_usage = usage;
    return X509(crypto::build_certificate(name, name, not_before, not_after, uuid4_serial(),
                                          key.public_key(), extensions, key));
}

core::Bytes EbicsKey::create_csr(const DistinguishedNames& names) const {
    auto name = name_of(names);
    return crypto::build_csr(name, signing_key());
}

void EbicsKey::set_certificates(CertificateChain chain) {
    if (chain.empty()) throw core::ValueError("no certificate found");
    auto ours = crypto::key_public_numbers(key_);
    auto theirs = crypto::key_public_numbers(chain.front()->public_key());
    if (ours.n != theirs.n || ours.e != theirs.e) throw core::ValueError("public keys do not match");
    chain_.set(std::move(chain));
}

SharedChain& SharedChain::operator=(const SharedChain& other) {
    if (this != &other) set(other.get());
    return *this;
}

CertificateChain SharedChain::get() const {
    std::lock_guard lock(mutex_);
    return chain_;
}

void SharedChain::set(CertificateChain chain) {
    std::lock_guard lock(mutex_);
    chain_.swap(chain);
}

}  // namespace zelvora::ebics::keys
