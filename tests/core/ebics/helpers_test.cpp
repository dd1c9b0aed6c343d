#include <zelvora/ebics/helpers.hpp>

#include <gtest/gtest.h>

namespace zelvora::ebics {
namespace {

// The helpers reach the EBICS code under its own namespace.
TEST(EbicsHelpers, AreThePackagesOwn) {
    EXPECT_EQ(hexlify("\x01\xab"), "01ab");
    EXPECT_EQ(b64decode(b64encode("order data")), "order data");
    EXPECT_EQ(bytes_to_long(long_to_bytes(core::BigInt(65537))), core::BigInt(65537));
    EXPECT_EQ(block_format("abcdef", 2, " "), "AB CD EF");
    EXPECT_EQ(std::get<core::Date>(parse_iso8601("2024-02-30")), core::Date::make(2024, 2, 29));
    EXPECT_EQ(iso_timestamp().back(), 'Z');
    EXPECT_EQ(get_xml_encoding("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"), "iso-8859-1");
    auto root = XML("<a><b>1</b></a>");
    EXPECT_EQ(root.find("b")->text(), "1");
}

}  // namespace
}  // namespace zelvora::ebics
