#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>

namespace zelvora::core {
namespace {

using namespace std::string_literals;

// Runs a script with the system's Python and returns what it prints.
std::string run_python(const std::string& script) {
    char path[] = "/tmp/zelvora_codec_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    {
        std::ofstream out(path);
        out << script;
    }
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 "s + path).c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
        EXPECT_EQ(pclose(pipe), 0) << script;
    }
    std::remove(path);
    return output;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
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
    for (const auto& s : samples) script += "'" + hexlify(s) + "',";
    script += "]:\n    print(base64.b64encode(binascii.unhexlify(h)).decode())\n";
    auto expected = lines_of(run_python(script));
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
    for (const auto& c : cases) {
        try {
            b64decode(c.input);
            ADD_FAILURE() << c.input << " decoded";
        } catch (const TypeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.input;
        }
    }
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
    for (const auto& c : cases) {
        try {
            unhexlify(c.input);
            ADD_FAILURE() << c.input << " decoded";
        } catch (const TypeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.input;
        }
    }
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

}  // namespace
}  // namespace zelvora::core
