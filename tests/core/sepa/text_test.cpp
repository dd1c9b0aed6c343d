#include <gtest/gtest.h>

#include <host_python.hpp>
#include <string>
#include <vector>
#include <zelvora/sepa/text.hpp>

namespace {

using zelvora::sepa::encode_sepa;

struct Case {
    const char* input;
    bool no_slashes;
    const char* expected;
};

TEST(EncodeSepa, Examples) {
    const Case cases[] = {
        {"Müller & Söhne GmbH", false, "Mueller  Soehne GmbH"},
        {"Straße 5\nBerlin", false, "Strasse 5, Berlin"},
        {"Straße 5\r\nBerlin", false, "Strasse 5, Berlin"},
        {"Crème brûlée", false, "Creme brulee"},
        {"Łódź", false, "odz"},
        {"€ 100", false, "100"},
        {"50%", false, "50"},
        {"½", false, "12"},
        {"a\u0308", false, "a"},
        {"ÄÖÜ äöü ß", false, "AeOeUe aeoeue ss"},
        {"ﬁ\u00a0ligature", false, "fi ligature"},
        {"Æ_@\t", false, ""},
        {" /ref//123/ ", true, "ref/123"},
        {"a///b", true, "a/b"},
        {"ABC///", true, "ABC"},
        {"x/€/y", true, "x//y"},
        {"€/x", true, "/x"},
        {" /ref//123/ ", false, "/ref//123/"},
        {"", false, ""},
        {" \u3000\t\n ", false, ""},
        {"€€", false, ""},
        {"a  b", false, "a  b"},
        {"\n x \n", false, "x"},
        {"x\n€", false, "x,"},
        {"ǅ", false, "Dz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_sepa(c.input, c.no_slashes), c.expected) << c.input;
}

TEST(EncodeSepa, MalformedUtf8IsDropped) {
    EXPECT_EQ(encode_sepa("a\xff"
                          "b\xed\xa0\x80"
                          "c"),
              "abc");
}

TEST(EncodeSepa, LongTextIsNotShortened) {
    std::string text(1 << 20, 'x');
    EXPECT_EQ(encode_sepa(text).size(), text.size());
}

// The host's own normalisation decides: every character of the Basic
// Multilingual Plane that both Unicode databases know, in blocks with the
// characters the map and the slash clean-up care about.
TEST(EncodeSepa, AgreesWithHostNormalisation) {
    auto lines = zelvora::test::run_python_lines(R"(
import unicodedata
SEPA = set("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz':?,-(+.)/ ")
MAP = {"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss", "\n": ", "}
def encode(s, no_slashes):
    s = s.strip()
    if no_slashes:
        s = s.strip("/")
        while "//" in s:
            s = s.replace("//", "/")
    for k, v in MAP.items():
        s = s.replace(k, v)
    s = unicodedata.normalize("NFKD", s)
    return "".join(c for c in s if c in SEPA).strip()
chars = [chr(c) for c in range(1, 0x10000)
         if not 0xD800 <= c < 0xE000 and unicodedata.category(chr(c)) != "Cn"]
for i in range(0, len(chars), 40):
    block = " /" + "".join(chars[i:i + 40]) + "ä\n/ "
    for flag in (0, 1):
        print(block.encode("utf-8").hex(), flag, encode(block, flag).encode().hex())
)");
    ASSERT_GT(lines.size(), 1000u);
    auto unhex = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    for (const auto& line : lines) {
        auto a = line.find(' '), b = line.find(' ', a + 1);
        auto input = unhex(line.substr(0, a));
        bool flag = line.substr(a + 1, b - a - 1) == "1";
        EXPECT_EQ(encode_sepa(input, flag), unhex(line.substr(b + 1))) << line.substr(0, a);
    }
}

}  // namespace
