// Unicode text helpers: the host's upper-casing and slicing by characters
// (code points) of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::core {

// Decodes the code point at s[i] and advances i past it. Returns false, with
// i advanced by one byte, for a byte that starts no valid UTF-8 sequence.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp);

// Appends the UTF-8 form of a code point.
void append_utf8(Text& out, char32_t cp);

// Whether the whole value is valid UTF-8 (no overlong forms or surrogates).
bool is_valid_utf8(std::string_view s);

// The code points of UTF-8 text; a stray byte stands for itself (Latin-1).
std::u32string code_points(std::string_view text);
Text to_utf8(std::u32string_view code_points);

// Refuses bytes outside ASCII with the host's decoding error
// ("'ascii' codec can't decode byte 0x.. in position N: ...").
void require_ascii_bytes(std::string_view bytes);

// Full Unicode lower-casing, as the host's str.lower() does it.
Text lower(std::string_view text);

// Full Unicode upper-casing, as the host's str.upper() does it ("ß" gives
// "SS", "ı" gives "I"). Bytes that are not UTF-8 are kept.
Text upper(std::string_view text);

// The upper-case form of a short code (an IBAN, a BIC, a country) without
// allocating: ASCII of up to 40 bytes is upper-cased into a buffer of its
// own; anything else takes upper(), whose full rule can turn non-ASCII into
// ASCII ("ı" gives "I").
class UpperCode {
  public:
    explicit UpperCode(std::string_view text);
    UpperCode(const UpperCode&) = delete;
    UpperCode& operator=(const UpperCode&) = delete;

    std::string_view view() const noexcept { return view_; }
    operator std::string_view() const noexcept { return view_; }

  private:
    static constexpr std::size_t inline_size = 40;
    char buffer_[inline_size];
    Text other_;
    std::string_view view_;
};

// Whether c is white space as the host's str.isspace() sees it.
bool is_space(char32_t c) noexcept;
// Text without the leading and trailing white space the host's str.strip()
// removes; rstrip only the trailing white space.
std::string_view strip_host_space(std::string_view text);
std::string_view rstrip_host_space(std::string_view text);
// Text without the white space the host's int() strips around a number: that
// of str.strip() but U+001C to U+001F, which int() refuses.
std::string_view strip_int_space(std::string_view text);

// Number of characters of text.
std::size_t char_count(std::string_view text);

// The characters of text from position start, at most count of them.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count);

}  // namespace zelvora::core
