#include <zelvora/core/repr.hpp>

#include <cstdio>

#include <utf8proc.h>

namespace zelvora::core {

namespace {

// The quote the host picks: single, unless only single quotes occur.
char quote_for(std::string_view s) {
    bool single = s.find('\'') != std::string_view::npos;
    bool dbl = s.find('"') != std::string_view::npos;
    return single && !dbl ? '"' : '\'';
}

void append_escape(Text& out, const char* format, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// One ASCII character as repr writes it inside quote.
void append_ascii(Text& out, unsigned char c, char quote) {
    switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    if (c == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += quote;
    } else if (c < 0x20 || c >= 0x7F) {
        append_escape(out, "\\x%02x", c);
    } else {
        out += static_cast<char>(c);
    }
}

// The host's str.isprintable() for one character outside ASCII: everything
// but controls, format characters, surrogates, private use, unassigned code
// points and separators.
bool is_printable(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

}  // namespace

Text repr(std::string_view text) {
    char quote = quote_for(text);
    Text out;
    out.reserve(text.size() + 2);
    out += quote;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto n = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (c < 0x80) {
            append_ascii(out, c, quote);
            ++i;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
        if (len <= 0) {  // not UTF-8: show the octet
            append_escape(out, "\\x%02x", c);
            ++i;
            continue;
        }
        if (is_printable(cp))
            out.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(len)));
        else if (cp <= 0xFF)
            append_escape(out, "\\x%02x", static_cast<unsigned>(cp));
        else if (cp <= 0xFFFF)
            append_escape(out, "\\u%04x", static_cast<unsigned>(cp));
        else
            append_escape(out, "\\U%08x", static_cast<unsigned>(cp));
        i += len;
    }
    out += quote;
    return out;
}

Text repr_bytes(std::string_view bytes) {
    char quote = quote_for(bytes);
    Text out;
    out.reserve(bytes.size() + 3);
    out += 'b';
    out += quote;
    for (char c : bytes) append_ascii(out, static_cast<unsigned char>(c), quote);
    out += quote;
    return out;
}

}  // namespace zelvora::core
