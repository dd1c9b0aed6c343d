// Code 39 (ISO/IEC 16388): 43 data characters and the start/stop character
// "*", each nine elements (bar, space, bar, ...; three of them wide).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zelvora::pdf {

struct Code39Symbol {
    char character;
    std::string_view pattern;  // nine letters, "n" narrow, "w" wide
};

// The symbology's table; also read the other way by the bar-code scanner.
extern const std::array<Code39Symbol, 44> CODE39_BARCODES;

// The check-character alphabet: a character's position is its value.
inline constexpr std::string_view CODE39_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// The pattern of a character, or an empty view when it has none.
std::string_view code39_pattern(char c);

// The upper-cased text (full Unicode upper-casing: "ß" gives "SS"), framed by "*" with the mod-43
// check character before the closing "*". ValueError "substring not found" for a character outside
// CODE39_CHARS ("*" included).
std::string code39_with_check(std::string_view text);

}  // namespace zelvora::pdf
