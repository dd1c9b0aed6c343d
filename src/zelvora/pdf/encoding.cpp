#include <zelvora/pdf/encoding.hpp>

#include <array>

#include <zelvora/core/text.hpp>

namespace zelvora::pdf {

using core::append_utf8;
using core::next_code_point;

namespace {

// cp1252 0x80 to 0x9F; 0 where the code page leaves a byte undefined.
constexpr std::array<char16_t, 32> winansi_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void append_utf16be(std::string& out, char32_t unit) {
    out += static_cast<char>((unit >> 8) & 0xFF);
    out += static_cast<char>(unit & 0xFF);
}

}  // namespace

int winansi_code(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t k = 0; k < winansi_high.size(); ++k)
        if (winansi_high[k] != 0 && winansi_high[k] == cp) return static_cast<int>(0x80 + k);
    return -1;
}

std::string to_winansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const int code = next_code_point(utf8, i, cp) ? winansi_code(cp) : -1;
        out += code < 0 ? '?' : static_cast<char>(code);
    }
    return out;
}

std::string escape_pdf_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char c : bytes) {
        switch (c) {
            case '\\':
            case '(':
            case ')':
                out += '\\';
                out += c;
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string info_text_bytes(std::string_view utf8) {
    std::string latin1;
    bool fits = true;
    for (std::size_t i = 0; i < utf8.size() && fits;) {
        char32_t cp = 0;
        fits = next_code_point(utf8, i, cp) && cp <= 0xFF;
        latin1 += static_cast<char>(cp);
    }
    // A Latin-1 text that begins with "þÿ" would read as UTF-16 (its bytes
    // are the byte order mark), so it is written as UTF-16 as well.
    if (fits && latin1.compare(0, 2, "\xFE\xFF") != 0) return latin1;
    std::string out = "\xFE\xFF";
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        if (!next_code_point(utf8, i, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_utf16be(out, 0xD800 + (cp >> 10));
            append_utf16be(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_utf16be(out, cp);
        }
    }
    return out;
}

std::string text_string(std::string_view utf8) {
    std::string out = "(";
    out += escape_pdf_string(info_text_bytes(utf8));
    out += ')';
    return out;
}

}  // namespace zelvora::pdf
