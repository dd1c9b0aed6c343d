#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/path.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;

TEST(Path, Preparation) {
    struct Case {
        const char* given;
        const char* prepared;
    } cases[] = {
        {"*/OrderID", ".//{*}OrderID"},
        {"header/mutable/ReturnCode", "{*}header/{*}mutable/{*}ReturnCode"},
        {"*/AuthenticationPubKeyInfo/*/Modulus", ".//{*}AuthenticationPubKeyInfo/.//{*}Modulus"},
        {"Cube/Cube", "{*}Cube/{*}Cube"},
        {"*", "./"},
        {"a/*", "{*}a/./"},
        {".//x", ".//{*}x"},
        {"p:x", "p:x"},
        {"{urn:x}a/b", "{urn:x}a/{*}b"},
        {"..", "{*}.."},
        {"@a", "{*}@a"},
        {"a[@p:x='1']", "a[@p:x='1']"},
        {"a[@x='1']", "{*}a[@x='1']"},
        {"/a/", "/{*}a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_path(c.given), c.prepared) << c.given;
}

TEST(Path, StripNamespace) {
    struct Case {
        const char* name;
        const char* stripped;
    } cases[] = {
        {"p:x", "x"}, {"a:b:z", "z"}, {"{urn:x}p:x", "x"}, {"{urn:a:b}x", "x"}, {"bare", "bare"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_namespace(c.name), c.stripped) << c.name;
}

TEST(Path, PlainStepsMatchInAnyNamespace) {
    for (std::string ns : {std::string(" xmlns='") + H003 + "'",
                           std::string(" xmlns='") + H004 + "'", std::string()}) {
        Element r = XML("<ebicsResponse" + ns +
                        "><header><mutable><ReturnCode>000000</ReturnCode></mutable></header>"
                        "<body><ReturnCode>091002</ReturnCode></body></ebicsResponse>");
        auto code = r.find("header/mutable/ReturnCode");
        ASSERT_TRUE(code) << ns;
        EXPECT_EQ(code->text(), "000000");
        EXPECT_EQ(r.find("body/ReturnCode")->text(), "091002");
    }
}

TEST(Path, StarSearchesAtAnyDepth) {
    Element r = XML(std::string("<r xmlns='") + H004 +
                    "'><a><b><OrderID>X1</OrderID></b></a>"
                    "<VersionNumber>1</VersionNumber><c><VersionNumber>2</VersionNumber></c></r>");
    EXPECT_EQ(r.find("*/OrderID")->text(), "X1");
    EXPECT_FALSE(r.find("OrderID"));
    auto versions = r.findall("*/VersionNumber");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].text(), "1");
    EXPECT_EQ(versions[1].text(), "2");
    EXPECT_TRUE(XML("<r/>").findall("*/VersionNumber").empty());
    // A last step "*" stays a child step.
    EXPECT_EQ(r.find("*")->plain_tag(), "a");
    EXPECT_EQ(r.findall("*").size(), 3u);
    EXPECT_EQ(r.findall("a/*").size(), 1u);
    EXPECT_EQ(r.find("*/b/*")->plain_tag(), "OrderID");
    EXPECT_EQ(r.find(".")->plain_tag(), "r");
    EXPECT_FALSE(r.find("../x"));
    // A trailing slash is completed with a literal "*": here all descendants.
    EXPECT_EQ(r.findall("c//").size(), 1u);
    EXPECT_EQ(r.findall("a//").size(), 2u);
}

TEST(Path, BankKeysOfAnHpbResponse) {
    Element r = XML(std::string("<HPBResponseOrderData xmlns='") + H004 + "' xmlns:ds='" + DSIG +
                    "'><AuthenticationPubKeyInfo><PubKeyValue><ds:RSAKeyValue>"
                    "<ds:Modulus>AAA</ds:Modulus><ds:Exponent>AQAB</ds:Exponent>"
                    "</ds:RSAKeyValue></PubKeyValue><AuthenticationVersion>X002"
                    "</AuthenticationVersion></AuthenticationPubKeyInfo></HPBResponseOrderData>");
    EXPECT_EQ(r.find("*/AuthenticationPubKeyInfo/*/Modulus")->text(), "AAA");
    EXPECT_EQ(r.find("*/AuthenticationPubKeyInfo/AuthenticationVersion")->text(), "X002");
    EXPECT_FALSE(r.find("*/EncryptionPubKeyInfo/*/Modulus"));
}

TEST(Path, NamespacedSteps) {
    Element r = XML("<r xmlns:a='urn:a'><a:x>1</a:x><x>2</x><y xmlns='urn:a'>3</y></r>");
    Namespaces ns{{"p", "urn:a"}};
    EXPECT_EQ(r.find("p:x", ns)->text(), "1");
    EXPECT_EQ(r.findall("p:x", ns).size(), 1u);
    EXPECT_EQ(r.find("{urn:a}y")->text(), "3");
    EXPECT_EQ(r.find("{}x")->text(), "2");
    EXPECT_EQ(r.findall("{*}x").size(), 2u);
    EXPECT_EQ(r.findall("{urn:a}*").size(), 2u);
    EXPECT_THROW(r.find("p:x"), core::ValueError);
    EXPECT_THROW(r.find("q:x", ns), core::ValueError);
}

TEST(Path, Predicates) {
    Element r =
        XML("<Cube><Cube time='2024-03-01'><Cube currency='USD' rate='1.08'/>"
            "<Cube currency='JPY' rate='161.5'/><Cube currency='GBP' rate='0.85'/></Cube>"
            "<Note><k>v</k></Note></Cube>");
    EXPECT_EQ(r.find("Cube/Cube[@currency='JPY']")->attr("@rate"), "161.5");
    EXPECT_EQ(r.find("Cube/Cube[@currency=\"GBP\"]")->attr("rate"), "0.85");
    EXPECT_EQ(r.findall("Cube/Cube[@currency!='USD']").size(), 2u);
    EXPECT_EQ(r.findall("Cube[@time]").size(), 1u);
    EXPECT_EQ(r.find("Cube/Cube[2]")->attr("currency"), "JPY");
    EXPECT_EQ(r.find("Cube/Cube[last()]")->attr("currency"), "GBP");
    EXPECT_EQ(r.find("Cube/Cube[last()-2]")->attr("currency"), "USD");
    EXPECT_FALSE(r.find("Cube/Cube[4]"));
    EXPECT_EQ(r.findall("Note[k]").size(), 1u);
    EXPECT_EQ(r.findall("Note[k='v']").size(), 1u);
    EXPECT_EQ(r.findall("Note[k='w']").size(), 0u);
    EXPECT_EQ(r.findall("Note/k[.='v']").size(), 1u);
    EXPECT_EQ(r.findall("*/Cube[@rate][1]").size(), 1u);
}

TEST(Path, RefusedPaths) {
    Element r = XML("<r><a/></r>");
    for (const char* path : {"", "/a", "//a", "*/*", "*/.", ".//*", "a//*", "@a", "a/@b", "p:x",
                             "a[", "a[@]", "a[]", "a[0]", "a[f()]", "a[@x=1]", "a[.]", "a]", "a b"})
        EXPECT_THROW(r.findall(path), core::ValueError) << path;
}

}  // namespace
}  // namespace zelvora::xml
