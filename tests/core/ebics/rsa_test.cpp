#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/crypto/rsa.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "workdir.hpp"

#include <cctype>
#include <string>

namespace zelvora::ebics::crypto {
namespace {

using fixtures::WorkDir;
using test::expect_error;

const std::string message = "<OrderData>one order</OrderData>";
const std::string pss_opts =
    "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256";

class Rsa : public ::testing::Test {
  protected:
    static const RsaKey& key() {
        static const RsaKey generated = rsa_generate(2048);
        return generated;
    }
    void SetUp() override { use_provider(Variant::cryptography); }
    void TearDown() override { use_provider(Variant::pycrypto); }
    // The key's PEM files for the openssl command: key.pem and pub.pem.
    void write_key() {
        dir.write("key.pem", key_to_pem(key(), 8));
        dir.write("pub.pem", key_to_pem(key().public_key()));
        dir.write("data", message);
    }
    WorkDir dir;
};

TEST_F(Rsa, GeneratedKeyPassesOpensslsCheck) {
    write_key();
    auto checked = dir.run("openssl rsa -in key.pem -check -noout -text");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("RSA key ok"), std::string::npos);
    EXPECT_NE(checked.output.find("Private-Key: (2048 bit, 2 primes)"), std::string::npos);
    EXPECT_NE(checked.output.find("publicExponent: 65537 (0x10001)"), std::string::npos);
    auto numbers = key_public_numbers(key());
    EXPECT_EQ(numbers.e, core::BigInt(65537));
    auto modulus = dir.run("openssl rsa -pubin -in pub.pem -noout -modulus");
    auto hex = numbers.n.to_string(16);
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(modulus.output, "Modulus=" + hex + "\n");
}

TEST_F(Rsa, OurSignaturesVerifyWithOpenssl) {
    write_key();
    struct Case {
        Scheme scheme;
        std::string opts;
    };
    for (const auto& c : {Case{Scheme::pkcs1v15, ""}, Case{Scheme::pss, pss_opts}}) {
        dir.write("sig", rsa_sign(key(), c.scheme, message));
        auto verified =
            dir.run("openssl dgst -sha256 " + c.opts + " -verify pub.pem -signature sig data");
        EXPECT_EQ(verified.output, "Verified OK\n");
        // A prehashed digest signs the same message.
        auto digest = dir.run("openssl dgst -sha256 -binary data").output;
        dir.write("sig", rsa_sign(key(), c.scheme, digest, true));
        verified =
            dir.run("openssl dgst -sha256 " + c.opts + " -verify pub.pem -signature sig data");
        EXPECT_EQ(verified.output, "Verified OK\n");
    }
}

TEST_F(Rsa, OpensslSignaturesVerifyHere) {
    write_key();
    auto public_key = key().public_key();
    dir.run("openssl dgst -sha256 -sign key.pem -out sig data");
    EXPECT_TRUE(rsa_verify(public_key, Scheme::pkcs1v15, message, dir.read("sig")));
    EXPECT_FALSE(rsa_verify(public_key, Scheme::pss, message, dir.read("sig")));
    EXPECT_FALSE(rsa_verify(public_key, Scheme::pkcs1v15, message + " ", dir.read("sig")));

    dir.run("openssl dgst -sha256 " + pss_opts + " -sign key.pem -out sig data");
    EXPECT_TRUE(rsa_verify(public_key, Scheme::pss, message, dir.read("sig")));
    EXPECT_FALSE(rsa_verify(public_key, Scheme::pkcs1v15, message, dir.read("sig")));
    // Another salt length does not verify.
    dir.run(
        "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 "
        "-sign key.pem -out sig20 data");
    EXPECT_FALSE(rsa_verify(public_key, Scheme::pss, message, dir.read("sig20")));
    // Damaged or short signatures are false, not errors, under both variants.
    for (auto variant : {Variant::cryptography, Variant::pycrypto}) {
        use_provider(variant);
        EXPECT_FALSE(rsa_verify(public_key, Scheme::pss, message, "short"));
        EXPECT_FALSE(rsa_verify(public_key, Scheme::pkcs1v15, message, std::string(256, 'x')));
    }
}

TEST_F(Rsa, Pkcs1SignaturesAreDeterministicPssSignaturesAreNot) {
    EXPECT_EQ(rsa_sign(key(), Scheme::pkcs1v15, message),
              rsa_sign(key(), Scheme::pkcs1v15, message));
    auto first = rsa_sign(key(), Scheme::pss, message);
    auto second = rsa_sign(key(), Scheme::pss, message);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 256u);
    EXPECT_TRUE(rsa_verify(key(), Scheme::pss, message, first));
    EXPECT_TRUE(rsa_verify(key(), Scheme::pss, message, second));
    expect_error<core::ValueError>(
        [] { rsa_sign(key(), Scheme::pss, "not a digest", true); },
        "The provided data must be the same length as the hash algorithm's digest size.");
}

TEST_F(Rsa, EncryptionBothWays) {
    write_key();
    const std::string transaction_key = "0123456789ABCDEF";
    dir.write("ct", pkcs1_encrypt(key().public_key(), transaction_key));
    auto decrypted = dir.run(
        "openssl pkeyutl -decrypt -inkey key.pem -in ct "
        "-pkeyopt rsa_padding_mode:pkcs1");
    EXPECT_EQ(decrypted.output, transaction_key);

    dir.write("pt", transaction_key);
    dir.run(
        "openssl pkeyutl -encrypt -pubin -inkey pub.pem -in pt -out ct2 "
        "-pkeyopt rsa_padding_mode:pkcs1");
    EXPECT_EQ(pkcs1_decrypt(key(), dir.read("ct2")), transaction_key);
}

TEST_F(Rsa, DecryptionFailureDependsOnTheVariant) {
    auto other = rsa_generate(1536);
    auto ciphertext = pkcs1_encrypt(other.public_key(), "0123456789ABCDEF");
    expect_error<core::ValueError>([&] { pkcs1_decrypt(key(), ciphertext); }, "Decryption failed");
    use_provider(Variant::pycrypto);
    EXPECT_EQ(pkcs1_decrypt(key(), ciphertext), std::nullopt);
    EXPECT_EQ(pkcs1_decrypt(other, ciphertext), "0123456789ABCDEF");
}

TEST_F(Rsa, ExportForms) {
    struct Case {
        bool private_key;
        int pkcs;
        const char* label;
    };
    const Case cases[] = {
        {true, 1, "-----BEGIN RSA PRIVATE KEY-----\n"},
        {true, 8, "-----BEGIN PRIVATE KEY-----\n"},
        {false, 1, "-----BEGIN PUBLIC KEY-----\n"},
        {false, 8, "-----BEGIN PUBLIC KEY-----\n"},
    };
    auto numbers = key_public_numbers(key());
    for (const auto& c : cases) {
        const auto& k = c.private_key ? key() : key().public_key();
        auto pem = key_to_pem(k, c.pkcs);
        EXPECT_EQ(pem.rfind(c.label, 0), 0u) << pem.substr(0, 40);
        for (auto variant : {Variant::cryptography, Variant::pycrypto}) {
            use_provider(variant);
            for (const auto& back : {key_from_pem(pem), key_from_der(key_to_der(k, c.pkcs))}) {
                EXPECT_EQ(back.has_private(), c.private_key);
                EXPECT_EQ(key_public_numbers(back).n, numbers.n);
                EXPECT_EQ(key_public_numbers(back).e, numbers.e);
            }
        }
        // The DER forms are what openssl reads as PKCS#8, PKCS#1 and SubjectPublicKeyInfo.
        dir.write("k.der", key_to_der(k, c.pkcs));
        std::string command = c.private_key ? "openssl rsa -inform DER -in k.der -noout -check"
                                            : "openssl pkey -pubin -inform DER -in k.der -noout";
        if (c.private_key && c.pkcs == 8)
            command = "openssl pkcs8 -nocrypt -inform DER -in k.der -out /dev/null";
        if (c.private_key && c.pkcs == 1)
            command = "openssl rsa -RSAPublicKey_out -inform DER -in k.der -noout";
        EXPECT_EQ(dir.run(command).status, 0) << command;
    }
    expect_error<core::ValueError>([] { key_to_der(key(), 2); }, "pkcs must be 1 or 8");
}

TEST_F(Rsa, EncryptedPemBothWays) {
    for (int pkcs : {1, 8}) {
        auto pem = key_to_pem(key(), pkcs, std::string_view("secret passphrase"));
        dir.write("enc.pem", pem);
        auto read =
            dir.run("openssl rsa -in enc.pem -passin pass:'secret passphrase' -noout -check");
        EXPECT_EQ(read.status, 0) << read.output;
        EXPECT_NE(dir.run("openssl rsa -in enc.pem -passin pass:wrong -noout").status, 0);
        auto back = key_from_pem(pem, std::string_view("secret passphrase"));
        EXPECT_TRUE(back.has_private());
        EXPECT_EQ(key_public_numbers(back).n, key_public_numbers(key()).n);
        expect_error<core::ValueError>([&] { key_from_pem(pem, std::string_view("wrong")); },
                                       "Bad decrypt. Incorrect password?");
        expect_error<core::TypeError>([&] { key_from_pem(pem); },
                                      "Password was not given but private key is encrypted");
    }
    // A key openssl encrypted.
    write_key();
    dir.run("openssl pkey -in key.pem -aes128 -passout pass:abcdefgh -out o.pem");
    EXPECT_TRUE(key_from_pem(dir.read("o.pem"), std::string_view("abcdefgh")).has_private());
    use_provider(Variant::pycrypto);
    EXPECT_TRUE(key_from_pem(dir.read("o.pem"), std::string_view("abcdefgh")).has_private());
    expect_error<core::ValueError>([&] { key_from_pem(dir.read("o.pem")); },
                                   "RSA key format is not supported");
}

TEST_F(Rsa, ForeignAndBrokenKeyData) {
    write_key();
    dir.run(
        "openssl genrsa -traditional -out trad.pem 1536 && "
        "openssl rsa -in trad.pem -RSAPublicKey_out -out rsapub.pem && "
        "openssl ecparam -name prime256v1 -genkey -noout -out ec.pem");
    for (auto variant : {Variant::cryptography, Variant::pycrypto}) {
        use_provider(variant);
        EXPECT_TRUE(key_from_pem(dir.read("trad.pem")).has_private());
        EXPECT_FALSE(key_from_pem(dir.read("rsapub.pem")).has_private());
    }
    use_provider(Variant::cryptography);
    expect_error<core::ValueError>([] { key_from_pem("-----BEGIN CERTIFICATE-----\nAA==\n"); },
                                   "unknown key format");
    expect_error<core::ValueError>([] { key_from_der("\x30\x03\x02\x01\x05"); },
                                   "unknown key format");
    expect_error<core::ValueError>([&] { key_from_pem(dir.read("ec.pem")); },
                                   "Could not deserialize key data.");
    expect_error<core::TypeError>(
        [&] { key_from_pem(dir.read("trad.pem"), std::string_view("unneeded")); },
        "Password was given but private key is not encrypted.");
    use_provider(Variant::pycrypto);
    for (std::string data : {std::string("-----BEGIN CERTIFICATE-----\nAA==\n"),
                             std::string("garbage"), dir.read("ec.pem")})
        expect_error<core::ValueError>([&] { key_from_pem(data); },
                                       "RSA key format is not supported");
    // Surrounding white space is removed before the import.
    EXPECT_TRUE(key_from_pem("\n  " + dir.read("trad.pem") + "\n\n").has_private());
}

TEST_F(Rsa, KeysFromNumbers) {
    write_key();
    auto numbers = key_public_numbers(key());
    auto text = dir.run("openssl rsa -in key.pem -noout -text").output;
    // The private exponent from openssl's listing.
    auto start = text.find("privateExponent:") + 16;
    auto end = text.find("prime1:");
    std::string hex;
    for (char c : text.substr(start, end - start))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    auto d = core::BigInt::from_string(hex, 16);

    for (auto variant : {Variant::cryptography, Variant::pycrypto}) {
        use_provider(variant);
        const core::BigInt full[] = {numbers.n, numbers.e, d};
        auto rebuilt = key_from_numbers(full);
        EXPECT_TRUE(rebuilt.has_private());
        auto public_key = key_from_numbers(std::span(full, 2));
        EXPECT_FALSE(public_key.has_private());
        EXPECT_TRUE(rsa_verify(public_key, Scheme::pkcs1v15, message,
                               rsa_sign(rebuilt, Scheme::pkcs1v15, message)));
        // The rebuilt key signs exactly as the original.
        EXPECT_EQ(rsa_sign(rebuilt, Scheme::pkcs1v15, message),
                  rsa_sign(key(), Scheme::pkcs1v15, message));
        dir.write("rebuilt.pem", key_to_pem(rebuilt, 1));
        EXPECT_EQ(dir.run("openssl rsa -in rebuilt.pem -check -noout").output, "RSA key ok\n");
    }
    const core::BigInt wrong[] = {numbers.n, numbers.e, core::BigInt(12345)};
    expect_error<core::ValueError>([&] { key_from_numbers(wrong); },
                                   "Unable to compute factors p and q from exponent d.");
    const core::BigInt four[] = {numbers.n, numbers.e, d, d};
    expect_error<core::ValueError>([&] { key_from_numbers(four); },
                                   "RSA key numbers must be (n, e) or (n, e, d)");
    expect_error<core::ValueError>([&] { key_from_numbers(std::span(four, 1)); },
                                   "RSA key numbers must be (n, e) or (n, e, d)");
}

TEST_F(Rsa, SchemesAreSupported) {
    EXPECT_TRUE(scheme_supported(Scheme::pkcs1v15));
    EXPECT_TRUE(scheme_supported(Scheme::pss));
}

}  // namespace
}  // namespace zelvora::ebics::crypto
