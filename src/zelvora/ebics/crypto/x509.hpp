// X.509 certificates and certificate signing requests: reading the fields
// and subject of a DER certificate, and building self-signed certificates and
// PKCS#10 requests signed with RSA PKCS#1 v1.5 and SHA-256.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/ebics/crypto/rsa.hpp>

namespace zelvora::ebics::crypto {

struct CertificateFields {
    int version;  // 1 for v1, 3 for v3
    core::BigInt serial;
    core::DateTime not_before, not_after;  // UTC, as the certificate states them
    RsaKey public_key;
};

// ValueError for data that is no DER certificate or whose key is not RSA.
CertificateFields certificate_from_der(std::string_view der);

// The DER bytes of the one PEM block labelled CERTIFICATE in pem; ValueError
// when there is none or its Base64 is damaged.
core::Bytes certificate_pem_to_der(std::string_view pem);
// RFC 7468 strict form: Base64 in lines of 64 characters, each ended by "\n".
core::Text certificate_der_to_pem(std::string_view der);

// Whether the signature algorithm inside the signed part equals the outer one.
bool certificate_algorithms_match(std::string_view der);

// The subject's attributes in certificate order: long name, value. An
// attribute type OpenSSL does not know is named by its dotted OID.
std::vector<std::pair<core::Text, core::Text>> certificate_subject(std::string_view der);

// One attribute, each in a relative distinguished name of its own.
struct NameAttributeValue {
    std::string oid;  // dotted, from dn_oid
    core::Text value;
};
using DistinguishedName = std::vector<NameAttributeValue>;

struct BasicConstraints {
    bool ca = false;
    std::optional<int> path_length;
    bool critical = false;
};
struct KeyIdentifier {
    RsaKey key;  // the subject's or the issuer's public key
    bool critical = false;
};
struct KeyUsage {
    bool digital_signature = false, content_commitment = false, key_encipherment = false,
         data_encipherment = false, key_agreement = false, key_cert_sign = false, crl_sign = false,
         encipher_only = false, decipher_only = false;
    bool critical = false;
};
// Written in this order.
struct Extensions {
    std::optional<BasicConstraints> basic_constraints;
    std::optional<KeyIdentifier> subject_key_identifier;
    std::optional<KeyIdentifier> authority_key_identifier;
    std::optional<KeyUsage> key_usage;
};

// A DER X.509 v3 certificate.
core::Bytes build_certificate(const DistinguishedName& subject, const DistinguishedName& issuer,
                              const core::DateTime& not_before, const core::DateTime& not_after,
                              const core::BigInt& serial, const RsaKey& subject_key,
                              const Extensions& extensions, const RsaKey& signing_key);

// A PEM certificate signing request for the signing key's public half.
core::Bytes build_csr(const DistinguishedName& subject, const RsaKey& signing_key);

}  // namespace zelvora::ebics::crypto
