#include <zelvora/ebics/crypto/pbkdf2.hpp>

#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <utility>

#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/aes.hpp>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

std::size_t code_points(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

void check_keysize(std::int64_t keysize) {
    if (keysize != 16 && keysize != 24 && keysize != 32)
        throw core::ValueError("keysize must be one of (16, 24, 32)");
}

std::uint32_t read_be(std::string_view bytes) {
    std::uint32_t value = 0;
    for (unsigned char c : bytes) value = value << 8 | c;
    return value;
}

}  // namespace

// The HMAC keyed with the passphrase; every computation works on a copy.
struct Pbkdf2::State {
    ossl::MacCtx keyed;
    std::size_t size = 0;
};

Pbkdf2::Pbkdf2(std::string_view passphrase, bool is_text, std::string_view digest) {
    if ((is_text ? code_points(passphrase) : passphrase.size()) < 8)
        throw core::ValueError("passphrase must be at least 8 characters long");
    ossl::Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) ossl::fail("HMAC");
    ossl::MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
    std::string digest_name(digest);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty passphrase cannot get here, so the key pointer is never null.
    if (!ctx || !EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(passphrase.data()),
                              passphrase.size(), params))
        ossl::fail("HMAC");
    auto size = EVP_MAC_CTX_get_mac_size(ctx.get());
    state_ = new State{std::move(ctx), size};
}

Pbkdf2::Pbkdf2(const Pbkdf2& other)
    : state_(
          new State{ossl::MacCtx(EVP_MAC_CTX_dup(other.state_->keyed.get())), other.state_->size}) {
    if (!state_->keyed) ossl::fail("HMAC");
}

Pbkdf2& Pbkdf2::operator=(const Pbkdf2& other) {
    if (this != &other) *this = Pbkdf2(other);
    return *this;
}

Pbkdf2::Pbkdf2(Pbkdf2&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Pbkdf2& Pbkdf2::operator=(Pbkdf2&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

Pbkdf2::~Pbkdf2() { delete state_; }

std::size_t Pbkdf2::digest_size() const { return state_->size; }

core::Bytes Pbkdf2::prf(std::string_view msg) const {
    ossl::MacCtx ctx(EVP_MAC_CTX_dup(state_->keyed.get()));
    core::Bytes out(state_->size, '\0');
    std::size_t written = 0;
    if (!ctx ||
        !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(msg.data()),
                        msg.size()) ||
        !EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       out.size()))
        ossl::fail("HMAC");
    return out;
}

core::Bytes Pbkdf2::operator()(std::int64_t length, std::string_view salt,
                               std::int64_t iterations) const {
    if (salt.size() < 8) throw core::ValueError("salt must be at least 8 characters long");
    if (iterations < 1000) throw core::ValueError("number of iterations must be at least 1000");
    if (length <= 0) return {};
    const std::size_t h = state_->size;
    const auto blocks = (static_cast<std::uint64_t>(length) + h - 1) / h;

    // One working copy per derivation, re-initialised from its key per HMAC.
    ossl::MacCtx ctx(EVP_MAC_CTX_dup(state_->keyed.get()));
    if (!ctx) ossl::fail("HMAC");
    auto hmac = [&](const unsigned char* msg, std::size_t size, unsigned char* out) {
        std::size_t written = 0;
        if (!EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) ||
            !EVP_MAC_update(ctx.get(), msg, size) || !EVP_MAC_final(ctx.get(), out, &written, h))
            ossl::fail("HMAC");
    };

    core::Bytes key;
    std::string first(salt);
    first.append(4, '\0');
    std::basic_string<unsigned char> u(h, 0), f(h, 0);
    for (std::uint64_t i = 1; i <= blocks; ++i) {
        for (int b = 0; b < 4; ++b)
            first[salt.size() + b] = static_cast<char>(i >> (8 * (3 - b)) & 0xFF);
        hmac(reinterpret_cast<const unsigned char*>(first.data()), first.size(), u.data());
        f = u;
        for (std::int64_t n = 1; n < iterations; ++n) {
            hmac(u.data(), h, u.data());
            for (std::size_t k = 0; k < h; ++k) f[k] ^= u[k];
        }
        // The block at its shortest big-endian length.
        std::size_t lead = 0;
        while (lead < h && f[lead] == 0) ++lead;
        key.append(reinterpret_cast<const char*>(f.data()) + lead, h - lead);
        if (key.size() >= static_cast<std::uint64_t>(length)) break;
    }
    if (key.size() > static_cast<std::uint64_t>(length)) key.resize(length);
    return key;
}

core::Bytes Pbkdf2::encrypt(std::string_view data, std::int64_t iterations,
                            std::int64_t keysize) const {
    check_keysize(keysize);
    if (iterations > max_iterations) throw core::ValueError("max number of iterations exceeded");
    core::Bytes iv(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16) != 1)
        ossl::fail("random bytes");
    auto key = (*this)(keysize, iv, iterations);
    auto ciphertext = aes_encrypt(data, key, iv);
    std::uint32_t masked = static_cast<std::uint32_t>(iterations) ^ read_be(iv.substr(0, 3));
    core::Bytes blob{static_cast<char>(masked >> 16 & 0xFF), static_cast<char>(masked >> 8 & 0xFF),
                     static_cast<char>(masked & 0xFF)};
    return blob + iv + ciphertext;
}

core::Bytes Pbkdf2::decrypt(std::string_view blob, std::int64_t keysize) const {
    check_keysize(keysize);
    auto masked = blob.substr(0, 3);
    auto iv = blob.substr(std::min<std::size_t>(3, blob.size()), 16);
    auto ciphertext = blob.substr(std::min<std::size_t>(19, blob.size()));
    std::int64_t iterations = read_be(masked) ^ read_be(iv.substr(0, 3));
    auto key = (*this)(keysize, iv, iterations);
    return aes_decrypt(ciphertext, key, iv);
}

bool operator==(const Pbkdf2& a, const Pbkdf2& b) { return a.prf({}) == b.prf({}); }

}  // namespace zelvora::ebics::crypto
