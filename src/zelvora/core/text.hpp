// Unicode text helpers: the host's upper-casing and slicing by characters
// (code points) of UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::core {

// Full Unicode upper-casing, as the host's str.upper() does it ("ß" gives
// "SS", "ı" gives "I"). Bytes that are not UTF-8 are kept.
Text upper(std::string_view text);

// Number of characters of text.
std::size_t char_count(std::string_view text);

// The characters of text from position start, at most count of them.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count);

}  // namespace zelvora::core
