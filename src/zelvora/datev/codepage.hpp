// Code page 850, the character set of KNE data files.
#pragma once

#include <array>

namespace zelvora::datev {

// The characters of bytes 0x80 to 0xFF; bytes below 0x80 are ASCII.
extern const std::array<char32_t, 128> cp850_high;

// The byte of a code point in code page 850, or -1 when it has none.
int cp850_byte(char32_t code_point);

}  // namespace zelvora::datev
