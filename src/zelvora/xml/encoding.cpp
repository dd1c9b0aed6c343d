#include <iconv.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/xml/encoding.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

namespace {

constexpr std::size_t search_limit = 1024;

bool is_quote(char c) { return c == '"' || c == '\''; }

// The first 1024 characters of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, i);
}

// Leftmost match of <\?xml.+?encoding=["']([^"']+)["'].*?\?> ("." not
// matching a line feed): the name.
std::optional<std::string_view> declared_name(std::string_view s) {
    for (auto p = s.find("<?xml"); p != std::string_view::npos; p = s.find("<?xml", p + 1)) {
        for (std::size_t q = p + 6; q <= s.size(); ++q) {
            if (s[q - 1] == '\n') break;
            if (s.substr(q, 9) != "encoding=" || q + 9 >= s.size() || !is_quote(s[q + 9])) continue;
            std::size_t begin = q + 10;
            std::size_t end = s.find_first_of("\"'", begin);
            if (end == std::string_view::npos || end == begin) continue;
            auto close = s.find("?>", end + 1);
            auto line_feed = s.find('\n', end + 1);
            if (close != std::string_view::npos &&
                (line_feed == std::string_view::npos || close < line_feed))
                return s.substr(begin, end - begin);
        }
    }
    return std::nullopt;
}

// Python codec names (normalised: lower case, "-" and " " as "_") that
// iconv spells differently.
struct CodecAlias {
    std::string_view python;
    std::string_view iconv;
};
constexpr CodecAlias codec_aliases[] = {
    {"utf_8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"u8", "UTF-8"},
    {"utf", "UTF-8"},
    {"latin_1", "ISO-8859-1"},
    {"latin1", "ISO-8859-1"},
    {"latin", "ISO-8859-1"},
    {"l1", "ISO-8859-1"},
    {"iso_8859_1", "ISO-8859-1"},
    {"iso8859_1", "ISO-8859-1"},
    {"8859", "ISO-8859-1"},
    {"cp819", "ISO-8859-1"},
    {"latin_9", "ISO-8859-15"},
    {"latin9", "ISO-8859-15"},
    {"iso8859_15", "ISO-8859-15"},
    {"iso_8859_15", "ISO-8859-15"},
    {"ascii", "ASCII"},
    {"us_ascii", "ASCII"},
    {"646", "ASCII"},
    {"cp1252", "CP1252"},
    {"windows_1252", "CP1252"},
    {"cp850", "CP850"},
    {"utf_16_le", "UTF-16LE"},
    {"utf_16le", "UTF-16LE"},
    {"utf_16_be", "UTF-16BE"},
    {"utf_16be", "UTF-16BE"},
    {"utf_32_le", "UTF-32LE"},
    {"utf_32_be", "UTF-32BE"},
};

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

core::Text describe_character(char32_t cp) {
    char buf[32];
    if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

core::Text get_xml_encoding(std::string_view xml, Input input) {
    std::string_view region = input == Input::text
                                  ? first_characters(xml, search_limit)
                                  : xml.substr(0, std::min(xml.size(), search_limit));
    auto name = declared_name(region);
    if (!name) return "utf-8";
    core::Text result;
    if (input == Input::text) {
        result = core::lower(detail::strip_whitespace(*name));
    } else {
        std::string_view n = *name;
        constexpr std::string_view ascii_space = " \t\n\r\x0b\x0c";
        auto first = n.find_first_not_of(ascii_space);
        n = first == std::string_view::npos
                ? std::string_view()
                : n.substr(first, n.find_last_not_of(ascii_space) - first + 1);
        core::require_ascii_bytes(n);
        for (char c : n) {
            result += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
    return result.empty() ? "utf-8" : result;
}

core::Bytes encode_text(std::string_view text, std::string_view encoding) {
    core::Text normal;
    for (char c : detail::strip_whitespace(encoding)) {
        char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        normal += l == '-' || l == ' ' ? '_' : l;
    }
    core::Text target(encoding);
    bool bom16 = normal == "utf_16" || normal == "utf16";
    bool bom32 = normal == "utf_32" || normal == "utf32";
    if (bom16) target = "UTF-16LE";
    if (bom32) target = "UTF-32LE";
    for (const auto& alias : codec_aliases)
        if (alias.python == normal) target = core::Text(alias.iconv);
    if (target == "UTF-8") return core::Bytes(text);
    // iconv reads "//TRANSLIT" and "//IGNORE" after a name as orders to
    // change or drop characters; no codec name of the host has a slash.
    iconv_t raw = target.find('/') == core::Text::npos ? iconv_open(target.c_str(), "UTF-8")
                                                       : reinterpret_cast<iconv_t>(-1);
    if (raw == reinterpret_cast<iconv_t>(-1))
        throw core::LookupError("unknown encoding: " + core::Text(encoding));
    std::unique_ptr<void, IconvCloser> cd(raw);

    core::Bytes out;
    if (bom16) out = "\xff\xfe";
    if (bom32) out = core::Bytes("\xff\xfe\x00\x00", 4);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[4096];
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t rc = iconv(raw, &in, &in_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        std::size_t offset = static_cast<std::size_t>(in - text.data());
        std::size_t position = 0;
        for (std::size_t i = 0; i < offset; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
        utf8proc_int32_t cp = 0;
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(in),
                         static_cast<utf8proc_ssize_t>(in_left), &cp);
        throw core::UnicodeError("'" + core::Text(encoding) + "' codec can't encode character '" +
                                 describe_character(static_cast<char32_t>(cp)) + "' in position " +
                                 std::to_string(position));
    }
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    iconv(raw, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return out;
}

}  // namespace zelvora::xml
