#include <zelvora/core/text.hpp>

#include <gtest/gtest.h>

#include <string>

#include "host_python.hpp"

namespace zelvora::core {
namespace {

// Lines of "<character> <its str.upper()>" from the host, for every character
// that upper-casing changes.
std::vector<std::string> host_upper_table() {
    return test::run_python_lines(
        "import sys\n"
        "for c in range(0x110000):\n"
        "    if 0xD800 <= c < 0xE000: continue\n"
        "    u = chr(c).upper()\n"
        "    if u != chr(c): sys.stdout.buffer.write((chr(c) + ' ' + u + '\\n').encode())\n");
}

TEST(Upper, AgreesWithTheHost) {
    auto table = host_upper_table();
    ASSERT_GT(table.size(), 1000u);
    for (const auto& line : table) {
        auto blank = line.find(' ');
        EXPECT_EQ(upper(std::string_view(line).substr(0, blank)), line.substr(blank + 1)) << line;
    }
    EXPECT_EQ(upper("de89\xff x\xc3\x9f"), "DE89\xff XSS");  // stray bytes are kept
}

TEST(Upper, CodeGivesTheSameAsUpper) {
    // The short ASCII form upper-cases in place; the rest takes the full rule.
    const std::string long_ascii(41, 'x');
    for (std::string_view text :
         {std::string_view(""), std::string_view("de89 370x"), std::string_view("`az{AZ@[\x7f~"),
          std::string_view("\xc4\xb1t60"),
          std::string_view("stra\xc3\x9f"
                           "e"),
          std::string_view(long_ascii), std::string_view(long_ascii).substr(1),
          std::string_view("de\xff")}) {
        EXPECT_EQ(UpperCode(text).view(), upper(text)) << text;
    }
}

TEST(Space, AgreesWithTheHost) {
    auto lines = test::run_python_lines(
        "print(' '.join(str(c) for c in range(0x110000) if chr(c).isspace()))");
    ASSERT_EQ(lines.size(), 1u);
    std::string actual;
    for (char32_t c = 0; c < 0x110000; ++c)
        if (is_space(c)) actual += (actual.empty() ? "" : " ") + std::to_string(c);
    EXPECT_EQ(actual, lines[0]);
}

TEST(CharacterSlices, CountByCodePoints) {
    EXPECT_EQ(char_count("BANK\xc3\x84\xc3\x96XX"), 8u);
    EXPECT_EQ(char_slice("BANK\xc3\x84\xc3\x96XX", 4, 2), "\xc3\x84\xc3\x96");
    EXPECT_EQ(char_slice("BANKD", 4, 2), "D");
    EXPECT_EQ(char_slice("BAN", 4, 2), "");
}

}  // namespace
}  // namespace zelvora::core
