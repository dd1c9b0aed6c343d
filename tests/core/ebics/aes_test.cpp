#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/aes.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "workdir.hpp"

#include <string>

namespace zelvora::ebics::crypto {
namespace {

using fixtures::to_hex;
using fixtures::WorkDir;
using test::expect_error;

const std::string zero_iv(16, '\0');

std::string key_of(std::size_t size) {
    std::string key;
    for (std::size_t i = 0; i < size; ++i) key.push_back(static_cast<char>(0x30 + i * 7));
    return key;
}

TEST(AesCbc, AgreesWithOpensslEncWithoutPadding) {
    WorkDir dir;
    const std::string iv = "fedcba9876543210";
    std::string data;
    for (int i = 0; i < 48; ++i) data.push_back(static_cast<char>(i * 37));
    dir.write("plain", data);
    for (std::size_t size : {16u, 24u, 32u}) {
        auto key = key_of(size);
        auto cipher = "-aes-" + std::to_string(size * 8) + "-cbc -nopad -K " + to_hex(key) +
                      " -iv " + to_hex(iv);
        ASSERT_EQ(dir.run("openssl enc " + cipher + " -in plain -out enc").status, 0);
        auto ours = aes_cbc_encrypt(key, iv, data);
        EXPECT_EQ(ours, dir.read("enc")) << size;
        EXPECT_EQ(ours.size(), data.size());
        EXPECT_EQ(aes_cbc_decrypt(key, iv, ours), data);
        ASSERT_EQ(dir.run("openssl enc -d " + cipher + " -in enc -out dec").status, 0);
        EXPECT_EQ(dir.read("dec"), data);
    }
}

TEST(AesCbc, Refusals) {
    struct Case {
        std::size_t key, iv, data;
        const char* message;
    };
    const Case cases[] = {
        {15, 16, 16, "AES key must be either 16, 24, or 32 bytes long"},
        {20, 16, 16, "AES key must be either 16, 24, or 32 bytes long"},
        {16, 8, 16, "IV must be 16 bytes long"},
        {16, 17, 16, "IV must be 16 bytes long"},
        {16, 16, 17, "Input strings must be a multiple of 16 in length"},
    };
    for (const auto& c : cases) {
        std::string key(c.key, 'k'), iv(c.iv, 'i'), data(c.data, 'd');
        expect_error<core::ValueError>([&] { aes_cbc_encrypt(key, iv, data); }, c.message);
        expect_error<core::ValueError>([&] { aes_cbc_decrypt(key, iv, data); }, c.message);
    }
}

TEST(AesPadded, LengthsAndPadding) {
    auto key = key_of(16);
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {0, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}};
    for (auto [in, out] : sizes) {
        std::string data(in, 'x');
        auto encrypted = aes_encrypt(data, key);
        EXPECT_EQ(encrypted.size(), out) << in;
        // X9.23: zero bytes, then the pad's length.
        auto plain = aes_cbc_decrypt(key, zero_iv, encrypted);
        std::size_t pad = out - in;
        EXPECT_EQ(plain, data + std::string(pad - 1, '\0') + static_cast<char>(pad)) << in;
    }
    // No IV, an empty IV and 16 zero bytes are the same.
    EXPECT_EQ(aes_encrypt("order data", key), aes_encrypt("order data", key, zero_iv));
    EXPECT_EQ(aes_encrypt("order data", key, ""), aes_encrypt("order data", key, zero_iv));
    EXPECT_NE(aes_encrypt("order data", key, "0123456789abcdef"), aes_encrypt("order data", key));
}

TEST(AesPadded, RoundTripsForEveryKeySize) {
    for (std::size_t size : {16u, 24u, 32u}) {
        auto key = key_of(size);
        for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
            std::string data(n, static_cast<char>(n));
            EXPECT_EQ(aes_decrypt(aes_encrypt(data, key), key), data);
            EXPECT_EQ(
                aes_decrypt(aes_encrypt(data, key, "0123456789abcdef"), key, "0123456789abcdef"),
                data);
        }
    }
}

TEST(AesPadded, DecryptChecksThePaddingByte) {
    auto key = key_of(16);
    auto sealed = [&](std::string plain) { return aes_cbc_encrypt(key, zero_iv, plain); };
    // Other padding bytes are not looked at: the last byte's value is cut.
    EXPECT_EQ(aes_decrypt(sealed(std::string(13, 'a') + "xy\x03"), key), std::string(13, 'a'));
    EXPECT_EQ(aes_decrypt(sealed(std::string(16, '\x10')), key), "");
    for (char last : {'\0', '\x11', '\xff'})
        expect_error<core::ValueError>(
            [&] { aes_decrypt(sealed(std::string(15, 'a') + last), key); }, "invalid padding");
    expect_error<core::TypeError>([&] { aes_decrypt("", key); },
                                  "ord() expected a character, but string of length 0 found");
    expect_error<core::ValueError>([&] { aes_decrypt(std::string(17, 'a'), key); },
                                   "Input strings must be a multiple of 16 in length");
}

}  // namespace
}  // namespace zelvora::ebics::crypto
