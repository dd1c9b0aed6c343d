// AES in CBC mode: the provider's raw block operation, and the padded form of
// EBICS order data and key blobs (ANSI X9.23 padding).
#pragma once

#include <optional>
#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::ebics::crypto {

// Whole 16-byte blocks under a key of 16, 24 or 32 bytes and a 16-byte IV,
// no padding added or removed. ValueError for another key, IV or data length.
core::Bytes aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data);
core::Bytes aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data);

// Pads with zero bytes and a final byte of the pad's length (1 to 16), then
// encrypts; an empty or missing IV means 16 zero bytes.
core::Bytes aes_encrypt(std::string_view data, std::string_view key, std::string_view iv = {});
// Decrypts and strips the padding its last byte names. A padding byte outside
// 1 to 16, or beyond the data, is a ValueError: a wrong key or damaged data.
// Empty data is a TypeError (there is no last byte).
core::Bytes aes_decrypt(std::string_view data, std::string_view key, std::string_view iv = {});

}  // namespace zelvora::ebics::crypto
