#include <zelvora/core/repr.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zelvora/core/codec.hpp>

namespace zelvora::core::host {
// Runs a script with the system's Python; its output lines (codec_test.cpp).
std::vector<std::string> run_python_lines(const std::string& script);
}  // namespace zelvora::core::host

namespace zelvora::core {
namespace {

// Texts whose quoting and escapes differ; given to the host as UTF-8 octets.
const std::vector<std::string> samples = {
    "",
    "plain",
    "it's",
    "say \"hi\"",
    "both ' and \"",
    "back\\slash",
    "tab\tnew\nline\rret",
    std::string("nul\0bell\a", 9),
    "\x7f",
    "caf\xc3\xa9",                // printable Latin-1 stays
    "\xc2\xa0\xc2\xad",           // no-break space, soft hyphen: escaped
    "\xe2\x82\xac \xe2\x80\xa8",  // euro sign stays, line separator is escaped
    "\xf0\x9f\x98\x80",           // emoji stays
    "\xf3\xb0\x80\x80",           // private use: \U000f0000
    "\xe2\x80\x8b",               // zero-width space (format)
    "\xcd\xb8",                   // unassigned: \u0378
};

std::vector<std::string> host_reprs(bool as_bytes) {
    std::string script = "for h in [";
    for (const auto& s : samples) {
        script += '\'';
        script += hexlify(s);
        script += "',";
    }
    script += as_bytes ? "]:\n    print(repr(bytes.fromhex(h)))\n"
                       : "]:\n    print(repr(bytes.fromhex(h).decode()))\n";
    return host::run_python_lines(script);
}

TEST(Repr, TextAsTheHostShowsIt) {
    auto expected = host_reprs(false);
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(repr(samples[i]), expected[i]) << hexlify(samples[i]);
}

TEST(Repr, BytesAsTheHostShowsThem) {
    auto expected = host_reprs(true);
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(repr_bytes(samples[i]), expected[i]) << hexlify(samples[i]);
}

TEST(Repr, OctetsThatAreNotUtf8ShowAsEscapes) {
    EXPECT_EQ(repr("a\xff"
                   "b"),
              "'a\\xffb'");
}

}  // namespace
}  // namespace zelvora::core
