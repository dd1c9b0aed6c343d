#include <zelvora/core/codec.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>

#include "host_python.hpp"

namespace zelvora::core {
namespace {

using namespace std::string_literals;
using test::run_python;
using test::run_python_lines;

// A Python string literal of hex digits (built by appending: GCC 12 warns
// falsely on "'" + std::string&&).
std::string quoted(const std::string& digits) {
    std::string q = "'";
    q += digits;
    q += '\'';
    return q;
}

// Byte strings of every length up to 40 and one long one, all byte values.
std::vector<Bytes> sample_bytes() {
    std::vector<Bytes> samples;
    unsigned seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    for (std::size_t len = 0; len <= 40; ++len) {
        Bytes b;
        for (std::size_t i = 0; i < len; ++i) b += next();
        samples.push_back(b);
    }
    Bytes big;
    for (int i = 0; i < 100000; ++i) big += next();
    samples.push_back(big);
    return samples;
}

TEST(Base64, AgreesWithPythonBase64) {
    auto samples = sample_bytes();
    std::string script = "import base64, binascii, sys\nfor h in [";
    for (const auto& s : samples) script += quoted(hexlify(s)) + ",";
    script += "]:\n    print(base64.b64encode(binascii.unhexlify(h)).decode())\n";
    auto expected = run_python_lines(script);
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto encoded = b64encode(samples[i]);
        // Python prints an empty line for empty input.
        EXPECT_EQ(encoded, expected[i]) << "length " << samples[i].size();
        EXPECT_EQ(encoded.find('\n'), Text::npos);
        EXPECT_EQ(b64decode(encoded), samples[i]);
        EXPECT_EQ(b64decode(encoded, true), samples[i]);
    }
}

TEST(Base64, TolerantDecoding) {
    struct Case {
        std::string input;
        Bytes expected;
    };
    const Case cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"QUJDREU=", "ABCDE"},
        {"QU\nJD\r\nRA =\n=", "ABCD"},  // line breaks and blanks are skipped
        {"Q!U@J#D", "ABC"},             // so is anything outside the alphabet
        {"QUJD=", "ABC"},               // a pad after a complete group is ignored
        {"=QUJD", "ABC"},
        {"QU=JD", "ABC"},   // a pad before two characters of a group counts not
        {"QQ==QUJD", "A"},  // decoding ends at the completing padding
        {"QUJ=garbage", "AB"},
        {"QQ=A=", "A\0"s},  // a character between pads resets them
    };
    for (const auto& c : cases) EXPECT_EQ(b64decode(c.input), c.expected) << c.input;
}

TEST(Base64, MalformedInputIsATypeError) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"QUJDRA", "Incorrect padding"},
        {"QUJDRA=", "Incorrect padding"},
        {"QQ", "Incorrect padding"},
        {"Q",
         "Invalid base64-encoded string: number of data characters (1) cannot be 1 more "
         "than a multiple of 4"},
        {"QUJDR",
         "Invalid base64-encoded string: number of data characters (5) cannot be 1 "
         "more than a multiple of 4"},
        {"Q===",
         "Invalid base64-encoded string: number of data characters (1) cannot be 1 more "
         "than a multiple of 4"},
    };
    for (const auto& c : cases)
        test::expect_error<TypeError>([&] { b64decode(c.input); }, c.message, c.input);
}

TEST(Hex, RoundTripAndCase) {
    EXPECT_EQ(hexlify("\xab\x01"), "ab01");
    EXPECT_EQ(hexlify(""), "");
    EXPECT_EQ(unhexlify("AB01"), "\xab\x01");
    EXPECT_EQ(unhexlify("ab01", true), "\xab\x01");
    EXPECT_EQ(unhexlify(""), "");
    for (const auto& s : sample_bytes()) EXPECT_EQ(unhexlify(hexlify(s)), s);
    Bytes all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(hexlify(all), run_python("print(bytes(range(256)).hex(), end='')"));
}

TEST(Hex, MalformedInputIsATypeError) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"abc", "Odd-length string"},
        {"ab 01", "Odd-length string"},
        {"ab  01", "Non-hexadecimal digit found"},
        {"0g", "Non-hexadecimal digit found"},
        {"\xff\xff", "Non-hexadecimal digit found"},
    };
    for (const auto& c : cases)
        test::expect_error<TypeError>([&] { unhexlify(c.input); }, c.message, c.input);
}

TEST(HexAndBase64, TextOutsideAsciiIsAUnicodeError) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"\xc3\xa9",
         "'ascii' codec can't encode character '\\xe9' in position 0: ordinal not in "
         "range(128)"},
        {"ab\xe2\x82\xac",
         "'ascii' codec can't encode character '\\u20ac' in position 2: "
         "ordinal not in range(128)"},
        {"a\xc3\xa9\xc3\xa9\xe2\x82\xac"
         "b\xf0\x9f\x98\x80",
         "'ascii' codec can't encode characters in position 1-3: ordinal not in range(128)"},
        {"\xf0\x9f\x98\x80",
         "'ascii' codec can't encode character '\\U0001f600' in position 0: "
         "ordinal not in range(128)"},
    };
    for (const auto& c : cases) {
        for (auto decode : {unhexlify, b64decode}) {
            try {
                decode(c.input, true);
                ADD_FAILURE() << c.input << " decoded";
            } catch (const UnicodeError& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.input;
            }
        }
    }
    // The same octets given as bytes are merely not hex / Base64.
    EXPECT_THROW(unhexlify("\xc3\xa9"), TypeError);
    EXPECT_EQ(b64decode("QU\xc3\xa9JD"), "ABC");
}

TEST(Bytes2String, Utf8ElseLatin1ForTheWholeValue) {
    struct Case {
        Bytes input;
        Text expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xc3\xa9", "\xc3\xa9"},                                  // UTF-8 é
        {"\xe9", "\xc3\xa9"},                                      // Latin-1 é
        {"\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9"},              // one bad byte: all Latin-1
        {"\xc0\x80", "\xc3\x80\xc2\x80"},                          // overlong forms are not UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},              // nor are surrogates
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // nor past U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a\0b"s, "a\0b"s},
        {"0123456789abcdef\xc3\xa9xy", "0123456789abcdef\xc3\xa9xy"},  // past a run of ASCII
        {"0123456789abcdef\xe9xy", "0123456789abcdef\xc3\xa9xy"},
        {"0123456789abcdef\xc3", "0123456789abcdef\xc3\x83"},  // cut off at the end
    };
    for (const auto& c : cases) EXPECT_EQ(bytes2string(c.input), c.expected) << repr_bytes(c.input);
}

TEST(IntegerBytes, ShortestBigEndianForm) {
    struct Case {
        std::int64_t n;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, ""},
        {-5, ""},
        {1, "\x01"},
        {255, "\xff"},
        {256, "\x01\x00"s},
        {4096, "\x10\x00"s},
        {65535, "\xff\xff"},
        {65536, "\x01\x00\x00"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(long_to_bytes(c.n), c.bytes) << c.n;
        if (c.n >= 0) {
            EXPECT_EQ(bytes_to_long(c.bytes), BigInt(c.n)) << c.n;
        }
    }
    EXPECT_EQ(bytes_to_long(""), BigInt(0));
    EXPECT_EQ(bytes_to_long("\x00\x01"s), BigInt(1));
    EXPECT_EQ(bytes_to_long("\x01\x00"s), BigInt(256));
    // Leading zero bytes are lost on the way back, nothing else is.
    EXPECT_EQ(long_to_bytes(bytes_to_long("\x00\x00\xab\x00"s)), "\xab\x00"s);
    for (const auto& s : sample_bytes()) {
        auto n = bytes_to_long(s);
        EXPECT_EQ(bytes_to_long(long_to_bytes(n)), n);
    }
    // A 4096-bit number as the host reads it.
    Bytes modulus(512, '\0');
    for (std::size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<char>(i * 7 + 1);
    EXPECT_EQ(bytes_to_long(modulus).to_string(),
              run_python("print(int(" + quoted(hexlify(modulus)) + ", 16), end='')"));
}

TEST(Base36, EncodeAndDecode) {
    struct Case {
        std::int64_t n;
        Text digits;
    };
    const Case cases[] = {
        {0, "0"}, {35, "Z"}, {36, "10"}, {1295, "ZZ"}, {1296, "100"}, {INT64_MAX, "1Y2P0IJ32E8E7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b36encode(c.n), c.digits) << c.n;
        EXPECT_EQ(b36decode(c.digits), BigInt(c.n)) << c.digits;
    }
    auto big = bytes_to_long(Bytes(40, '\xff'));
    EXPECT_EQ(b36decode(b36encode(big)), big);
    EXPECT_EQ(
        b36encode(big),
        run_python(
            "n = 2**320 - 1\nd = ''\nwhile n:\n"
            "    n, r = divmod(n, 36)\n    d = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'[r] + d\n"
            "print(d, end='')"));
    EXPECT_THROW(b36encode(-1), ValueError);
}

TEST(Base36, DecodeAdmitsWhatIntAdmits) {
    struct Case {
        std::string text;
        std::int64_t value;
    };
    const Case cases[] = {
        {"z", 35},
        {"Z", 35},
        {"a", 10},
        {" 10 ", 36},
        {"\t+zz\n", 1295},
        {"-10", -36},
        {"0010", 36},
        {"\xc2\xa0"
         "1\xe3\x80\x80",
         1},  // Unicode blanks around
    };
    for (const auto& c : cases) EXPECT_EQ(b36decode(c.text), BigInt(c.value)) << c.text;

    const std::string invalid[] = {"", " ", "+", "-", "1 0", "+-1", "--1", "1_0", "z!", "\xc3\xa9"};
    for (const auto& text : invalid) {
        try {
            b36decode(text);
            ADD_FAILURE() << text << " decoded";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "invalid literal for int() with base 36: " + repr(text));
        }
    }
}

TEST(Mod97, RemainderOfTheDigitString) {
    struct Case {
        std::string value;
        Text remainder;
    };
    const Case cases[] = {
        {"a-1", "04"},
        {"A 1", "04"},
        {"a1", "04"},
        {"A1", "04"},
        {"97", "00"},
        {"98", "01"},
        {"1", "01"},
        {"Z", "35"},
        {"zz", "43"},
        {"370400440532013000DE89", "01"},       // DE89 3704 0044 0532 0130 00, rearranged
        {"de89 3704 0044 0532 0130 00", "69"},  // the IBAN as written is not in check order
        {"\xc3\x9f", "15"},                     // ß upper-cases to SS: 2828
        {"\xc4\xb1", "18"},                     // dotless i upper-cases to I: 18
        {"\xc3\xa9"
         "1",
         "01"},  // é is no letter of ASCII_CHARS
        {"\xef\xbc\x91"
         "2",
         "02"},  // nor is a full-width digit
    };
    for (const auto& c : cases) EXPECT_EQ(mod97_check_digit(c.value), c.remainder) << c.value;
}

TEST(Mod97, AgreesWithTheHostsArithmetic) {
    // Valid IBANs of several countries, rearranged for the check, and long texts.
    std::vector<std::string> values = {
        "370400440532013000DE89",
        "WEST12345698765432GB82",
        "00762011623852957CH93",
        "20041010050500013M02606FR14",
        "12345678901234567890123456789012345",
    };
    std::string long_text;
    for (int i = 0; i < 500; ++i) long_text += static_cast<char>('A' + i % 26) + std::to_string(i);
    values.push_back(long_text);
    // Mixed texts, so that characters outside ASCII fall at every offset.
    const std::vector<std::string> pieces = {
        "0", "7", "a", "Z", "m", " ", "-", "/", "\xc3\xa9", "\xc3\x9f", "\xc4\xb1", "\xef\xac\x81"};
    unsigned seed = 97;
    for (int k = 0; k < 300; ++k) {
        std::string v = "1";
        for (int len = k % 41; len > 0; --len) {
            seed = seed * 1103515245u + 12345u;
            v += pieces[(seed >> 16) % pieces.size()];
        }
        values.push_back(v);
    }
    std::string script = "A = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'\nfor h in [";
    for (const auto& v : values) script += quoted(hexlify(v)) + ",";
    script +=
        "]:\n    v = bytes.fromhex(h).decode()\n"
        "    d = ''.join(str(A.index(c)) for c in v.upper() if c in A)\n"
        "    print('%02d' % (int(d) % 97))\n";
    auto expected = run_python_lines(script);
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(mod97_check_digit(values[i]), expected[i]) << values[i];
}

TEST(Mod97, NothingToReadIsAValueError) {
    for (const char* value : {"", " - ", "\xc3\xa9"}) {
        try {
            mod97_check_digit(value);
            ADD_FAILURE() << value;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: ''");
        }
    }
}

TEST(BlockFormat, CallerConfigurations) {
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    auto key_form = block_format(digest, 2, " ", 48, "0");
    EXPECT_EQ(key_form,
              "01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF\n"
              "01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF");
    auto letter_form = block_format(digest, 2, "  ", 64, "0");
    EXPECT_EQ(letter_form,
              "01  23  45  67  89  AB  CD  EF  01  23  45  67  89  AB  CD  EF\n"
              "01  23  45  67  89  AB  CD  EF  01  23  45  67  89  AB  CD  EF");
    EXPECT_EQ(letter_form.find('\n'), 62u);
    EXPECT_EQ(block_format("abc12", 2, " ", 48, "0"), "0A BC 12");
    EXPECT_EQ(block_format("abc12", 2, "  ", 64, "0"), "0A  BC  12");
}

TEST(BlockFormat, EdgeCases) {
    struct Case {
        std::string text;
        std::size_t blocksize;
        std::string separator;
        std::size_t width;
        std::string fill;
        Text expected;
    };
    const Case cases[] = {
        {"abc", 2, " ", 0, "", "AB C"},      // without fill the short block is last
        {"abcd", 2, " ", 0, "0", "AB CD"},   // a full length gets no fill
        {"abc", 4, " ", 0, "xy", "xyAB C"},  // fill repeats and is not upper-cased
        {"", 2, " ", 48, "0", ""},
        {"", 2, " ", 0, "", ""},
        {std::string(300, 'f'), 2, " ", 0, "",
         [] {
             std::string s = "FF";
             for (int i = 1; i < 150; ++i) s += " FF";
             return s;
         }()},
        {"abcdef", 2, ":", 5, "", "AB:CD\n:EF"},  // no blank to break at: cut inside
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_format(c.text, c.blocksize, c.separator, c.width, c.fill), c.expected)
            << c.text << " " << c.blocksize << " " << c.width;
    EXPECT_THROW(block_format("ab", 0), ValueError);
}

TEST(BlockFormat, WrapsLikePythonsTextwrap) {
    const std::vector<std::string> texts = {"",
                                            "a",
                                            "abc",
                                            "abc12",
                                            "0123456789abcdef",
                                            std::string(64, 'e') + "1234",
                                            "stra\xc3\x9f"
                                            "e",
                                            "a b",
                                            "  ab"};
    const std::vector<std::string> separators = {" ", "  ", "\t", " \n", "   "};
    const std::vector<std::string> fills = {"", "0"};
    struct Params {
        std::string text;
        std::size_t blocksize;
        std::string separator;
        std::size_t width;
        std::string fill;
    };
    std::vector<Params> params;
    std::string script =
        "import textwrap\n"
        "def block_format(text, blocksize, separator, width, fill):\n"
        "    text = text.upper()\n"
        "    if fill and len(text) % blocksize:\n"
        "        text = fill * (blocksize - len(text) % blocksize) + text\n"
        "    text = separator.join(text[i:i + blocksize] for i in range(0, len(text), blocksize))\n"
        "    if width:\n"
        "        text = '\\n'.join(textwrap.wrap(text, width))\n"
        "    return text\n"
        "for args in [\n";
    for (const auto& text : texts)
        for (std::size_t blocksize = 1; blocksize <= 7; ++blocksize)
            for (const auto& separator : separators)
                for (std::size_t width = 0; width <= 13; ++width)
                    for (const auto& fill : fills) {
                        params.push_back({text, blocksize, separator, width, fill});
                        script += "(bytes.fromhex(" + quoted(hexlify(text)) + ").decode(), " +
                                  std::to_string(blocksize) + ", " + repr(separator) + ", " +
                                  std::to_string(width) + ", " + repr(fill) + "),\n";
                    }
    script += "]:\n    print(repr(block_format(*args)))\n";
    auto expected = run_python_lines(script);
    ASSERT_EQ(expected.size(), params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        EXPECT_EQ(repr(block_format(p.text, p.blocksize, p.separator, p.width, p.fill)),
                  expected[i])
            << repr(p.text) << " blocksize " << p.blocksize << " separator " << repr(p.separator)
            << " width " << p.width << " fill " << repr(p.fill);
    }
}

}  // namespace
}  // namespace zelvora::core
