#include <cctype>
#include <string>
#include <zelvora/pdf/fonts.hpp>

namespace zelvora::pdf {

namespace {

// Codes that WinAnsiEncoding leaves undefined have no glyph and no width.
constexpr FontWidths helvetica_widths = {
    0,    0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,   0,   0,    // 0x00
    0,    0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,   0,   0,    // 0x10
    278,  278, 355, 556, 556, 889,  667,  191,  333, 333,  389, 584, 278,  333, 278, 278,  // 0x20
    556,  556, 556, 556, 556, 556,  556,  556,  556, 556,  278, 278, 584,  584, 584, 556,  // 0x30
    1015, 667, 667, 722, 722, 667,  611,  778,  722, 278,  500, 667, 556,  833, 722, 778,  // 0x40
    667,  778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 278, 278,  278, 469, 556,  // 0x50
    333,  556, 556, 500, 556, 556,  278,  556,  556, 222,  222, 500, 222,  833, 556, 556,  // 0x60
    556,  556, 333, 500, 278, 556,  500,  722,  500, 500,  500, 334, 260,  334, 584, 0,    // 0x70
    556,  0,   222, 556, 333, 1000, 556,  556,  333, 1000, 667, 333, 1000, 0,   611, 0,    // 0x80
    0,    222, 222, 333, 333, 350,  556,  1000, 333, 1000, 500, 333, 944,  0,   500, 667,  // 0x90
    278,  333, 556, 556, 556, 556,  260,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 0xA0
    400,  584, 333, 333, 333, 578,  537,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 0xB0
    667,  667, 667, 667, 667, 667,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 0xC0
    722,  722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 0xD0
    556,  556, 556, 556, 556, 556,  889,  500,  556, 556,  556, 556, 278,  278, 278, 278,  // 0xE0
    556,  556, 556, 556, 556, 556,  556,  584,  611, 556,  556, 556, 556,  500, 556, 500,  // 0xF0
};
constexpr FontWidths helvetica_bold_widths = {
    0,   0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,   0,   0,    // 0x00
    0,   0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,   0,   0,    // 0x10
    278, 333, 474, 556, 556, 889,  722,  238,  333, 333,  389, 584, 278,  333, 278, 278,  // 0x20
    556, 556, 556, 556, 556, 556,  556,  556,  556, 556,  333, 333, 584,  584, 584, 611,  // 0x30
    975, 722, 722, 722, 722, 667,  611,  778,  722, 278,  556, 722, 611,  833, 722, 778,  // 0x40
    667, 778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 333, 278,  333, 584, 556,  // 0x50
    333, 556, 611, 556, 611, 556,  333,  611,  611, 278,  278, 556, 278,  889, 611, 611,  // 0x60
    611, 611, 389, 556, 333, 611,  556,  778,  556, 556,  500, 389, 280,  389, 584, 0,    // 0x70
    556, 0,   278, 556, 500, 1000, 556,  556,  333, 1000, 667, 333, 1000, 0,   611, 0,    // 0x80
    0,   278, 278, 500, 500, 350,  556,  1000, 333, 1000, 556, 333, 944,  0,   500, 667,  // 0x90
    278, 333, 556, 556, 556, 556,  280,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 0xA0
    400, 584, 333, 333, 333, 611,  556,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 0xB0
    722, 722, 722, 722, 722, 722,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 0xC0
    722, 722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 0xD0
    556, 556, 556, 556, 556, 556,  889,  556,  556, 556,  556, 556, 278,  278, 278, 278,  // 0xE0
    611, 611, 611, 611, 611, 611,  611,  584,  611, 611,  611, 611, 611,  556, 611, 556,  // 0xF0
};

constexpr FontWidths make_courier_widths() {
    FontWidths widths{};
    for (std::size_t c = 0; c < widths.size(); ++c) {
        const bool undefined =
            c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        widths[c] = undefined ? 0 : 600;
    }
    return widths;
}
constexpr FontWidths courier_widths = make_courier_widths();

// Oblique styles share the widths of their upright fonts.
constexpr CoreFont core_fonts[] = {
    {"courier", "Courier", &courier_widths},
    {"courierB", "Courier-Bold", &courier_widths},
    {"courierI", "Courier-Oblique", &courier_widths},
    {"courierBI", "Courier-BoldOblique", &courier_widths},
    {"helvetica", "Helvetica", &helvetica_widths},
    {"helveticaB", "Helvetica-Bold", &helvetica_bold_widths},
    {"helveticaI", "Helvetica-Oblique", &helvetica_widths},
    {"helveticaBI", "Helvetica-BoldOblique", &helvetica_bold_widths},
};

}  // namespace

const CoreFont* find_core_font(std::string_view family, std::string_view style) {
    std::string key;
    for (char c : family) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "arial") key = "helvetica";
    bool bold = false;
    bool italic = false;
    for (char c : style) {
        switch (std::toupper(static_cast<unsigned char>(c))) {
            case 'B':
                bold = true;
                break;
            case 'I':
                italic = true;
                break;
            default:
                return nullptr;
        }
    }
    if (bold) key += 'B';
    if (italic) key += 'I';
    for (const auto& font : core_fonts)
        if (font.key == key) return &font;
    return nullptr;
}

std::uint32_t string_width(const CoreFont& font, std::string_view winansi) {
    std::uint32_t width = 0;
    for (char c : winansi) width += (*font.widths)[static_cast<unsigned char>(c)];
    return width;
}

}  // namespace zelvora::pdf
