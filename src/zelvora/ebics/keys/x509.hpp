// The EBICS certificate type: one X.509 certificate kept as its DER
// encoding, its fields read once, never changed afterwards.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/ebics/crypto/rsa.hpp>

namespace zelvora::ebics::keys {

class X509 {
  public:
    // PEM when data holds "-----BEGIN " anywhere, DER otherwise. ValueError
    // for anything that is no readable certificate with an RSA key.
    static X509 from_data(std::string_view data);
    explicit X509(core::Bytes der);

    const core::Bytes& der() const { return der_; }
    core::Text pem() const;
    int version() const { return version_; }
    const core::BigInt& serial() const { return serial_; }
    const core::DateTime& not_before() const { return not_before_; }  // UTC
    const core::DateTime& not_after() const { return not_after_; }    // UTC
    const crypto::RsaKey& public_key() const { return public_key_; }
    // SHA-256 of the DER encoding, 64 lower-case hex digits.
    const core::Text& fingerprint() const { return fingerprint_; }

    // The fixed text form (dates, fingerprint in two lines of 16 pairs).
    core::Text str() const;
    // "PEM" (text) or "DER" in any case; ValueError "invalid format 'XYZ'".
    // is_text tells which of the two the result is.
    core::Bytes export_as(std::string_view format, bool* is_text = nullptr) const;
    // The subject's attributes by long name, a later one of a name replacing
    // an earlier; "cryptography" only.
    std::vector<std::pair<core::Text, core::Text>> distinguished_names() const;

  private:
    core::Bytes der_;
    int version_;
    core::BigInt serial_;
    core::DateTime not_before_, not_after_;
    crypto::RsaKey public_key_;
    core::Text fingerprint_;
};

// The certificate blocks of a PEM text in order, each rebuilt as BEGIN line,
// Base64 body stripped of surrounding white space, END line (no final line
// feed); other text and other kinds of blocks contribute nothing.
std::vector<core::Text> certificate_blocks(std::string_view pem);

// "%Y-%m-%d %H:%M:%S".
core::Text format_datetime(const core::DateTime& value);

}  // namespace zelvora::ebics::keys
