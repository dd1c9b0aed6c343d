#include <gtest/gtest.h>

#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/datev/fields.hpp>

#include "expect_error.hpp"

namespace zelvora::datev {
namespace {

using test::expect_error;

TEST(PrepareText, Cases) {
    struct Case {
        std::string text;
        std::size_t length;
        std::string expected;
    };
    const Case cases[] = {
        {"  Müller &  Söhne\tGmbH ", 0, "M\x81ller & S\x94hne GmbH"},
        {"Preis 5 €", 0, "Preis 5 ?"},   // not in the code page
        {"Max  Mustermann", 4, "Max "},  // cut last: may end in a blank
        {"Max  Mustermann", 0, "Max Mustermann"},
        {"a\x1C"
         "b\x1E d",
         0, "a b d"},  // the KNE separators are white space
        {"", 0, ""},
        {" \t\n ", 5, ""},
        {"Hauptstraße", 0,
         "Hauptstra\xE1"
         "e"},
        {"x\u00A0\u2003\u3000y\u0085z", 0, "x y z"},
        {"Ω€✓", 0, "???"},  // one "?" per character, not per byte
        {"a\xFF"
         "b",
         0, "a?b"},                          // a stray byte is one unknown character
        {"\xED\xA0\x80", 0, "?"},            // a lone surrogate
        {std::string("a\0b", 3), 0, "a?b"},  // NUL is block fill
        {"äöü", 2, "\x84\x94"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_text(c.text, c.length), c.expected) << c.text;
}

TEST(Strip, UnicodeWhiteSpace) {
    EXPECT_EQ(strip("  AB \t"), "AB");
    EXPECT_EQ(strip("\u3000A B\u00A0"), "A B");
    EXPECT_EQ(strip("   "), "");
}

TEST(TextField, Cases) {
    EXPECT_EQ(text_field("\x1E", core::Text("  Miete   März "), 30), "\x1EMiete M\x84rz\x1C");
    EXPECT_EQ(text_field("\xBD", Integer(4711)),
              "\xBD"
              "4711\x1C");
    EXPECT_EQ(text_field("\xBD", core::Text()), "\xBD\x1C");
    EXPECT_EQ(text_field("\xBD", Value()), "");
    EXPECT_EQ(text_field("\xBD", Integer(-5)), "\xBD-5\x1C");
}

TEST(Field, Cases) {
    EXPECT_EQ(field("101", core::Text("2")),
              "t101\x1E"
              "2\x1Cy");
    EXPECT_EQ(field("102", Integer(10000)),
              "t102\x1E"
              "10000\x1Cy");
    EXPECT_EQ(field("203", core::Text()), "t203\x1E\x1Cy");
    EXPECT_EQ(field("203", Value()), "");
}

TEST(NumericField, RoundsTheExactProductHalfToEven) {
    struct Case {
        const char* tag;
        Value value;
        double factor;
        std::string expected;
    };
    const Case cases[] = {
        {"+", 19.99, 100, "+1999"},  // 1998.9999999999998 in double precision
        {"x", -1250.5, 100, "x125050"},
        {"x", 0.125, 100, "x12"},   // 12.5 to the even neighbour
        {"x", 1.005, 100, "x100"},  // the double lies just below 1.005
        {"x", 0.0, 100, "x0"},
        {"x", -0.004, 100, "x0"},
        {"n", 1.0836, 1000000, "n1083600"},
        {"x", core::Text("12.5"), 100, "x1250"},
        {"x", Integer(3), 100, "x300"},
        {"x", 1e20, 100, "x10000000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(numeric_field(c.tag, c.value, c.factor), c.expected);
    EXPECT_EQ(numeric_field("x", Value()), "");
    expect_error<core::ValueError>([] { numeric_field("x", core::Text("12,5")); },
                                   "could not convert string to float: '12,5'");
    // Too large once scaled: its digits would never fit into a data set.
    expect_error<core::ValueError>([] { numeric_field("x", 1e308); }, "invalid data set");
}

TEST(Padding, ZeroFilledAndBlankPadded) {
    EXPECT_EQ(zero_filled("1", 3), "001");
    EXPECT_EQ(zero_filled("2024", 2), "24");
    EXPECT_EQ(zero_filled("189", 4), "0189");
    EXPECT_EQ(blank_padded("", 4), "    ");
    EXPECT_EQ(blank_padded("ab", 4), "ab  ");
    EXPECT_EQ(blank_padded("PyZelVora 4.4.1.77", 16), "PyZelVora 4.4.1.");
    EXPECT_EQ(blank_padded("Müller", 9), "M\x81ller   ");
}

}  // namespace
}  // namespace zelvora::datev
