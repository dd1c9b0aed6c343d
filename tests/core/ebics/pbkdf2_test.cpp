#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/aes.hpp>
#include <zelvora/ebics/crypto/pbkdf2.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "host_python.hpp"
#include "workdir.hpp"

#include <string>

namespace zelvora::ebics::crypto {
namespace {

using fixtures::to_hex;
using test::expect_error;

const std::string passphrase = "correct horse";

// hashlib.pbkdf2_hmac's SHA-1 result, the standard the variant departs from.
std::string hashlib_pbkdf2(const std::string& salt, int iterations, int length) {
    auto out =
        test::run_python("import hashlib\nprint(hashlib.pbkdf2_hmac('sha1', b'" + passphrase +
                         "', bytes.fromhex('" + to_hex(salt) + "'), " + std::to_string(iterations) +
                         ", " + std::to_string(length) + ").hex())\n");
    return out.substr(0, out.size() - 1);
}

TEST(Pbkdf2, PassphraseLength) {
    expect_error<core::ValueError>([] { Pbkdf2("1234567"); },
                                   "passphrase must be at least 8 characters long");
    expect_error<core::ValueError>([] { Pbkdf2("1234567", true); },
                                   "passphrase must be at least 8 characters long");
    EXPECT_NO_THROW(Pbkdf2("12345678"));
    // Eight characters, sixteen UTF-8 bytes: enough as text, and as bytes.
    EXPECT_NO_THROW(Pbkdf2("ääääääää", true));
    expect_error<core::ValueError>([] { Pbkdf2("äääää", true); },
                                   "passphrase must be at least 8 characters long");
    EXPECT_NO_THROW(Pbkdf2("äääää"));
    EXPECT_TRUE(Pbkdf2("ääääääää", true) == Pbkdf2("ääääääää"));
    EXPECT_FALSE(Pbkdf2("ääääääää") == Pbkdf2("aaaaaaaa"));
    EXPECT_FALSE(Pbkdf2("aaaaaaaa") == Pbkdf2("aaaaaaaa", false, "SHA256"));
}

TEST(Pbkdf2, AgreesWithRfc8018WhereBlocksDoNotStartWithZero) {
    Pbkdf2 kdf(passphrase);
    const std::string salt = "saltsalt00188";  // block 2 begins with 00, block 1 does not
    EXPECT_EQ(to_hex(kdf(16, salt, 1000)), hashlib_pbkdf2(salt, 1000, 16));
    EXPECT_EQ(to_hex(kdf(20, salt, 1000)), hashlib_pbkdf2(salt, 1000, 20));
    EXPECT_EQ(to_hex(kdf(16, "abcdefgh")), hashlib_pbkdf2("abcdefgh", 10000, 16));
    // A second block that begins with 0x00 shifts only what is taken from it.
    auto standard = hashlib_pbkdf2(salt, 1000, 40);
    ASSERT_EQ(standard.substr(40, 2), "00");
    EXPECT_EQ(to_hex(kdf(32, salt, 1000)), standard.substr(0, 40) + standard.substr(42, 24));
    EXPECT_EQ(to_hex(kdf(40, salt, 1000)), standard.substr(0, 40) + standard.substr(42));
}

TEST(Pbkdf2, FirstBlockThatStartsWithZeroLosesIt) {
    Pbkdf2 kdf(passphrase);
    const std::string salt = "saltsalt00009";
    auto standard = hashlib_pbkdf2(salt, 1000, 20);
    ASSERT_EQ(standard.substr(0, 2), "00");
    EXPECT_EQ(to_hex(kdf(16, salt, 1000)), standard.substr(2, 32));
    // One block holds 19 bytes only.
    EXPECT_EQ(to_hex(kdf(20, salt, 1000)), standard.substr(2));
}

TEST(Pbkdf2, DerivationEdges) {
    Pbkdf2 kdf(passphrase);
    EXPECT_EQ(kdf(0, "abcdefgh"), "");
    EXPECT_EQ(kdf(-5, "abcdefgh"), "");
    EXPECT_EQ(kdf(1000, "abcdefgh", 1000).size(), 1000u);
    expect_error<core::ValueError>([&] { kdf(16, "abcdefg"); },
                                   "salt must be at least 8 characters long");
    expect_error<core::ValueError>([&] { kdf(16, "abcdefgh", 999); },
                                   "number of iterations must be at least 1000");
    EXPECT_EQ(kdf.prf("").size(), 20u);
    EXPECT_EQ(Pbkdf2(passphrase, false, "SHA256").prf("").size(), 32u);
}

TEST(Pbkdf2, BlobLayout) {
    Pbkdf2 kdf(passphrase);
    const std::pair<std::size_t, std::size_t> sizes[] = {{0, 35}, {15, 35}, {16, 51}, {17, 51}};
    for (auto [in, out] : sizes) EXPECT_EQ(kdf.encrypt(std::string(in, 'k'), 1000).size(), out);
    // The masked count gives the count back; the rest is IV and AES-CBC under the derived key.
    auto blob = kdf.encrypt("private key", 1234);
    unsigned count = 0;
    for (int i = 0; i < 3; ++i)
        count = count << 8 |
                (static_cast<unsigned char>(blob[i]) ^ static_cast<unsigned char>(blob[3 + i]));
    EXPECT_EQ(count, 1234u);
    auto iv = blob.substr(3, 16);
    EXPECT_EQ(aes_decrypt(blob.substr(19), kdf(16, iv, 1234), iv), "private key");
    EXPECT_NE(kdf.encrypt("private key", 1234), blob);  // a fresh IV each time
}

TEST(Pbkdf2, BlobRoundTrips) {
    Pbkdf2 kdf(passphrase);
    for (std::int64_t iterations : {1000, 1001, 10000})
        for (std::int64_t keysize : {16, 24, 32})
            for (std::size_t n : {0u, 16u, 1217u}) {
                std::string data(n, static_cast<char>(n));
                EXPECT_EQ(kdf.decrypt(kdf.encrypt(data, iterations, keysize), keysize), data);
            }
    EXPECT_EQ(Pbkdf2(passphrase).decrypt(kdf.encrypt("x")), "x");
}

TEST(Pbkdf2, HighestIterationCount) {
    Pbkdf2 kdf(passphrase);
    auto blob = kdf.encrypt("k", Pbkdf2::max_iterations);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<unsigned char>(blob[i]) ^ static_cast<unsigned char>(blob[3 + i]),
                  0xFF);
    expect_error<core::ValueError>([&] { kdf.encrypt("k", Pbkdf2::max_iterations + 1); },
                                   "max number of iterations exceeded");
}

TEST(Pbkdf2, Refusals) {
    Pbkdf2 kdf(passphrase);
    expect_error<core::ValueError>([&] { kdf.encrypt("k", 999); },
                                   "number of iterations must be at least 1000");
    // The key size is checked first, before the count and before the blob.
    expect_error<core::ValueError>([&] { kdf.encrypt("k", 1 << 30, 20); },
                                   "keysize must be one of (16, 24, 32)");
    expect_error<core::ValueError>([&] { kdf.decrypt("", 20); },
                                   "keysize must be one of (16, 24, 32)");
    expect_error<core::ValueError>([&] { kdf.decrypt("abc1234567"); },
                                   "salt must be at least 8 characters long");
    // A blob whose count decodes below 1000.
    std::string low = std::string(3, '\0') + std::string(16, '\0') + std::string(16, 'c');
    expect_error<core::ValueError>([&] { kdf.decrypt(low); },
                                   "number of iterations must be at least 1000");
    // A wrong passphrase ends in a padding that does not check out, as a rule.
    auto blob = kdf.encrypt(std::string(100, 'k'), 1000);
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        try {
            auto plain = Pbkdf2("wrong passphrase " + std::to_string(i)).decrypt(blob);
            EXPECT_NE(plain, std::string(100, 'k'));
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "invalid padding");
            ++refused;
        }
    }
    EXPECT_GT(refused, 10);
}

}  // namespace
}  // namespace zelvora::ebics::crypto
