#include <charconv>
#include <cmath>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/datev/codepage.hpp>
#include <zelvora/datev/fields.hpp>

namespace zelvora::datev {

namespace {

constexpr char end_of_text = '\x1C';

// White space as the Unicode database of the host defines it, which also
// counts U+180E; it takes in the KNE separators 0x1C to 0x1F.
bool is_space(char32_t c) { return c == 0x180E || core::is_space(c); }

// Decodes one character at s[i]. Lone surrogates, as the host's text may hold
// them, decode as themselves; a byte that starts no sequence is one character
// the code page lacks.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += n;
    return c;
}

}  // namespace

void append_prepared(core::Bytes& out, std::string_view text, std::size_t length) {
    const std::size_t start = out.size();
    const std::size_t limit = length ? length : std::string::npos;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < text.size() && out.size() - start < limit) {
        char32_t c = next_char(text, i);
        if (is_space(c)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank && out.size() > start) out += ' ';
        pending_blank = false;
        if (out.size() - start >= limit) break;
        // A NUL byte is block fill: inside a data set a reader would take the
        // rest of its block for fill.
        int byte = c == 0 ? -1 : cp850_byte(c);
        out += static_cast<char>(byte < 0 ? '?' : byte);
    }
}

core::Bytes prepare_text(std::string_view text, std::size_t length) {
    core::Bytes out;
    append_prepared(out, text, length);
    return out;
}

core::Bytes text_field(std::string_view tag, const Value& value, std::size_t length) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    core::Bytes out(tag);
    if (auto* text = std::get_if<core::Text>(&value))
        append_prepared(out, *text, length);
    else
        append_prepared(out, text_form(value), length);
    out += end_of_text;
    return out;
}

core::Bytes field(std::string_view tag, const Value& value, std::size_t length) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    core::Bytes out = "t";
    out += tag;
    out += text_field("\x1E", value, length);
    out += 'y';
    return out;
}

void append_numeric(core::Bytes& out, std::string_view tag, double value, double factor) {
    double scaled = std::fabs(value * factor);
    // Digits past the range of a double would never fit into a data set.
    if (!std::isfinite(scaled)) throw core::ValueError("invalid data set");
    // Exact decimal digits of the nearest whole number, as "%.0f" writes them.
    char buffer[400];
    auto end =
        std::to_chars(buffer, buffer + sizeof buffer, scaled, std::chars_format::fixed, 0).ptr;
    out += tag;
    out.append(buffer, end);
}

core::Bytes numeric_field(std::string_view tag, const Value& value, double factor) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    core::Bytes out;
    append_numeric(out, tag, number(value), factor);
    return out;
}

core::Text strip(std::string_view text) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = next_char(text, i);
        if (is_space(c)) continue;
        if (!seen) begin = at;
        seen = true;
        end = i;
    }
    return seen ? core::Text(text.substr(begin, end - begin)) : core::Text();
}

core::Bytes zero_filled(std::string_view digits, std::size_t n) {
    if (digits.size() >= n) return core::Bytes(digits.substr(digits.size() - n));
    return core::Bytes(n - digits.size(), '0') + core::Bytes(digits);
}

core::Bytes blank_padded(std::string_view text, std::size_t n) {
    core::Bytes out = prepare_text(text, n);
    out.resize(n, ' ');
    return out;
}

}  // namespace zelvora::datev
