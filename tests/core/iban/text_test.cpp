#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <zelvora/iban/text.hpp>

namespace zelvora::iban {
namespace {

// Lines of "<character> <its str.upper()>" from the host, for every character
// that upper-casing changes.
std::string host_upper_table() {
    const char* script =
        "/usr/bin/python3 -c \"import sys\n"
        "for c in range(0x110000):\n"
        "    if 0xD800 <= c < 0xE000: continue\n"
        "    u = chr(c).upper()\n"
        "    if u != chr(c): sys.stdout.buffer.write((chr(c) + ' ' + u + '\\n').encode())\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(script, "r"), pclose);
    std::string out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

TEST(Upper, AgreesWithTheHost) {
    auto table = host_upper_table();
    ASSERT_GT(table.size(), 10000u);
    std::size_t checked = 0;
    for (std::size_t pos = 0; pos < table.size();) {
        auto end = table.find('\n', pos);
        auto line = std::string_view(table).substr(pos, end - pos);
        auto blank = line.find(' ');
        EXPECT_EQ(upper(line.substr(0, blank)), line.substr(blank + 1)) << line;
        pos = end + 1;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(upper("de89\xff x\xc3\x9f"), "DE89\xff XSS");  // stray bytes are kept
}

TEST(CharacterSlices, CountByCodePoints) {
    EXPECT_EQ(char_count("BANK\xc3\x84\xc3\x96XX"), 8u);
    EXPECT_EQ(char_slice("BANK\xc3\x84\xc3\x96XX", 4, 2), "\xc3\x84\xc3\x96");
    EXPECT_EQ(char_slice("BANKD", 4, 2), "D");
    EXPECT_EQ(char_slice("BAN", 4, 2), "");
}

}  // namespace
}  // namespace zelvora::iban
