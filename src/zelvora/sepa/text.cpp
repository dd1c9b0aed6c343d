#include <utf8proc.h>
#include <array>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/text.hpp>
#include <zelvora/xml/writer.hpp>

namespace zelvora::sepa {

namespace {

void strip(std::u32string& s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && core::is_space(s[begin])) ++begin;
    while (end > begin && core::is_space(s[end - 1])) --end;
    s = s.substr(begin, end - begin);
}

void clean_slashes(std::u32string& s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && s[begin] == U'/') ++begin;
    while (end > begin && s[end - 1] == U'/') --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (s[i] != U'/' || out.empty() || out.back() != U'/') out.push_back(s[i]);
    s = std::move(out);
}

// The two-letter forms written before the decomposition; "ä" decomposed
// would lose its umlaut.
const char* replacement(char32_t c) noexcept {
    switch (c) {
        case 0xE4:
            return "ae";
        case 0xF6:
            return "oe";
        case 0xFC:
            return "ue";
        case 0xC4:
            return "Ae";
        case 0xD6:
            return "Oe";
        case 0xDC:
            return "Ue";
        case 0xDF:
            return "ss";
        case 0x0A:
            return ", ";
        default:
            return nullptr;
    }
}

// Appends the SEPA characters of c's compatibility decomposition. The kept
// characters are all of combining class 0, so decomposing one character at a
// time keeps them in the order full NFKD gives them.
void append_decomposed(core::Text& out, char32_t c) {
    if (c < 0x80) {
        if (is_sepa_char(c)) out.push_back(static_cast<char>(c));
        return;
    }
    std::array<utf8proc_int32_t, 32> buffer;
    int last_boundclass = 0;
    auto n = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(c), buffer.data(),
        static_cast<utf8proc_ssize_t>(buffer.size()),
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &last_boundclass);
    // An unassigned code point or a surrogate has no decomposition: dropped.
    if (n <= 0 || n > static_cast<utf8proc_ssize_t>(buffer.size())) return;
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        auto d = static_cast<char32_t>(buffer[static_cast<std::size_t>(i)]);
        if (d < 0x80 && is_sepa_char(d)) out.push_back(static_cast<char>(d));
    }
}

}  // namespace

bool is_sepa_char(char32_t c) noexcept {
    // A table of the ASCII range: asked for every character of every text.
    static constexpr auto table = [] {
        std::array<bool, 128> t{};
        for (char s : SEPA_CHARS) t[static_cast<unsigned char>(s)] = true;
        return t;
    }();
    return c < 0x80 && table[c];
}

core::Text encode_sepa(std::string_view text, bool no_slashes) {
    std::u32string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        if (core::next_code_point(text, i, c)) s.push_back(c);
    }
    strip(s);
    if (no_slashes) clean_slashes(s);
    core::Text out;
    out.reserve(s.size() + 8);
    for (char32_t c : s) {
        if (const char* r = replacement(c))
            out += r;
        else
            append_decomposed(out, c);
    }
    // Only the blank of the SEPA characters is white space.
    auto begin = out.find_first_not_of(' ');
    if (begin == core::Text::npos) return {};
    return out.substr(begin, out.find_last_not_of(' ') - begin + 1);
}

std::string_view checked_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool control =
            c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (control)
            throw core::ValueError("text contains a control character: " + core::repr(text));
    }
    return text;
}

std::string_view carried_text(std::string_view text) {
    if (!xml::Writer::carries(checked_text(text)))
        throw core::ValueError("text contains a character XML cannot carry: " + core::repr(text));
    return text;
}

}  // namespace zelvora::sepa
