// Passphrase-based key derivation (PBKDF2 over HMAC) and the passphrase-
// encrypted blobs of the key ring.
//
// Each derived block is appended at its shortest big-endian length: a block
// that begins with a zero byte loses it. This differs from RFC 8018 but is
// what every key file written so far depends on.
//
// Blob: 3-byte iteration count XORed with the IV's first three bytes, the
// 16-byte IV (also the salt), then the AES-CBC ciphertext of the padded data.
#pragma once

#include <cstdint>
#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::ebics::crypto {

class Pbkdf2 {
  public:
    static constexpr std::int64_t default_iterations = 10000;
    static constexpr std::int64_t max_iterations = 0xFFFFFF;

    // The passphrase must have 8 characters (is_text: UTF-8 text, counted in
    // code points) or 8 bytes. digest names an OpenSSL digest ("SHA1").
    explicit Pbkdf2(std::string_view passphrase, bool is_text = false,
                    std::string_view digest = "SHA1");
    Pbkdf2(const Pbkdf2& other);
    Pbkdf2& operator=(const Pbkdf2& other);
    Pbkdf2(Pbkdf2&&) noexcept;
    Pbkdf2& operator=(Pbkdf2&&) noexcept;
    ~Pbkdf2();

    // The derived key: length bytes, fewer when the shortened blocks do not
    // reach it, none for a length of 0 or less.
    core::Bytes operator()(std::int64_t length, std::string_view salt,
                           std::int64_t iterations = default_iterations) const;

    core::Bytes encrypt(std::string_view data, std::int64_t iterations = default_iterations,
                        std::int64_t keysize = 16) const;
    core::Bytes decrypt(std::string_view blob, std::int64_t keysize = 16) const;

    // HMAC of msg under the passphrase.
    core::Bytes prf(std::string_view msg) const;
    std::size_t digest_size() const;

    // Same passphrase bytes and digest: the HMACs of the empty message agree.
    friend bool operator==(const Pbkdf2& a, const Pbkdf2& b);

  private:
    struct State;
    State* state_;
};

}  // namespace zelvora::ebics::crypto
