#include <gtest/gtest.h>

#include <expect_error.hpp>
#include <host_python.hpp>
#include <optional>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/identifiers.hpp>

namespace {

namespace sepa = zelvora::sepa;
using zelvora::test::expect_error;

constexpr sepa::Uuid ns_a{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
constexpr sepa::Uuid ns_b{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

TEST(Uid, MatchesHostUuid5) {
    auto expected = zelvora::test::run_python_lines(R"(
import uuid
ns = uuid.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
for name in ["", "DE12345678", "ABC", "STRASSE"]:
    print(uuid.uuid5(ns, name).hex.upper())
)");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(sepa::uid(ns_a, {}), expected[0]);
    EXPECT_EQ(sepa::uid(ns_a, {"DE12 3456", "78"}), expected[1]);
    EXPECT_EQ(sepa::uid(ns_a, {"de12345678"}), expected[1]);
    EXPECT_EQ(sepa::uid(ns_a, {"a\tb\n", "\u3000c"}), expected[2]);
    // Upper-cased as the host does it: "ß" becomes "SS".
    EXPECT_EQ(sepa::uid(ns_a, {"straße"}), expected[3]);
}

TEST(Uid, NamespaceCounts) {
    EXPECT_NE(sepa::uid(ns_a, {"x"}), sepa::uid(ns_b, {"x"}));
    EXPECT_EQ(sepa::uid(ns_a, {"x"}).size(), 32u);
}

struct CidCase {
    const char* cid;
    std::optional<const char*> country;
    bool valid;
};

TEST(CheckCreditorId, Cases) {
    const CidCase cases[] = {
        {"", std::nullopt, false},
        {"DE98ZZZ09999999999", std::nullopt, true},
        {"DE98ZZZ09999999999", "DE", true},
        {"DE98ZZZ09999999999", "de", false},
        {"DE98ZZZ09999999999", "AT", false},
        {"DE98ZZZ09999999999", "D", true},
        {"DE98ZZZ09999999999", "", true},
        {"de98zzz09999999999", std::nullopt, true},
        {"DE97ZZZ09999999999", std::nullopt, false},
        {"DE98XYZ09999999999", std::nullopt, true},
        {"DE98---09999999999", std::nullopt, true},
        {"DE98ZZZ", std::nullopt, false},
        {"DE98ZZZ0999999999999999999999999999", std::nullopt, false},
        {"DE98ZZZ 09999999999", std::nullopt, true},
        {"AT61ZZZ01234567890", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto country = c.country ? std::optional<std::string_view>(*c.country) : std::nullopt;
        EXPECT_EQ(sepa::check_creditor_id(c.cid, country), c.valid)
            << c.cid << " " << (c.country ? *c.country : "none");
    }
}

TEST(CheckCreditorId, NothingReadable) {
    expect_error<zelvora::core::ValueError>([] { sepa::check_creditor_id("--------"); },
                                            "invalid literal for int() with base 10: ''");
}

struct RefCase {
    std::string ref;
    bool structured;
    bool creditor;
};

TEST(CheckReferences, Cases) {
    const RefCase cases[] = {
        {"", false, false},
        {"RF18539007547034", true, true},
        {"rf18539007547034", true, true},
        {"RF18 5390 0754 7034", true, true},
        {"RF19539007547034", false, false},
        {"RF57" + std::string(22, 'A'), true, false},
        {"RF47" + std::string(21, 'A'), true, true},
        {"DE89370400440532013000", true, false},
        {"RF18", false, false},
        {" RF18539007547034", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sepa::check_structured_reference(c.ref), c.structured) << c.ref;
        EXPECT_EQ(sepa::check_creditor_reference(c.ref), c.creditor) << c.ref;
    }
}

TEST(CheckReferences, NothingReadable) {
    expect_error<zelvora::core::ValueError>([] { sepa::check_structured_reference("-----"); },
                                            "invalid literal for int() with base 10: ''");
}

}  // namespace
