#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/der.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/crypto/x509.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "workdir.hpp"

#include <string>

namespace zelvora::ebics::crypto {
namespace {

using fixtures::WorkDir;
using test::expect_error;

const RsaKey& key() {
    static const RsaKey generated = rsa_generate(2048);
    return generated;
}

DistinguishedName name() {
    return {{std::string(dn_oid("CN")), "Max Müller"}, {std::string(dn_oid("O")), "Müller GmbH"}};
}

core::Bytes self_signed(KeyUsage usage) {
    usage.critical = false;
    Extensions extensions{BasicConstraints{true, 0, false},
                          KeyIdentifier{key().public_key(), false},
                          KeyIdentifier{key().public_key(), false}, usage};
    return build_certificate(name(), name(), core::DateTime::make(2024, 1, 31, 8, 30, 0),
                             core::DateTime::make(2029, 1, 31, 8, 30, 0),
                             core::BigInt::from_string("123456789012345678901234567890"),
                             key().public_key(), extensions, key());
}

TEST(Certificates, SelfSignedCertificateAsOpensslReadsIt) {
    WorkDir dir;
    KeyUsage usage;
    usage.content_commitment = true;
    dir.write("cert.der", self_signed(usage));
    auto text = dir.run(
        "openssl x509 -inform DER -in cert.der -noout -text -nameopt utf8,sep_comma_plus_space");
    ASSERT_EQ(text.status, 0) << text.output;
    for (const char* expected : {
             "Version: 3 (0x2)",
             "Signature Algorithm: sha256WithRSAEncryption",
             "Issuer: CN=Max Müller, O=Müller GmbH",
             "Subject: CN=Max Müller, O=Müller GmbH",
             "Not Before: Jan 31 08:30:00 2024 GMT",
             "Not After : Jan 31 08:30:00 2029 GMT",
             "Public-Key: (2048 bit)",
             "X509v3 Basic Constraints: \n                CA:TRUE, pathlen:0",
             "X509v3 Key Usage: \n                Non Repudiation\n",
             "X509v3 Subject Key Identifier",
             "X509v3 Authority Key Identifier",
         })
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
    EXPECT_EQ(text.output.find("critical"), std::string::npos);
    auto serial = dir.run("openssl x509 -inform DER -in cert.der -noout -serial");
    EXPECT_EQ(serial.output, "serial=018EE90FF6C373E0EE4E3F0AD2\n");
    // Both key identifiers are the SHA-1 of the public key bits, as openssl derives them.
    dir.run("openssl x509 -inform DER -in cert.der -out cert.pem");
    auto ids = dir.run(
        "openssl x509 -in cert.pem -noout -ext subjectKeyIdentifier,authorityKeyIdentifier");
    auto digest = dir.run(
        "openssl x509 -in cert.pem -noout -pubkey | openssl pkey -pubin -outform DER | "
        "openssl asn1parse -inform DER -strparse 19 -noout -out bits && openssl dgst -sha1 -r "
        "bits");
    std::string id;
    for (std::size_t i = 0; i < 40; i += 2) id += (i ? ":" : "") + digest.output.substr(i, 2);
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto first = ids.output.find(id);
    ASSERT_NE(first, std::string::npos) << ids.output << id;
    EXPECT_NE(ids.output.find(id, first + 1), std::string::npos) << ids.output;
}

TEST(Certificates, SignatureIsTheKeys) {
    // openssl checks the signature of a self-signed certificate only when its
    // key usage allows certificate signing.
    WorkDir dir;
    KeyUsage usage;
    usage.key_cert_sign = true;
    dir.write("cert.der", self_signed(usage));
    dir.run("openssl x509 -inform DER -in cert.der -out cert.pem");
    auto verified =
        dir.run("openssl verify -check_ss_sig -partial_chain -trusted cert.pem cert.pem");
    EXPECT_EQ(verified.output, "cert.pem: OK\n");
    auto other = rsa_generate(1536);
    Extensions extensions{BasicConstraints{true, 0, false}, std::nullopt, std::nullopt, usage};
    dir.write("forged.der", build_certificate(name(), name(), core::DateTime::make(2024, 1, 1),
                                              core::DateTime::make(2030, 1, 1), core::BigInt(1),
                                              key().public_key(), extensions, other));
    dir.run("openssl x509 -inform DER -in forged.der -out forged.pem");
    verified =
        dir.run("openssl verify -check_ss_sig -partial_chain -trusted forged.pem forged.pem");
    EXPECT_NE(verified.output.find("certificate signature failure"), std::string::npos)
        << verified.output;
}

TEST(Certificates, KeyUsageFlags) {
    WorkDir dir;
    struct Case {
        bool KeyUsage::*flag;
        const char* text;
    };
    const Case cases[] = {
        {&KeyUsage::digital_signature, "Digital Signature"},
        {&KeyUsage::content_commitment, "Non Repudiation"},
        {&KeyUsage::key_encipherment, "Key Encipherment"},
        {&KeyUsage::crl_sign, "CRL Sign"},
        {&KeyUsage::decipher_only, "Decipher Only"},
    };
    for (const auto& c : cases) {
        KeyUsage usage;
        usage.*(c.flag) = true;
        dir.write("cert.der", self_signed(usage));
        auto text = dir.run("openssl x509 -inform DER -in cert.der -noout -ext keyUsage");
        EXPECT_EQ(text.output, std::string("X509v3 Key Usage: \n    ") + c.text + "\n");
    }
}

TEST(Certificates, FieldsAndSubjectReadBack) {
    KeyUsage usage;
    usage.key_encipherment = true;
    auto der = self_signed(usage);
    auto fields = certificate_from_der(der);
    EXPECT_EQ(fields.version, 3);
    EXPECT_EQ(fields.serial, core::BigInt::from_string("123456789012345678901234567890"));
    EXPECT_EQ(fields.not_before, core::DateTime::make(2024, 1, 31, 8, 30, 0));
    EXPECT_EQ(fields.not_after, core::DateTime::make(2029, 1, 31, 8, 30, 0));
    EXPECT_FALSE(fields.public_key.has_private());
    EXPECT_EQ(key_public_numbers(fields.public_key).n, key_public_numbers(key()).n);
    auto subject = certificate_subject(der);
    ASSERT_EQ(subject.size(), 2u);
    EXPECT_EQ(subject[0], (std::pair<core::Text, core::Text>{"commonName", "Max Müller"}));
    EXPECT_EQ(subject[1], (std::pair<core::Text, core::Text>{"organizationName", "Müller GmbH"}));
    expect_error<core::ValueError>([] { certificate_from_der("not a certificate"); },
                                   "Unable to load certificate");
}

TEST(Certificates, VersionOneCertificateFromOpenssl) {
    WorkDir dir;
    dir.write("key.pem", key_to_pem(key()));
    auto made = dir.run(
        "openssl req -new -key key.pem -subj '/C=DE/ST=Bayern/L=München/OU=EBICS/CN=bank' -utf8 "
        "-out r.csr && "
        "openssl x509 -req -in r.csr -signkey key.pem -days 10 -set_serial 7 -outform DER -out "
        "v1.der "
        "-extfile /dev/null");
    ASSERT_EQ(made.status, 0) << made.output;
    auto der = dir.read("v1.der");
    auto fields = certificate_from_der(der);
    EXPECT_EQ(fields.version, 1);
    EXPECT_EQ(fields.serial, core::BigInt(7));
    auto subject = certificate_subject(der);
    ASSERT_EQ(subject.size(), 5u);
    EXPECT_EQ(subject[0].first, "countryName");
    EXPECT_EQ(subject[1].first, "stateOrProvinceName");
    EXPECT_EQ(subject[2], (std::pair<core::Text, core::Text>{"localityName", "München"}));
    EXPECT_EQ(subject[3].first, "organizationalUnitName");
    EXPECT_EQ(subject[4].first, "commonName");
}

TEST(Certificates, SigningRequestVerifies) {
    WorkDir dir;
    dir.write("req.pem", build_csr(name(), key()));
    auto verified = dir.run(
        "openssl req -in req.pem -verify -noout -subject -nameopt utf8,sep_comma_plus_space");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("subject=CN=Max Müller, O=Müller GmbH"), std::string::npos)
        << verified.output;
    EXPECT_EQ(dir.read("req.pem").rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
}

TEST(Der, CertificateStructure) {
    KeyUsage usage;
    usage.digital_signature = true;
    auto der = self_signed(usage);
    auto certificate = der_sequence(der);
    ASSERT_EQ(certificate.size(), 3u);
    for (const auto& element : certificate)
        ASSERT_TRUE(std::holds_alternative<core::Bytes>(element));
    const auto& tbs = std::get<core::Bytes>(certificate[0]);
    EXPECT_EQ(static_cast<unsigned char>(tbs[0]), 0x30);
    EXPECT_EQ(tbs + std::get<core::Bytes>(certificate[1]) + std::get<core::Bytes>(certificate[2]),
              der.substr(der.size() - tbs.size() - std::get<core::Bytes>(certificate[1]).size() -
                         std::get<core::Bytes>(certificate[2]).size()));
    EXPECT_EQ(static_cast<unsigned char>(std::get<core::Bytes>(certificate[2])[0]), 0x03);
    auto fields = der_sequence(tbs);
    EXPECT_EQ(static_cast<unsigned char>(std::get<core::Bytes>(fields[0])[0]), 0xA0);
    EXPECT_EQ(std::get<core::BigInt>(fields[1]),
              core::BigInt::from_string("123456789012345678901234567890"));
}

TEST(Der, IntegersAndErrors) {
    EXPECT_EQ(der_integer(std::string("\x02\x01\x05", 3)), core::BigInt(5));
    EXPECT_EQ(der_integer(std::string("\x02\x02\x00\x80", 4)), core::BigInt(128));
    EXPECT_EQ(der_integer(std::string("\x02\x01\xff", 3)), core::BigInt(-1));
    auto elements = der_sequence(std::string("\x30\x06\x02\x01\x01\x04\x01\x41", 8));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(std::get<core::BigInt>(elements[0]), core::BigInt(1));
    EXPECT_EQ(std::get<core::Bytes>(elements[1]), std::string("\x04\x01\x41", 3));
    const std::pair<std::string, const char*> bad[] = {
        {std::string("\x04\x01\x41", 3), "Unexpected DER tag"},
        {std::string("\x30\x05\x02\x01", 4), "Not enough data for DER decoding"},
        {std::string("\x30\x03\x02\x05\x01", 5), "Not enough data for DER decoding"},
        {std::string("\x30", 1), "Not enough data for DER decoding"},
    };
    for (const auto& [data, message] : bad)
        expect_error<core::ValueError>([&] { der_sequence(data); }, message, message);
    expect_error<core::ValueError>([] { der_integer(std::string("\x30\x00", 2)); },
                                   "Unexpected DER tag");
}

}  // namespace
}  // namespace zelvora::ebics::crypto
