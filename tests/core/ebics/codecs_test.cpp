#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/aes.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "host_python.hpp"
#include "workdir.hpp"

#include <ctime>
#include <string>

namespace zelvora::ebics::crypto {
namespace {

using fixtures::to_hex;
using fixtures::WorkDir;
using test::expect_error;

const std::string transaction_key = "0123456789abcdef";

std::string python(const std::string& script) {
    auto out = test::run_python(script);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Restores the inflation limit a test lowers.
class Codecs : public ::testing::Test {
  protected:
    void TearDown() override { set_inflation_limit(std::uint64_t(1) << 30); }
};

TEST_F(Codecs, PackIsBase64OfZlibAtTheDefaultLevel) {
    std::string order(5000, 'a');
    for (std::size_t i = 0; i < order.size(); i += 7) order[i] = static_cast<char>('A' + i % 26);
    for (const std::string& data : {std::string(), std::string("<Document/>"), order}) {
        auto expected =
            python("import base64, zlib\nprint(base64.b64encode(zlib.compress(bytes.fromhex('" +
                   to_hex(data) + "'))).decode())\n");
        EXPECT_EQ(pack(data), expected);
        EXPECT_EQ(pack(data, ""), expected);  // an empty key encrypts nothing
        EXPECT_EQ(unpack(expected), data);
        // With a key, the compressed bytes are AES-CBC encrypted under a zero IV.
        auto sealed = pack(data, transaction_key);
        EXPECT_EQ(sealed.find('\n'), std::string::npos);
        EXPECT_EQ(to_hex(aes_decrypt(core::b64decode(sealed), transaction_key)),
                  python("import zlib\nprint(zlib.compress(bytes.fromhex('" + to_hex(data) +
                         "')).hex())\n"));
        EXPECT_EQ(unpack(sealed, transaction_key), data);
    }
}

TEST_F(Codecs, UnpackSkipsLineBreaks) {
    auto wrapped = python(
        "import base64, zlib\nprint(base64.encodebytes(zlib.compress(b'x' * 3000 + "
        "bytes(range(256)) * 20)).decode(), end='')\n");
    ASSERT_NE(wrapped.find('\n'), std::string::npos);
    std::string expected = std::string(3000, 'x');
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
    EXPECT_EQ(unpack(wrapped, {}, true), expected);
    auto text = pack(expected, transaction_key);
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i)
        broken += text.substr(i, 1) + (i % 50 == 3 ? "\r\n" : "");
    EXPECT_EQ(unpack(broken, transaction_key), expected);
}

TEST_F(Codecs, UnpackFailuresAsTheHostWordsThem) {
    auto zlib_error = [](const std::string& data) {
        return python("import zlib\ntry:\n    zlib.decompress(bytes.fromhex('" + to_hex(data) +
                      "'))\nexcept zlib.error as e:\n    print(e)\n");
    };
    auto compressed = core::b64decode(pack(std::string(1000, 'z')));
    for (const std::string& data : {std::string("not zlib data"),
                                    compressed.substr(0, compressed.size() - 6), std::string()}) {
        auto message = zlib_error(data);
        ASSERT_FALSE(message.empty());
        expect_error<DecompressionError>([&] { unpack(core::b64encode(data)); }, message, message);
    }
    // A wrong transaction key: the padding or the decompression refuses.
    auto sealed = pack(std::string(1000, 'z'), transaction_key);
    EXPECT_THROW(unpack(sealed, "fedcba9876543210"), core::Error);
    expect_error<core::ValueError>([&] { unpack(sealed, "short"); },
                                   "AES key must be either 16, 24, or 32 bytes long");
}

TEST_F(Codecs, UnpackStopsAtTheInflationLimit) {
    auto big = pack(std::string(2 << 20, '\0'));
    EXPECT_LT(big.size(), 4000u);
    set_inflation_limit(1 << 20);
    expect_error<core::ValueError>([&] { unpack(big); },
                                   "data inflates to more than 1048576 bytes");
    EXPECT_EQ(unpack(pack(std::string(1 << 20, '\0'))).size(), std::size_t(1) << 20);
    EXPECT_EQ(inflation_limit(), 1u << 20);
}

TEST_F(Codecs, Nonce) {
    for (std::size_t size : {16u, 8u, 0u}) {
        auto value = nonce(size);
        EXPECT_EQ(value.size(), size * 2);
        EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
    }
    EXPECT_EQ(nonce().size(), 32u);
    EXPECT_NE(nonce(), nonce());
}

TEST_F(Codecs, DateParams) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);

    using A = DateArgument;
    struct Case {
        A start, end;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {A::none(), A::none(), std::nullopt},
        {A::text(""), A::none(), std::nullopt},
        {A::bytes(""), A::text(""), std::nullopt},
        {A::none(), A::text("2024-01-31"), {{"2000-01-01", "2024-01-31"}}},
        {A::text("2024-01-01"), A::none(), {{"2024-01-01", today}}},
        {A::bytes("2024-01-01"),
         A::of(core::DateTime::make(2024, 1, 31, 23, 59, 59)),
         {{"2024-01-01", "2024-01-31"}}},
        {A::of(core::Date::make(2024, 3, 1)),
         A::of(core::Date::make(2024, 2, 1)),
         {{"2024-03-01", "2024-02-01"}}},  // not put in order
        {A::text("2024-02-30T10:00:00"), A::text("2024-03-01"), {{"2024-02-29", "2024-03-01"}}},
    };
    for (const auto& c : cases) {
        auto range = create_date_params(c.start, c.end);
        ASSERT_EQ(range.has_value(), c.expected.has_value());
        if (!range) continue;
        EXPECT_EQ(range->start, c.expected->first);
        EXPECT_EQ(range->end, c.expected->second);
    }
    EXPECT_THROW(create_date_params(A::text("yesterday"), A::none()), core::Error);
}

// Builds archives with Python's zipfile in dir.
std::string make_zip(const WorkDir& dir, const std::string& name, const std::string& body) {
    auto script =
        dir.write(name + ".py",
                  "import zipfile, io, warnings\nwarnings.simplefilter('ignore')\n"
                  "z = zipfile.ZipFile('" +
                      dir.path(name) + "', 'w', zipfile.ZIP_DEFLATED)\n" + body + "z.close()\n");
    EXPECT_EQ(dir.run("/usr/bin/python3 " + script).status, 0);
    return dir.read(name);
}

TEST_F(Codecs, ExtractZipfileMembersInArchiveOrder) {
    WorkDir dir;
    auto data =
        make_zip(dir, "c53.zip",
                 "z.writestr('camt.053.xml', '<Document><Stmt Id=\"1\">A</Stmt></Document>')\n"
                 "z.writestr('reports/', '')\n"
                 "z.writestr(zipfile.ZipInfo('stored.txt'), 'plain text')\n"
                 "z.writestr('Übersicht.txt', 'ä' * 5000)\n");
    auto members = extract_zipfile(data);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "camt.053.xml");
    EXPECT_EQ(members[0].content, "<Document><Stmt Id=\"1\">A</Stmt></Document>");
    EXPECT_EQ(members[1].name, "reports/");
    EXPECT_EQ(members[1].content, "");
    EXPECT_EQ(members[2].content, "plain text");
    EXPECT_EQ(members[3].name, "Übersicht.txt");
    std::string umlauts;
    for (int i = 0; i < 5000; ++i) umlauts += "ä";
    EXPECT_EQ(members[3].content, umlauts);
}

TEST_F(Codecs, ExtractZipfileParsesXml) {
    WorkDir dir;
    auto data = make_zip(dir, "x.zip",
                         "z.writestr('a.xml', '<Document><Stmt Id=\"1\">A</Stmt></Document>')\n"
                         "z.writestr('b.xml', '<Report><Ntry>1</Ntry><Ntry>2</Ntry></Report>')\n");
    auto members = extract_zipfile_xml(data);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "a.xml");
    EXPECT_FALSE(members[0].second.empty());
    EXPECT_EQ(members[1].first, "b.xml");
    EXPECT_NE(members[0].second, members[1].second);
    auto broken = make_zip(dir, "y.zip", "z.writestr('a.xml', '<Document><Stmt>')\n");
    EXPECT_THROW(extract_zipfile_xml(broken), core::ValueError);
}

TEST_F(Codecs, ExtractZipfileDuplicateNameOnce) {
    WorkDir dir;
    auto data = make_zip(dir, "dup.zip",
                         "z.writestr('a.xml', 'first')\nz.writestr('b.xml', 'other')\n"
                         "z.writestr('a.xml', 'second')\n");
    // As the host's zipfile reads the archive.
    auto host = python("import zipfile\nz = zipfile.ZipFile('" + dir.path("dup.zip") +
                       "')\nprint({n: z.read(n).decode() for n in z.namelist()})\n");
    EXPECT_EQ(host, "{'a.xml': 'second', 'b.xml': 'other'}");
    auto members = extract_zipfile(data);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "a.xml");
    EXPECT_EQ(members[0].content, "second");
    EXPECT_EQ(members[1].content, "other");
}

TEST_F(Codecs, ExtractZipfileRefusesDamagedArchives) {
    WorkDir dir;
    auto data = make_zip(dir, "ok.zip", "z.writestr('a.txt', 'statement ' * 1000)\n");
    expect_error<ZipError>([] { extract_zipfile("this is no zip archive"); },
                           "File is not a zip file");
    expect_error<ZipError>([] { extract_zipfile(""); }, "File is not a zip file");
    expect_error<ZipError>([&] { extract_zipfile(data.substr(0, data.size() - 30)); },
                           "File is not a zip file", "truncated");
    // A damaged member: its stored CRC no longer matches.
    auto damaged = make_zip(dir, "crc.zip",
                            "i = zipfile.ZipInfo('a.txt')\nz.writestr(i, 'statement ' * 10)\n");
    auto at = damaged.find("statement");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = 'S';
    expect_error<ZipError>([&] { extract_zipfile(damaged); }, "Bad CRC-32 for file 'a.txt'", "crc");
    auto deflated = data;
    deflated[40] = static_cast<char>(deflated[40] ^ 0x55);
    EXPECT_THROW(extract_zipfile(deflated), ZipError);
}

TEST_F(Codecs, ExtractZipfileStopsAtTheInflationLimit) {
    WorkDir dir;
    // Three members of 600 KiB each: each is below the limit, together they are not.
    auto data = make_zip(dir, "big.zip",
                         "for n in 'abc':\n    z.writestr(n + '.xml', b'\\0' * (600 << 10))\n");
    EXPECT_LT(data.size(), 20000u);
    EXPECT_EQ(extract_zipfile(data).size(), 3u);
    set_inflation_limit(1 << 20);
    expect_error<core::ValueError>([&] { extract_zipfile(data); },
                                   "data inflates to more than 1048576 bytes");
    set_inflation_limit(2 << 20);
    EXPECT_EQ(extract_zipfile(data).size(), 3u);
}

}  // namespace
}  // namespace zelvora::ebics::crypto
