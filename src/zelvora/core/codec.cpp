#include <zelvora/core/codec.hpp>

#include <zelvora/core/error.hpp>

#include <utf8proc.h>

namespace zelvora::core {

namespace {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

// Upper-case forms of the characters whose full (not simple) case mapping
// yields ASCII letters, as the host's str.upper() gives them.
struct SpecialUpper {
    char32_t cp;
    std::string_view upper;
};
constexpr SpecialUpper special_upper[] = {
    {0x00DF, "SS"}, {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"},
    {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"}, {0x0149, "N"},  {0x01F0, "J"},
    {0x1E96, "H"},   {0x1E97, "T"},  {0x1E98, "W"},  {0x1E99, "Y"},  {0x1E9A, "A"},
};

// Appends the value of one upper-case character to digits, if it is kept.
void append_mod97_digits(char c, std::string& digits) {
    if (c >= '0' && c <= '9') {
        digits += c;
    } else if (c >= 'A' && c <= 'Z') {
        int v = c - 55;
        digits += static_cast<char>('0' + v / 10);
        digits += static_cast<char>('0' + v % 10);
    }
}

}  // namespace

Text mod97_check_digit(std::string_view value) {
    std::string digits;
    digits.reserve(value.size() * 2);
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(value.data());
    auto n = static_cast<utf8proc_ssize_t>(value.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
        if (c < 0x80) {
            append_mod97_digits(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c), digits);
            ++i;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
        if (len <= 0) {  // not UTF-8: the byte is no letter or digit
            ++i;
            continue;
        }
        i += len;
        bool special = false;
        for (const auto& s : special_upper) {
            if (s.cp == static_cast<char32_t>(cp)) {
                for (char u : s.upper) append_mod97_digits(u, digits);
                special = true;
                break;
            }
        }
        if (special) continue;
        utf8proc_int32_t up = utf8proc_toupper(cp);
        if (up < 0x80) append_mod97_digits(static_cast<char>(up), digits);
    }
    if (digits.empty())
        throw ValueError("invalid literal for int() with base 10: ''");
    unsigned remainder = 0;
    for (char d : digits) remainder = (remainder * 10 + static_cast<unsigned>(d - '0')) % 97;
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + remainder / 10);
    out[1] = static_cast<char>('0' + remainder % 10);
    return out;
}

Text bytes2string(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return Text(bytes);
    Text out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace zelvora::core
