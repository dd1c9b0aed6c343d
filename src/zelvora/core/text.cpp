#include <zelvora/core/text.hpp>

#include <zelvora/core/error.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string>

namespace zelvora::core {

namespace {

// The characters whose upper-case form is more than one character (the
// unconditional entries of Unicode's special casing); every other character
// has its simple mapping.
struct SpecialUpper {
    char32_t cp;
    std::u32string_view upper;
};
constexpr SpecialUpper special_upper[] = {{0x00DF, U"SS"},
                                          {0x0149, U"\u02BCN"},
                                          {0x01F0, U"J\u030C"},
                                          {0x0390, U"\u0399\u0308\u0301"},
                                          {0x03B0, U"\u03A5\u0308\u0301"},
                                          {0x0587, U"\u0535\u0552"},
                                          {0x1E96, U"H\u0331"},
                                          {0x1E97, U"T\u0308"},
                                          {0x1E98, U"W\u030A"},
                                          {0x1E99, U"Y\u030A"},
                                          {0x1E9A, U"A\u02BE"},
                                          {0x1F50, U"\u03A5\u0313"},
                                          {0x1F52, U"\u03A5\u0313\u0300"},
                                          {0x1F54, U"\u03A5\u0313\u0301"},
                                          {0x1F56, U"\u03A5\u0313\u0342"},
                                          {0x1F80, U"\u1F08\u0399"},
                                          {0x1F81, U"\u1F09\u0399"},
                                          {0x1F82, U"\u1F0A\u0399"},
                                          {0x1F83, U"\u1F0B\u0399"},
                                          {0x1F84, U"\u1F0C\u0399"},
                                          {0x1F85, U"\u1F0D\u0399"},
                                          {0x1F86, U"\u1F0E\u0399"},
                                          {0x1F87, U"\u1F0F\u0399"},
                                          {0x1F88, U"\u1F08\u0399"},
                                          {0x1F89, U"\u1F09\u0399"},
                                          {0x1F8A, U"\u1F0A\u0399"},
                                          {0x1F8B, U"\u1F0B\u0399"},
                                          {0x1F8C, U"\u1F0C\u0399"},
                                          {0x1F8D, U"\u1F0D\u0399"},
                                          {0x1F8E, U"\u1F0E\u0399"},
                                          {0x1F8F, U"\u1F0F\u0399"},
                                          {0x1F90, U"\u1F28\u0399"},
                                          {0x1F91, U"\u1F29\u0399"},
                                          {0x1F92, U"\u1F2A\u0399"},
                                          {0x1F93, U"\u1F2B\u0399"},
                                          {0x1F94, U"\u1F2C\u0399"},
                                          {0x1F95, U"\u1F2D\u0399"},
                                          {0x1F96, U"\u1F2E\u0399"},
                                          {0x1F97, U"\u1F2F\u0399"},
                                          {0x1F98, U"\u1F28\u0399"},
                                          {0x1F99, U"\u1F29\u0399"},
                                          {0x1F9A, U"\u1F2A\u0399"},
                                          {0x1F9B, U"\u1F2B\u0399"},
                                          {0x1F9C, U"\u1F2C\u0399"},
                                          {0x1F9D, U"\u1F2D\u0399"},
                                          {0x1F9E, U"\u1F2E\u0399"},
                                          {0x1F9F, U"\u1F2F\u0399"},
                                          {0x1FA0, U"\u1F68\u0399"},
                                          {0x1FA1, U"\u1F69\u0399"},
                                          {0x1FA2, U"\u1F6A\u0399"},
                                          {0x1FA3, U"\u1F6B\u0399"},
                                          {0x1FA4, U"\u1F6C\u0399"},
                                          {0x1FA5, U"\u1F6D\u0399"},
                                          {0x1FA6, U"\u1F6E\u0399"},
                                          {0x1FA7, U"\u1F6F\u0399"},
                                          {0x1FA8, U"\u1F68\u0399"},
                                          {0x1FA9, U"\u1F69\u0399"},
                                          {0x1FAA, U"\u1F6A\u0399"},
                                          {0x1FAB, U"\u1F6B\u0399"},
                                          {0x1FAC, U"\u1F6C\u0399"},
                                          {0x1FAD, U"\u1F6D\u0399"},
                                          {0x1FAE, U"\u1F6E\u0399"},
                                          {0x1FAF, U"\u1F6F\u0399"},
                                          {0x1FB2, U"\u1FBA\u0399"},
                                          {0x1FB3, U"\u0391\u0399"},
                                          {0x1FB4, U"\u0386\u0399"},
                                          {0x1FB6, U"\u0391\u0342"},
                                          {0x1FB7, U"\u0391\u0342\u0399"},
                                          {0x1FBC, U"\u0391\u0399"},
                                          {0x1FC2, U"\u1FCA\u0399"},
                                          {0x1FC3, U"\u0397\u0399"},
                                          {0x1FC4, U"\u0389\u0399"},
                                          {0x1FC6, U"\u0397\u0342"},
                                          {0x1FC7, U"\u0397\u0342\u0399"},
                                          {0x1FCC, U"\u0397\u0399"},
                                          {0x1FD2, U"\u0399\u0308\u0300"},
                                          {0x1FD3, U"\u0399\u0308\u0301"},
                                          {0x1FD6, U"\u0399\u0342"},
                                          {0x1FD7, U"\u0399\u0308\u0342"},
                                          {0x1FE2, U"\u03A5\u0308\u0300"},
                                          {0x1FE3, U"\u03A5\u0308\u0301"},
                                          {0x1FE4, U"\u03A1\u0313"},
                                          {0x1FE6, U"\u03A5\u0342"},
                                          {0x1FE7, U"\u03A5\u0308\u0342"},
                                          {0x1FF2, U"\u1FFA\u0399"},
                                          {0x1FF3, U"\u03A9\u0399"},
                                          {0x1FF4, U"\u038F\u0399"},
                                          {0x1FF6, U"\u03A9\u0342"},
                                          {0x1FF7, U"\u03A9\u0342\u0399"},
                                          {0x1FFC, U"\u03A9\u0399"},
                                          {0xFB00, U"FF"},
                                          {0xFB01, U"FI"},
                                          {0xFB02, U"FL"},
                                          {0xFB03, U"FFI"},
                                          {0xFB04, U"FFL"},
                                          {0xFB05, U"ST"},
                                          {0xFB06, U"ST"},
                                          {0xFB13, U"\u0544\u0546"},
                                          {0xFB14, U"\u0544\u0535"},
                                          {0xFB15, U"\u0544\u053B"},
                                          {0xFB16, U"\u054E\u0546"},
                                          {0xFB17, U"\u0544\u053D"}};

// Length of the UTF-8 sequence that begins with byte c (1 for stray bytes).
std::size_t sequence_length(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    utf8proc_int32_t cp;
    auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    return len > 0 ? static_cast<std::size_t>(len) : 1;
}

}  // namespace

namespace {

// Upper-cases eight ASCII bytes at once; false when one of them is not ASCII.
bool upper_ascii_word(const char* in, char* out) {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    std::uint64_t w;
    std::memcpy(&w, in, 8);
    if (w & high) return false;
    // The high bit of a byte marks "at least 'a'" and "above 'z'".
    std::uint64_t at_least_a = w + ones * (0x80 - 'a');
    std::uint64_t above_z = w + ones * (0x7F - 'z');
    w ^= ((at_least_a & ~above_z) & high) >> 2;  // 0x20 off each lower-case letter
    std::memcpy(out, &w, 8);
    return true;
}

}  // namespace

UpperCode::UpperCode(std::string_view text) {
    if (text.size() <= inline_size) {
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8)
            if (!upper_ascii_word(text.data() + i, buffer_ + i)) break;
        for (; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) break;
            buffer_[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        if (i == text.size()) {
            view_ = std::string_view(buffer_, i);
            return;
        }
    }
    other_ = upper(text);
    view_ = other_;
}

Text upper(std::string_view text) {
    Text out(text);
    std::size_t i = 0;
    // IBANs and BICs are ASCII: change them in place.
    for (; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 0x80) break;
        if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    }
    if (i == out.size()) return out;
    out.resize(i);
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            ++i;
            continue;
        }
        utf8proc_int32_t cp;
        auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (len <= 0) {
            out += text[i++];
            continue;
        }
        i += static_cast<std::size_t>(len);
        bool special = false;
        for (const auto& s : special_upper) {
            if (s.cp == static_cast<char32_t>(cp)) {
                for (char32_t u : s.upper) append_utf8(out, u);
                special = true;
                break;
            }
        }
        if (!special) append_utf8(out, static_cast<char32_t>(utf8proc_toupper(cp)));
    }
    return out;
}

namespace {

bool plain_non_space(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !is_space(u);
}

// int() takes U+001C to U+001F for part of the number (and refuses it).
bool is_int_space(char32_t c) noexcept { return is_space(c) && (c < 0x1C || c > 0x1F); }

// The end of text without its trailing white space, from begin on.
template <bool (*space)(char32_t) noexcept>
std::size_t end_without_space(std::string_view s, std::size_t begin) {
    std::size_t end = s.size();
    while (end > begin) {
        auto last = static_cast<unsigned char>(s[end - 1]);
        if (last < 0x80) {
            if (!space(last)) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t at = start;
        char32_t cp;
        if (!next_code_point(s, at, cp) || at != end || !space(cp)) break;
        end = start;
    }
    return end;
}

template <bool (*space)(char32_t) noexcept>
std::string_view strip(std::string_view s) {
    if (s.empty() || (plain_non_space(s.front()) && plain_non_space(s.back()))) return s;
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t at = begin;
        char32_t cp;
        if (!next_code_point(s, at, cp) || !space(cp)) break;
        begin = at;
    }
    return s.substr(begin, end_without_space<space>(s, begin) - begin);
}

}  // namespace

std::string_view strip_host_space(std::string_view s) { return strip<is_space>(s); }

std::string_view strip_int_space(std::string_view s) { return strip<is_int_space>(s); }

std::string_view rstrip_host_space(std::string_view s) {
    if (s.empty() || plain_non_space(s.back())) return s;
    return s.substr(0, end_without_space<is_space>(s, 0));
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++n;
    return n;
}

std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && start > 0; --start) i += sequence_length(text, i);
    std::size_t end = i;
    for (; end < text.size() && count > 0; --count) end += sequence_length(text, end);
    return text.substr(i, end - i);
}

bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (c < 0x80) {
        cp = c;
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
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

void append_utf8(Text& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII octets at a time: most statements and names are ASCII.
        std::uint64_t word;
        while (i + 8 <= s.size() &&
               (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080u) == 0))
            i += 8;
        if (i == s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        if (!next_code_point(s, i, cp)) return false;
    }
    return true;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto n = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        utf8proc_int32_t cp = p[i];
        utf8proc_ssize_t len = 1;
        if (cp >= 0x80) {
            len = utf8proc_iterate(p + i, n - i, &cp);
            if (len <= 0) {
                cp = p[i];
                len = 1;
            }
        }
        out += static_cast<char32_t>(cp);
        i += len;
    }
    return out;
}

Text to_utf8(std::u32string_view cps) {
    Text out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
    return out;
}

void require_ascii_bytes(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) continue;
        char message[128];
        std::snprintf(message, sizeof message,
                      "'ascii' codec can't decode byte 0x%02x in position %zu: ordinal not in "
                      "range(128)",
                      b, i);
        throw UnicodeError(message);
    }
}

Text lower(std::string_view s) {
    Text out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto n = static_cast<utf8proc_ssize_t>(s.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            auto c = static_cast<char>(p[i++]);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
        if (len <= 0) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        i += len;
        if (cp == 0x130) {  // capital I with dot: "i" and a combining dot above
            out += "i\xCC\x87";
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto written = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(written));
    }
    return out;
}

bool is_space(char32_t c) noexcept {
    // The characters of categories Zs, Zl, Zp and bidi classes WS, B, S.
    constexpr char32_t others[] = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c >= 0x2000 && c <= 0x200A) return true;
    return std::find(std::begin(others), std::end(others), c) != std::end(others);
}

}  // namespace zelvora::core
