#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/code39.hpp>
#include <zelvora/pdf/writer.hpp>
#include <zelvora/pdf/zlib.hpp>

#include "pdf_tools.hpp"

namespace zelvora::pdf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace zelvora::pdf::testing;

constexpr double points_per_mm = 72.0 / 25.4;

// A filled-in mandate form as the mandate store lays it out.
constexpr std::string_view form_text = R"(
SEPA-Lastschriftmandat
======================

Gläubiger: Müller & Söhne GmbH (Köln) – 5 € Gebühr
Zahlungspflichtiger: Łukasz Wróbel

Berlin, 27.12.2026
__________________
Ort, Datum

Unterschrift
=== ===
Ende des Formulars

)";

// The drawing operators of every page, decompressed by qpdf.
std::string page_operators(const std::string& path) {
    const TempDir tmp;
    const std::string qdf = tmp.file("qdf.pdf");
    run("qpdf --qdf --object-streams=disable '" + path + "' '" + qdf + "'");
    return read_bytes(qdf);
}

struct Rect {
    double x, y, w, h;
};

std::vector<Rect> filled_rects(const std::string& operators) {
    static const std::regex re(R"(([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re f)");
    std::vector<Rect> rects;
    for (std::sregex_iterator it(operators.begin(), operators.end(), re), end; it != end; ++it)
        rects.push_back(
            {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return rects;
}

TEST(FPDF, MandateFormPassesTheToolsChecks) {
    const TempDir tmp;
    const std::string path = tmp.file("form.pdf");
    FPDF pdf;
    const auto lines = pdf.append_text(form_text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "SEPA-Lastschriftmandat");
    EXPECT_EQ(lines[1], "======================") << "underlines stay in the returned lines";
    EXPECT_EQ(lines.back(), "Ende des Formulars");
    pdf.code39("m000001", 20, pdf.y() + 20, 1.5, 12.0, true);
    pdf.set_title(lines.front());
    pdf.set_subject("M000001");
    pdf.set_author("Müller & Söhne GmbH (Köln)");
    pdf.set_creator("PyZelvora 4.4.1");
    pdf.output(path);

    EXPECT_TRUE(qpdf_check(path));
    EXPECT_EQ(pdfinfo(path, "Producer"), "PyFPDF 1.7.2");
    EXPECT_EQ(pdfinfo(path, "Title"), "SEPA-Lastschriftmandat");
    EXPECT_EQ(pdfinfo(path, "Subject"), "M000001");
    EXPECT_EQ(pdfinfo(path, "Author"), "Müller & Söhne GmbH (Köln)");
    EXPECT_EQ(pdfinfo(path, "Creator"), "PyZelvora 4.4.1");
    EXPECT_EQ(pdfinfo(path, "Page size"), "595.28 x 841.89 pts (A4)");
    EXPECT_EQ(pdfinfo(path, "Pages"), "1") << "a heading on the first line adds no page";

    const std::string text = pdftotext(path);
    for (const char* line :
         {"SEPA-Lastschriftmandat", "Gläubiger: Müller & Söhne GmbH (Köln) – 5 € Gebühr",
          "Zahlungspflichtiger: ?ukasz Wróbel", "Berlin, 27.12.2026", "Ort, Datum",
          "=== ===", "Ende des Formulars"})
        EXPECT_THAT(text, HasSubstr(line));
    EXPECT_THAT(text, Not(HasSubstr("___"))) << "the rule line writes no text";
    EXPECT_THAT(text, Not(HasSubstr("=====")));

    const std::string fonts = run("pdffonts '" + path + "'").output;
    for (const char* font : {"Helvetica ", "Helvetica-Bold", "Courier-Oblique"})
        EXPECT_THAT(fonts, HasSubstr(font));
    EXPECT_THAT(fonts, HasSubstr("WinAnsi"));
}

// The filled-in English form of the CORE scheme with one-line values: 38
// printed lines ending 205 mm below the top edge, the bar code 20 mm below.
TEST(FPDF, EnglishMandateFormLandsWhereTheStoreExpectsIt) {
    const TempDir tmp;
    const std::string path = tmp.file("form.pdf");
    FPDF pdf;
    const auto lines = pdf.append_text(read_bytes(fixture("mandate_form_en.txt")));
    EXPECT_EQ(lines.size(), 39u);
    EXPECT_DOUBLE_EQ(pdf.y(), 205);
    pdf.code39("M000001", 20, pdf.y() + 20, 1.5, 12.0, true);
    pdf.output(path);
    ASSERT_TRUE(qpdf_check(path));
    EXPECT_EQ(pdfinfo(path, "Pages"), "1");
    const std::string operators = page_operators(path);
    const auto rects = filled_rects(operators);
    ASSERT_EQ(rects.size(), 50u) << "*M000001N*";
    for (const Rect& r : rects) {
        EXPECT_NEAR(297 - r.y / points_per_mm, 225, 0.01);
        EXPECT_NEAR(297 - (r.y + r.h) / points_per_mm, 237, 0.01);
    }
    // The signature rule: the caption's top edge at 200 mm, across 170 mm.
    const double rule = (297 - 200) * points_per_mm;
    char expected[64];
    std::snprintf(expected, sizeof expected, "56.69 %.2f m 538.59 %.2f l S", rule, rule);
    EXPECT_THAT(operators, HasSubstr(expected));
}

// Word boxes of pdftotext -bbox: the font sizes and widths that a viewer
// computes from its own metrics of the core fonts.
struct Word {
    double x_min, y_min, x_max, y_max;
    std::string text;
};

std::vector<Word> words(const std::string& path) {
    static const std::regex re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    const std::string out = pdftotext(path, "-bbox");
    std::vector<Word> result;
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
        result.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                          std::stod((*it)[4]), (*it)[5]});
    return result;
}

TEST(FPDF, HeadingsRulesAndCaptionsGetTheirFontsAndPages) {
    struct Case {
        double size;
        double heading;
        double caption;
    };
    for (const Case c : {Case{12, 16, 9}, Case{10, 13, 8}}) {
        const TempDir tmp;
        const std::string path = tmp.file("layout.pdf");
        FPDF pdf;
        pdf.append_text("Body\nFirst\n=====\nText\nEntry\n_____\nCaption\nAfter\nSecond\n=====\nX",
                        "Helvetica", c.size);
        pdf.output(path);
        ASSERT_TRUE(qpdf_check(path));
        EXPECT_EQ(pdfinfo(path, "Pages"), "3") << "each later heading starts a page";
        std::map<std::string, double> height;
        for (const Word& w : words(path)) height[w.text] = w.y_max - w.y_min;
        // Box heights are proportional to the font size.
        const double unit = height["Body"] / c.size;
        EXPECT_NEAR(height["First"] / unit, c.heading, 0.01) << c.size;
        EXPECT_NEAR(height["Second"] / unit, c.heading, 0.01);
        EXPECT_NEAR(height["Caption"] / unit, c.caption, 0.01);
        EXPECT_NEAR(height["After"] / unit, c.size, 0.01);
        EXPECT_THAT(pdftotext(path, "-f 2 -l 2 -layout"), HasSubstr("First"));
        EXPECT_THAT(pdftotext(path, "-f 3 -l 3 -layout"), HasSubstr("Second"));
    }
}

TEST(FPDF, AppendTextLineHandling) {
    FPDF pdf;
    EXPECT_TRUE(pdf.append_text(" \n\t \r\n").empty());
    EXPECT_EQ(pdf.page_no(), 1) << "an empty text still adds its page";
    EXPECT_DOUBLE_EQ(pdf.y(), 15);

    const auto lines = pdf.append_text(
        "\n\na\r\n\rb\x0b"
        "c\xe2\x80\xa8"
        "d\n\n");
    EXPECT_EQ(pdf.page_no(), 2) << "a second text starts on a new page";
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "c", "d"}));
    EXPECT_DOUBLE_EQ(pdf.y(), 15 + 5 * 5) << "one cell per line, empty ones included";

    FPDF last_rule;
    EXPECT_EQ(last_rule.append_text("Entry\n____").size(), 2u);
    EXPECT_DOUBLE_EQ(last_rule.y(), 15 + 5) << "a final rule writes nothing";
}

TEST(FPDF, StringWidthsMatchTheViewersMetrics) {
    const TempDir tmp;
    const std::string path = tmp.file("widths.pdf");
    FPDF pdf;
    pdf.add_page();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Helvetica", ""}, {"Helvetica", "B"}, {"helvetica", "I"},
        {"Arial", "BI"},   {"Courier", ""},    {"Courier", "B"},
    };
    const std::string sample = "WAVEgrüßt€%";
    std::vector<double> expected;
    for (const auto& [family, style] : cases) {
        pdf.set_font(family, style, 20);
        expected.push_back(pdf.get_string_width(sample) * points_per_mm);
        pdf.cell(0, 10, sample, "", 1);
    }
    pdf.output(path);
    const auto found = words(path);
    ASSERT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(found[i].x_max - found[i].x_min, expected[i], 0.02)
            << cases[i].first << " " << cases[i].second;
}

TEST(FPDF, RefusesUnknownFonts) {
    FPDF pdf;
    EXPECT_THROW(pdf.set_font("Times"), core::RuntimeError);
    EXPECT_THROW(pdf.set_font("Helvetica", "U"), core::RuntimeError);
    pdf.add_page();
    EXPECT_THROW(pdf.cell(0, 5, "no font yet"), core::RuntimeError);
}

TEST(FPDF, CellBordersAndPageBreaks) {
    const TempDir tmp;
    const std::string path = tmp.file("cells.pdf");
    FPDF pdf;
    pdf.set_margins(20, 15, 20);
    pdf.set_auto_page_break(true, 10);
    pdf.add_page();
    pdf.set_font("Courier", "", 10);
    for (int i = 0; i < 60; ++i) pdf.cell(0, 5, "line " + std::to_string(i), i == 0 ? "T" : "", 1);
    EXPECT_EQ(pdf.page_no(), 2) << "54 lines of 5 mm fit between 15 and 287 mm";
    EXPECT_DOUBLE_EQ(pdf.y(), 15 + 6 * 5);
    pdf.output(path);
    ASSERT_TRUE(qpdf_check(path));
    EXPECT_THAT(pdftotext(path, "-f 2 -l 2 -layout"), HasSubstr("line 54"));
    // The top edge of the first cell: across the whole width between the margins.
    EXPECT_THAT(page_operators(path), HasSubstr("56.69 799.37 m 538.59 799.37 l S"));
}

TEST(FPDF, Code39DrawsTheSymbolsWithTheirCheckCharacter) {
    EXPECT_EQ(code39_with_check("m000001"), "*M000001N*");
    EXPECT_EQ(code39_with_check(""), "*0*");
    EXPECT_EQ(code39_with_check("a-1 $/+%."), "*A-1 $/+%.Q*");
    EXPECT_EQ(code39_with_check("straße"), "*STRASSEZ*") << "upper-cased as the host does it";
    for (const char* bad : {"*AB*", "é", "A:B"})
        EXPECT_THROW(code39_with_check(bad), core::ValueError) << bad;

    for (const auto& symbol : CODE39_BARCODES) {
        EXPECT_EQ(symbol.pattern.size(), 9u) << symbol.character;
        EXPECT_EQ(std::count(symbol.pattern.begin(), symbol.pattern.end(), 'w'), 3)
            << symbol.character;
    }

    struct Case {
        std::string text;
        bool iso;
        std::size_t bars;
        double length;  // from x to the right edge of the last bar
    };
    for (const Case& c : {Case{"m000001", true, 50, 79.5}, Case{"", true, 15, 23.5},
                          Case{"", false, 0, 0}, Case{"*AB*", false, 20, 31.5}}) {
        const TempDir tmp;
        const std::string path = tmp.file("code39.pdf");
        FPDF pdf;
        pdf.add_page();
        const double x = pdf.x();
        const double y = pdf.y();
        pdf.code39(c.text, 20, 100, 1.5, 12.0, c.iso);
        EXPECT_EQ(pdf.x(), x) << "the position does not move";
        EXPECT_EQ(pdf.y(), y);
        pdf.output(path);
        ASSERT_TRUE(qpdf_check(path));
        const auto rects = filled_rects(page_operators(path));
        ASSERT_EQ(rects.size(), c.bars) << c.text;
        if (rects.empty()) continue;
        const double right = rects.back().x + rects.back().w;
        EXPECT_NEAR(rects.front().x / points_per_mm, 20, 0.01);
        EXPECT_NEAR(right / points_per_mm - 20, c.length, 0.01) << c.text;
        for (const Rect& r : rects) {
            EXPECT_NEAR(r.h / points_per_mm, -12, 0.01);
            EXPECT_NEAR(r.y, (297 - 100) * points_per_mm, 0.01);
            EXPECT_TRUE(std::abs(r.w / points_per_mm - 1.5) < 0.01 ||
                        std::abs(r.w / points_per_mm - 0.5) < 0.01);
        }
    }
}

TEST(FPDF, Code39FailsOnCharactersWithoutPattern) {
    FPDF pdf;
    pdf.add_page();
    EXPECT_THROW(pdf.code39("AB!", 20, 100, 1.5, 5, true), core::ValueError);
    // Without iso the key error names the upper-cased character.
    for (const auto& [text, key] : {std::pair{"AB!", "'!'"},
                                    {"xé", "'É'"},
                                    {"a\xff"
                                     "b",
                                     "'\\xff'"}}) {
        try {
            pdf.code39(text, 20, 100);
            ADD_FAILURE() << "no error for " << text;
        } catch (const core::KeyError& e) {
            EXPECT_STREQ(e.what(), key) << text;
        }
    }
    // The bars before the failing character stay: A and B of "AB!", and
    // the x of "xé" and the a of "a\xffb"; the iso call drew nothing.
    const TempDir tmp;
    pdf.output(tmp.file("partial.pdf"));
    ASSERT_TRUE(qpdf_check(tmp.file("partial.pdf")));
    EXPECT_EQ(filled_rects(page_operators(tmp.file("partial.pdf"))).size(), 4 * 5u);
}

// One page of an EBICS initialisation letter as the EBICS user writes it:
// 2048-bit key in hex blocks, signature block of three rules with blanks.
std::vector<std::string> letter_page(const std::string& heading, bool signature) {
    std::vector<std::string> lines = {heading, std::string(heading.size(), '='), ""};
    for (const char* label :
         {"Date        2026-12-27", "Time        13:05:00", "Recipient   Bank (Köln)",
          "User ID     USER0001", "Partner ID  PARTNER1"})
        lines.emplace_back(label);
    const std::string caption = "Public key for the electronic signature (A006)";
    for (const std::string& line :
         {std::string(), std::string(), caption, std::string(caption.size(), '-'), std::string(),
          std::string("Exponent (24 bit)"), std::string(), std::string("01  00  01"), std::string(),
          std::string("Modulus (2048 bit)"), std::string()})
        lines.push_back(line);
    std::string hex_line;
    for (int k = 0; k < 16; ++k) hex_line += (k > 0 ? "  " : "") + std::string("A7");
    for (int k = 0; k < 16 + 3; ++k)
        lines.push_back(k == 16 ? "" : k == 17 ? "Hash (SHA-256)" : hex_line);
    lines.insert(lines.end(),
                 {"", hex_line, hex_line, "", "", "I hereby confirm the above key.", "", ""});
    if (signature) {
        const std::string rule(23, '_');
        lines.insert(lines.end(),
                     {"", rule + "  " + rule + "  " + rule,
                      "City/Date                Name/Company             Signature", ""});
    }
    return lines;
}

// A PNG of one bit per pixel, white with a black band: a scanned page as the
// mandate store converts it.
std::string bilevel_png(std::uint32_t width, std::uint32_t height) {
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body +
               be32(static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    const std::size_t row_bytes = (width + 7) / 8;
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows += '\0';
        rows += std::string(row_bytes, y > height / 2 && y < height / 2 + 40 ? '\0' : '\xFF');
    }
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(width) + be32(height) + std::string("\x01\0\0\0\0", 5)) +
           chunk("IDAT", deflate_bytes(rows)) + chunk("IEND", "");
}

TEST(FPDF, DocumentsOfTheCallersPassTheToolsChecks) {
    struct Case {
        std::string name;
        std::function<void(FPDF&)> build;
        std::string pages;
        std::vector<std::string> fonts;
        std::vector<std::string> page_texts;  // a text that each page shows, in order
    };
    const Case cases[] = {
        {"initialisation letters",
         [](FPDF& pdf) {
             const std::vector<std::string> pages[] = {
                 letter_page("EBICS initialisation letter (INI)", true),
                 letter_page("EBICS initialisation letter (HIA) - Page 1/2", false),
                 letter_page("EBICS initialisation letter (HIA) - Page 2/2", true)};
             std::size_t longest = 0;
             std::string text;
             for (const auto& page : pages) {
                 longest = std::max(longest, page.size());
                 for (const auto& line : page) text += line + "\n";
             }
             pdf.append_text(text, "Courier", 10, "I", 260.0 / static_cast<double>(longest - 1));
             pdf.set_title("EBICS initialisation letter");
         },
         "3",
         {"Courier-Bold", "Courier-Oblique"},
         {"(INI)", "(HIA) - Page 1/2", "(HIA) - Page 2/2"}},
        {"mandate form",
         [](FPDF& pdf) {
             pdf.append_text(form_text);
             pdf.code39("M000001", 20, pdf.y() + 20, 1.5, 12.0, true);
             pdf.set_sepa_info({{"mref", "M000001"}, {"signed", nullptr}});
         },
         "1",
         {"Helvetica", "Helvetica-Bold", "Courier-Oblique"},
         {"SEPA-Lastschriftmandat"}},
        {"signed scan",
         [](FPDF& pdf) {
             pdf.set_margins(0, 0, 0);
             pdf.add_page();
             pdf.image("document.png", 0, 0, 210.0, 210.0 * 2339 / 1654, "png", "",
                       bilevel_png(1654, 2339));
             pdf.set_sepa_info({{"mref", "M000001"}, {"signed", "2026-12-27"}});
         },
         "1",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir tmp;
        const std::string path = tmp.file("doc.pdf");
        FPDF pdf;
        c.build(pdf);
        pdf.output(path);
        EXPECT_TRUE(qpdf_check(path));
        EXPECT_EQ(pdfinfo(path, "Pages"), c.pages);
        const std::string fonts = run("pdffonts '" + path + "'").output;
        for (const std::string& font : c.fonts) EXPECT_THAT(fonts, HasSubstr(font));
        if (c.name == "signed scan") {
            EXPECT_THAT(run("pdfimages -list '" + path + "'").output,
                        ::testing::ContainsRegex("image +1654 +2339 +gray +1 +1 "));
        }
        for (std::size_t page = 1; page <= c.page_texts.size(); ++page) {
            const std::string number = std::to_string(page);
            EXPECT_THAT(pdftotext(path, "-f " + number + " -l " + number + " -layout"),
                        HasSubstr(c.page_texts[page - 1]));
        }
    }
}

TEST(FPDF, InformationTextsOutsideLatin1) {
    const TempDir tmp;
    const std::string path = tmp.file("info.pdf");
    FPDF pdf;
    pdf.set_title("Zażółć (gęślą) jaźń \\ 😀");
    pdf.set_subject("Grüße (x)");
    pdf.output(path);
    ASSERT_TRUE(qpdf_check(path));
    EXPECT_EQ(pdfinfo(path, "Title"), "Zażółć (gęślą) jaźń \\ 😀");
    EXPECT_EQ(pdfinfo(path, "Subject"), "Grüße (x)");
    EXPECT_EQ(pdfinfo(path, "Pages"), "1") << "an empty document gets one page";
}

TEST(FPDF, OutputToMemoryAndFile) {
    const TempDir tmp;
    FPDF pdf;
    pdf.append_text("Hello");
    const std::string bytes = pdf.output();
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_EQ(pdf.output(), bytes) << "the document is finished once";
    pdf.output(tmp.file("out.pdf"));
    EXPECT_EQ(read_bytes(tmp.file("out.pdf")), bytes);
    EXPECT_THROW(pdf.add_page(), core::RuntimeError);
    EXPECT_THROW(pdf.output(tmp.file("missing/out.pdf")), core::IOError);
    EXPECT_EQ(bytes.find("%%SEPA"), std::string::npos) << "no record, no data line";
}

}  // namespace
}  // namespace zelvora::pdf
