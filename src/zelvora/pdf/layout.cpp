// The plain-text page layout and the bar codes of the writer.
#include <cmath>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/pdf/code39.hpp>
#include <zelvora/pdf/encoding.hpp>
#include <zelvora/pdf/writer.hpp>

namespace zelvora::pdf {

namespace {

// White space as the host's text strip() sees it.
bool is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Line boundaries as the host's splitlines() knows them; "\r\n" is one.
bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D ||
           cp == 0x1E || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::string_view strip(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        char32_t cp = 0;
        const bool valid = core::next_code_point(text, i, cp);
        if (valid && is_space(cp)) continue;
        if (!any) begin = at;
        any = true;
        end = i;
    }
    return any ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        char32_t cp = 0;
        if (!core::next_code_point(text, i, cp) || !is_line_break(cp)) continue;
        lines.emplace_back(text.substr(line_start, at - line_start));
        if (cp == '\r' && i < text.size() && text[i] == '\n') ++i;
        line_start = i;
    }
    if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::string> FPDF::append_text(std::string_view text, std::string_view font,
                                           double size, std::string_view style,
                                           double line_height) {
    const std::vector<std::string> lines = split_lines(strip(text));
    set_margins(20, 15, 20);
    set_auto_page_break(true, 10);
    add_page();
    set_font(font, style, size);
    // Whole points, halves away from zero: 16 and 9 for 12, 13 and 8 for 10.
    const double size_large = std::round(size * 1.333);
    const double size_small = std::round(size / 1.333);

    bool reset = false;
    std::string_view border;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (reset) {
            reset = false;
            border = {};
            if (starts_with(line, "===")) {
                line = {};
            } else if (starts_with(line, "___")) {
                // The signature rule: the caption below gets a top edge.
                border = "T";
                set_font(font, style, size_small);
                continue;
            }
            set_font(font, style, size);
        }
        const std::string_view next_line =
            i + 1 < lines.size() ? std::string_view(lines[i + 1]) : std::string_view();
        if (!next_line.empty() && next_line.find(' ') == std::string_view::npos) {
            if (starts_with(next_line, "===")) {
                if (i > 0) add_page();
                set_font(font, "B", size_large);
                reset = true;
            } else if (starts_with(next_line, "___")) {
                set_font("Courier", "I", size);
                reset = true;
            }
        }
        cell(0, line_height, line, border, 1);
        if (!border.empty()) reset = true;
    }
    return lines;
}

void FPDF::code39(std::string_view txt, double x, double y, double w, double h, bool iso) {
    const double narrow = w / 3.0;
    set_fill_color(0);
    // Upper-cased as the host does it, so a missing pattern names "É" for "é".
    const std::string text = iso ? code39_with_check(txt) : core::upper(txt);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        char32_t cp = 0;
        core::next_code_point(text, i, cp);
        const std::string_view pattern =
            i - at == 1 ? code39_pattern(text[at]) : std::string_view();
        // The message is the key's repr, as the host's KeyError shows it.
        if (pattern.empty()) throw core::KeyError(core::repr(text.substr(at, i - at)));
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            const double width = pattern[k] == 'w' ? w : narrow;
            if (k % 2 == 0) rect(x, y, width, h, "F");
            x += width;
        }
        x += narrow;
    }
}

}  // namespace zelvora::pdf
