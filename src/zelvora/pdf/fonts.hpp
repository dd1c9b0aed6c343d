// The core fonts of the writer (no font file is embedded; every viewer has
// them) with the character widths of their Adobe font metrics, indexed by
// WinAnsi code in thousandths of the font size.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelvora::pdf {

using FontWidths = std::array<std::uint16_t, 256>;

struct CoreFont {
    std::string_view key;        // family and style, as set_font names it: "helveticaB"
    std::string_view base_font;  // the PostScript name: "Helvetica-Bold"
    const FontWidths* widths;
};

// The font of a family ("Helvetica", "Arial", "Courier", any case) and a
// style of the letters "B" and "I" in any order; nullptr for any other.
const CoreFont* find_core_font(std::string_view family, std::string_view style);

// Width of WinAnsi bytes in the font, in thousandths of the font size.
std::uint32_t string_width(const CoreFont& font, std::string_view winansi);

}  // namespace zelvora::pdf
