// Conversions between text, bytes and integers, and check digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::core {

// The 36 characters mod97_check_digit keeps; a character's position is its value.
inline constexpr std::string_view ASCII_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Bytes as text: UTF-8 when the whole value is valid UTF-8, else Latin-1.
Text bytes2string(std::string_view bytes);

// Unsigned big-endian conversions; long_to_bytes gives the shortest form
// (empty for n <= 0).
BigInt bytes_to_long(std::string_view bytes);
Bytes long_to_bytes(const BigInt& n);

// Lower-case hex text of bytes, and back. unhexlify refuses odd lengths and
// non-hex characters with a TypeError; with is_text, non-ASCII input is a
// UnicodeError (as encoding the text to ASCII would be).
Text hexlify(std::string_view data);
Bytes unhexlify(std::string_view data, bool is_text = false);

// Standard Base64 on one line, and a tolerant decoder (skips characters
// outside the alphabet; an unpadded incomplete group is a TypeError).
Text b64encode(std::string_view data);

// Refuses text with characters outside ASCII as the host's ASCII encoder does
// (UnicodeError naming the first such character or run, counted in characters).
void require_ascii(std::string_view text);
Bytes b64decode(std::string_view data, bool is_text = false);

// Base-36 digits 0-9A-Z; b36encode refuses negative numbers with a ValueError.
// b36decode reads either case, with surrounding white space and one sign, as
// int(text, 36) does (ValueError otherwise).
Text b36encode(const BigInt& number);
BigInt b36decode(std::string_view number);

// The ISO 7064 MOD 97-10 remainder of value as two digits ("01" for a valid
// identifier in check order). ValueError when no letter or digit remains.
Text mod97_check_digit(std::string_view value);

// Upper-cased text in blocks joined by separator, front-filled with fill to
// a multiple of blocksize, wrapped at width (0 keeps one line) as Python's
// textwrap.wrap does: lines break at blanks, which are dropped there.
// A blocksize of 0 is a ValueError.
Text block_format(std::string_view text, std::size_t blocksize, std::string_view separator = " ",
                  std::size_t width = 0, std::string_view fill = "");

}  // namespace zelvora::core
