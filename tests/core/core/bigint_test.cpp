#include <zelvora/core/bigint.hpp>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "expect_error.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <zelvora/core/error.hpp>

#include "host_python.hpp"

namespace zelvora::core {

void PrintTo(const BigInt& n, std::ostream* os) { *os << n.to_string(); }

namespace {

using test::run_python_lines;

TEST(BigInt, DigitsInEveryBaseAgreeWithTheHost) {
    // 2**521 - 1 and its negative, written by the host in each base.
    const std::vector<int> bases = {2, 3, 7, 8, 10, 16, 36};
    std::string script =
        "n = 2**521 - 1\n"
        "def digits(n, b):\n"
        "    s = ''\n"
        "    while n:\n"
        "        n, r = divmod(n, b)\n"
        "        s = '0123456789abcdefghijklmnopqrstuvwxyz'[r] + s\n"
        "    return s\n"
        "for b in (2, 3, 7, 8, 10, 16, 36):\n"
        "    print(digits(n, b))\n";
    auto expected_digits = run_python_lines(script);
    ASSERT_EQ(expected_digits.size(), bases.size());
    BigInt n = BigInt::from_string(std::string(521, '1'), 2);
    for (std::size_t i = 0; i < bases.size(); ++i) {
        int base = bases[i];
        const std::string& expected = expected_digits[i];
        EXPECT_EQ(n.to_string(base), expected) << base;
        EXPECT_EQ(BigInt::from_string(expected, base), n) << base;
        BigInt negative = BigInt::from_string("-" + expected, base);
        EXPECT_TRUE(negative.is_negative());
        EXPECT_EQ(negative.to_string(base), "-" + expected);
        EXPECT_LT(negative, n);
    }
}

TEST(BigInt, MachineIntegers) {
    const std::int64_t values[] = {0,
                                   1,
                                   -1,
                                   255,
                                   1 << 20,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (auto v : values) {
        BigInt n(v);
        EXPECT_EQ(n.to_string(), std::to_string(v));
        EXPECT_TRUE(n.fits_int64());
        EXPECT_EQ(n.to_int64(), v);
        EXPECT_EQ(n.is_zero(), v == 0);
        EXPECT_EQ(n.is_negative(), v < 0);
    }
    for (const char* big :
         {"9223372036854775808", "-9223372036854775809", "18446744073709551616"}) {
        auto n = BigInt::from_string(big);
        EXPECT_FALSE(n.fits_int64()) << big;
        EXPECT_THROW(n.to_int64(), ValueError) << big;
    }
    EXPECT_EQ(BigInt::from_string("-0"), BigInt(0));
    EXPECT_FALSE(BigInt::from_string("-0").is_negative());
}

TEST(BigInt, CopiesAreIndependent) {
    BigInt a(5);
    BigInt b(a);
    BigInt c;
    c = a;
    ASSERT_EQ(BN_add_word(a.get(), 1), 1);
    EXPECT_EQ(a, BigInt(6));
    EXPECT_EQ(b, BigInt(5));
    EXPECT_EQ(c, BigInt(5));
    BigInt moved(std::move(a));
    a = b;  // a moved-from value can be assigned again
    EXPECT_EQ(a, BigInt(5));
    EXPECT_EQ(moved, BigInt(6));
}

TEST(BigInt, BytesAreTheMagnitude) {
    EXPECT_EQ(BigInt(0).to_bytes(), "");
    EXPECT_EQ(BigInt(-258).to_bytes(), "\x01\x02");
    EXPECT_EQ(BigInt::from_bytes(std::string("\x00\x00\x01\x02", 4)), BigInt(258));
    EXPECT_EQ(BigInt::from_bytes(""), BigInt(0));
}

TEST(ParseInt, WhatTheHostsIntAdmits) {
    struct Case {
        std::string text;
        int base;
        std::int64_t value;
    };
    const Case cases[] = {
        {"42", 10, 42},
        {" 42\n", 10, 42},
        {"+42", 10, 42},
        {"-42", 10, -42},
        {"007", 10, 7},
        {"0x1f", 16, 31},
        {"-0X1F", 16, -31},
        {"1f", 16, 31},
        {"0o17", 8, 15},
        {"0b101", 2, 5},
        {"0b1", 16, 177},  // b is a hex digit
        {"zz", 36, 1295},
        {"\v\f1\xc2\xa0", 10, 1},
        {"\xe2\x80\x83"
         "1\xc2\x85",
         10, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_int64(c.text, c.base), c.value) << c.text;
        EXPECT_EQ(parse_int(c.text, c.base), BigInt(c.value)) << c.text;
    }
    // int() takes U+001C to U+001F, which str.strip() removes, for no white space.
    const std::string invalid[] = {"",
                                   " ",
                                   "1 2",
                                   "0x",
                                   "- 1",
                                   "1.0",
                                   "1e3",
                                   "١",
                                   "12a",
                                   "0x1g",
                                   "\x1c"
                                   "1",
                                   "1\x1f"};
    for (const auto& text : invalid) {
        int base = text.starts_with("0x") ? 16 : 10;
        try {
            parse_int64(text, base);
            ADD_FAILURE() << text;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("invalid literal for int() with base ", 0), 0u);
        }
        EXPECT_THROW(parse_int(text, base), ValueError) << text;
    }
    EXPECT_EQ(parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(parse_int64("9223372036854775808"), ValueError);
    EXPECT_EQ(parse_int("9223372036854775808").to_string(), "9223372036854775808");
    EXPECT_THROW(parse_int("1", 37), ValueError);
    // from_string is strict: no blanks, no prefix.
    EXPECT_THROW(BigInt::from_string(" 1"), ValueError);
    EXPECT_THROW(BigInt::from_string("0x1", 16), ValueError);
}

TEST(ParseInt, MessageShowsTheTextAsTheHostDoes) {
    test::expect_error<ValueError>([] { parse_int("it's\n", 10); },
                                   "invalid literal for int() with base 10: \"it's\\n\"");
    // At most 200 characters of the representation.
    auto output =
        run_python_lines("try:\n    int('x' * 300)\nexcept ValueError as e:\n    print(e)");
    ASSERT_EQ(output.size(), 1u);
    test::expect_error<ValueError>([] { parse_int(std::string(300, 'x')); }, output[0]);
}

}  // namespace
}  // namespace zelvora::core
