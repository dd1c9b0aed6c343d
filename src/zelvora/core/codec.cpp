#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>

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
    {0x00DF, "SS"},  {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"},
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

constexpr char hex_digits[] = "0123456789abcdef";
constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse tables: the value of a character, or 0xFF when it is none.
constexpr std::array<unsigned char, 256> make_reverse(std::string_view alphabet, bool fold_case) {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = 0xFF;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        auto c = static_cast<unsigned char>(alphabet[i]);
        table[c] = static_cast<unsigned char>(i);
        if (fold_case && c >= 'a' && c <= 'z') table[c - 32] = static_cast<unsigned char>(i);
    }
    return table;
}
constexpr auto hex_values = make_reverse("0123456789abcdef", true);
constexpr auto b64_values = make_reverse(b64_alphabet, false);

std::string code_point_escape(char32_t cp) {
    char buf[16];
    if (cp <= 0xFF)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    return buf;
}

// Text is encoded to ASCII before it is decoded as hex or Base64; a character
// outside ASCII is refused as that encoding refuses it (with the run of such
// characters, counted in characters).
void require_ascii(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) return;
    std::size_t position = i;  // in characters: all before are ASCII
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto n = static_cast<utf8proc_ssize_t>(text.size());
    auto at = static_cast<utf8proc_ssize_t>(i);
    utf8proc_int32_t first = 0;
    std::size_t run = 0;
    while (at < n && static_cast<unsigned char>(text[static_cast<std::size_t>(at)]) >= 0x80) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + at, n - at, &cp);
        if (len <= 0) {  // a stray byte counts as one character
            cp = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
            len = 1;
        }
        if (run == 0) first = cp;
        ++run;
        at += len;
    }
    std::string message = "'ascii' codec can't encode ";
    if (run == 1) {
        message += "character '" + code_point_escape(static_cast<char32_t>(first)) +
                   "' in position " + std::to_string(position);
    } else {
        message += "characters in position " + std::to_string(position) + "-" +
                   std::to_string(position + run - 1);
    }
    throw UnicodeError(message + ": ordinal not in range(128)");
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
    if (digits.empty()) throw ValueError("invalid literal for int() with base 10: ''");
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

Text hexlify(std::string_view data) {
    Text out(data.size() * 2, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        out[2 * i] = hex_digits[c >> 4];
        out[2 * i + 1] = hex_digits[c & 0x0F];
    }
    return out;
}

Bytes unhexlify(std::string_view data, bool is_text) {
    if (is_text) require_ascii(data);
    if (data.size() % 2 != 0) throw TypeError("Odd-length string");
    Bytes out(data.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned hi = hex_values[static_cast<unsigned char>(data[2 * i])];
        unsigned lo = hex_values[static_cast<unsigned char>(data[2 * i + 1])];
        if (hi > 15 || lo > 15) throw TypeError("Non-hexadecimal digit found");
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

Text b64encode(std::string_view data) {
    Text out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(data[k]));
    };
    for (; i + 3 <= data.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += b64_alphabet[(v >> 18) & 63];
        out += b64_alphabet[(v >> 12) & 63];
        out += b64_alphabet[(v >> 6) & 63];
        out += b64_alphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = byte(i) << 16;
        if (rest == 2) v |= byte(i + 1) << 8;
        out += b64_alphabet[(v >> 18) & 63];
        out += b64_alphabet[(v >> 12) & 63];
        out += rest == 2 ? b64_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The tolerant decoding of the host's binascii: characters outside the
// alphabet are skipped, padding only counts once two characters of a group
// are in, and the padding that completes a group ends the input.
Bytes b64decode(std::string_view data, bool is_text) {
    if (is_text) require_ascii(data);
    Bytes out;
    out.reserve(data.size() / 4 * 3 + 2);
    int quad_pos = 0;
    int pads = 0;
    unsigned leftchar = 0;
    for (char ch : data) {
        if (ch == '=') {
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
            continue;
        }
        unsigned v = b64_values[static_cast<unsigned char>(ch)];
        if (v > 63) continue;
        pads = 0;
        switch (quad_pos) {
            case 0:
                leftchar = v;
                quad_pos = 1;
                break;
            case 1:
                out += static_cast<char>((leftchar << 2) | (v >> 4));
                leftchar = v & 0x0F;
                quad_pos = 2;
                break;
            case 2:
                out += static_cast<char>((leftchar << 4) | (v >> 2));
                leftchar = v & 0x03;
                quad_pos = 3;
                break;
            default:
                out += static_cast<char>((leftchar << 6) | v);
                quad_pos = 0;
                break;
        }
    }
    if (quad_pos == 1)
        throw TypeError("Invalid base64-encoded string: number of data characters (" +
                        std::to_string(out.size() / 3 * 4 + 1) +
                        ") cannot be 1 more than a multiple of 4");
    if (quad_pos != 0) throw TypeError("Incorrect padding");
    return out;
}

}  // namespace zelvora::core
