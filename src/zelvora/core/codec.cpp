#include <zelvora/core/codec.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>

#include <utf8proc.h>

namespace zelvora::core {

namespace {

// What each octet does to the digit string of mod97_check_digit: a digit
// appends itself (times 10 plus value), a letter in either case its two-digit
// value (times 100 plus value), anything else outside ASCII_CHARS nothing
// (times 1 plus 0). A scale of 0 marks the octets of non-ASCII characters.
struct Mod97Step {
    std::uint8_t scale;
    std::uint8_t value;
};
constexpr std::array<Mod97Step, 256> make_mod97_steps() {
    std::array<Mod97Step, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            table[c] = {10, static_cast<std::uint8_t>(c - '0')};
        else if (c >= 'A' && c <= 'Z')
            table[c] = {100, static_cast<std::uint8_t>(c - 55)};
        else if (c >= 'a' && c <= 'z')
            table[c] = {100, static_cast<std::uint8_t>(c - 87)};
        else
            table[c] = {static_cast<std::uint8_t>(c < 0x80 ? 1 : 0), 0};
    }
    return table;
}
constexpr auto mod97_steps = make_mod97_steps();

// Running remainder of the digit string. It is reduced only before a step
// that could overflow 64 bits, which keeps the division off the common path.
struct Mod97 {
    std::uint64_t acc = 0;
    bool any = false;

    void add(Mod97Step step) {
        if (acc >= (std::uint64_t{1} << 56)) acc %= 97;
        acc = acc * step.scale + step.value;
        any |= step.scale != 1;
    }

    // Four steps at once: combined apart from the running remainder, so that
    // its dependency chain is one multiply-add per four characters.
    void add(Mod97Step a, Mod97Step b, Mod97Step c, Mod97Step d) {
        std::uint64_t scale_ab = std::uint64_t{a.scale} * b.scale;
        std::uint64_t value_ab = std::uint64_t{a.value} * b.scale + b.value;
        std::uint64_t scale_cd = std::uint64_t{c.scale} * d.scale;
        std::uint64_t value_cd = std::uint64_t{c.value} * d.scale + d.value;
        std::uint64_t scale = scale_ab * scale_cd;  // at most 10**8
        // Below 2**36 the product with 10**8 and the sum stay below 2**64.
        if (acc >= (std::uint64_t{1} << 36)) acc %= 97;
        acc = acc * scale + value_ab * scale_cd + value_cd;
        any |= scale != 1;
    }
};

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

}  // namespace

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

Text mod97_check_digit(std::string_view value) {
    Mod97 m;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(value.data());
    auto n = static_cast<utf8proc_ssize_t>(value.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        if (i + 4 <= n) {
            Mod97Step a = mod97_steps[p[i]], b = mod97_steps[p[i + 1]];
            Mod97Step c = mod97_steps[p[i + 2]], d = mod97_steps[p[i + 3]];
            if ((a.scale != 0) & (b.scale != 0) & (c.scale != 0) & (d.scale != 0)) {
                m.add(a, b, c, d);
                i += 4;
                continue;
            }
        }
        Mod97Step step = mod97_steps[p[i]];
        if (step.scale != 0) {
            m.add(step);
            ++i;
            continue;
        }
        // Outside ASCII only the upper-case forms that hold ASCII letters count
        // (the long s, the dotless i, the sharp s, ligatures).
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
        if (len <= 0) {
            ++i;
            continue;
        }
        std::string up = upper(
            std::string_view(reinterpret_cast<const char*>(p + i), static_cast<std::size_t>(len)));
        i += len;
        for (char ch : up) {
            Mod97Step k = mod97_steps[static_cast<unsigned char>(ch)];
            if (k.scale != 0) m.add(k);
        }
    }
    if (!m.any) throw ValueError("invalid literal for int() with base 10: ''");
    auto remainder = static_cast<unsigned>(m.acc % 97);
    return {static_cast<char>('0' + remainder / 10), static_cast<char>('0' + remainder % 10)};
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

BigInt bytes_to_long(std::string_view bytes) { return BigInt::from_bytes(bytes); }

Bytes long_to_bytes(const BigInt& n) {
    if (n.is_negative() || n.is_zero()) return {};
    return n.to_bytes();
}

Text b36encode(const BigInt& number) {
    if (number.is_negative()) throw ValueError("negative number");
    Text digits = number.to_string(36);
    for (char& c : digits)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return digits;
}

BigInt b36decode(std::string_view number) { return parse_int(number, 36); }

namespace {

bool is_wrap_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Python's textwrap.wrap(text, width) with its default settings, for text
// whose words are separated by white space (no hyphenated words).
std::u32string wrap(std::u32string_view text, std::size_t width) {
    // Tabs expanded to columns of 8, then every white-space character a blank.
    std::u32string expanded;
    std::size_t column = 0;
    for (char32_t c : text) {
        if (c == '\t') {
            std::size_t spaces = 8 - column % 8;
            expanded.append(spaces, U' ');
            column += spaces;
            continue;
        }
        column = (c == '\n' || c == '\r') ? 0 : column + 1;
        expanded += is_wrap_space(c) ? U' ' : c;
    }
    // Chunks alternate between runs of blanks and words.
    std::vector<std::u32string> chunks;
    for (std::size_t i = 0; i < expanded.size();) {
        std::size_t j = i + 1;
        bool blank = expanded[i] == ' ';
        while (j < expanded.size() && (expanded[j] == ' ') == blank) ++j;
        chunks.emplace_back(expanded.substr(i, j - i));
        i = j;
    }
    auto is_blank = [](const std::u32string& chunk) {
        return chunk.find_first_not_of(U' ') == std::u32string::npos;
    };

    // The wrapper's own loop, chunk by chunk, so that its corner cases (a
    // full line before a long word keeps its trailing blanks) stay its own.
    std::vector<std::u32string> lines;
    std::size_t next = 0;
    while (next < chunks.size()) {
        if (!lines.empty() && is_blank(chunks[next])) ++next;
        std::vector<std::u32string> line;
        std::size_t length = 0;
        while (next < chunks.size() && length + chunks[next].size() <= width) {
            length += chunks[next].size();
            line.push_back(std::move(chunks[next++]));
        }
        if (next < chunks.size() && chunks[next].size() > width) {
            // A chunk longer than a line is cut to fill the rest of this one.
            std::size_t room = width - length;
            line.push_back(chunks[next].substr(0, room));
            chunks[next].erase(0, room);
        }
        if (!line.empty() && is_blank(line.back())) line.pop_back();
        if (!line.empty()) {
            std::u32string joined;
            for (const auto& chunk : line) joined += chunk;
            lines.push_back(std::move(joined));
        }
    }
    std::u32string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += U'\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

Text block_format(std::string_view text, std::size_t blocksize, std::string_view separator,
                  std::size_t width, std::string_view fill) {
    if (blocksize == 0) throw ValueError("blocksize must be at least 1");
    std::u32string chars = code_points(upper(text));
    if (!fill.empty() && chars.size() % blocksize != 0) {
        std::u32string fill_chars = code_points(fill);
        std::u32string front;
        for (std::size_t k = blocksize - chars.size() % blocksize; k > 0; --k) front += fill_chars;
        chars = front + chars;
    }
    std::u32string sep = code_points(separator);
    std::u32string joined;
    joined.reserve(chars.size() + chars.size() / blocksize * sep.size());
    for (std::size_t i = 0; i < chars.size(); i += blocksize) {
        if (i) joined += sep;
        joined.append(chars, i, blocksize);
    }
    return to_utf8(width ? wrap(joined, width) : joined);
}

}  // namespace zelvora::core
