#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/xml/objectify.hpp>
#include <zelvora/xml/parser.hpp>

namespace zelvora::xml {
namespace {

const char* camt =
    "<Document xmlns='urn:iso:std:iso:20022:tech:xsd:camt.053.001.02'><BkToCstmrStmt><Stmt>"
    "<Ntry><Amt Ccy='EUR'>10.00</Amt><NtryDtls><TxDtls><RltdAgts><DbtrAgt><FinInstnId>"
    "<BIC>BANKDEFFXXX</BIC></FinInstnId></DbtrAgt></RltdAgts></TxDtls><TxDtls/></NtryDtls></Ntry>"
    "<Ntry><Amt Ccy='USD'>  20.00 </Amt></Ntry>"
    "<Other/>"
    "<Ntry><Amt>30.00</Amt><x:Foreign xmlns:x='urn:other'/></Ntry>"
    "</Stmt></BkToCstmrStmt></Document>";

TEST(Objectify, ChainsThroughOptionalBranches) {
    ObjectifiedElement root(XML(camt));
    auto stmt = root.child("BkToCstmrStmt").child("Stmt");
    ASSERT_TRUE(stmt);
    auto ntry = stmt["Ntry"];
    EXPECT_EQ(ntry["NtryDtls"]["TxDtls"]["RltdAgts"]["DbtrAgt"]["FinInstnId"]["BIC"].text(),
              "BANKDEFFXXX");
    EXPECT_EQ(ntry["NtryDtls"]["TxDtls"]["RltdAgts"]["CdtrAgt"]["FinInstnId"]["BIC"].text(),
              std::nullopt);
    EXPECT_EQ(ntry.child("Amt").attr("@Ccy"), "EUR");
    EXPECT_EQ(ntry.child("Amt").attr("Ccy"), "EUR");
    EXPECT_EQ(ntry[2].child("Amt").attr("@Ccy"), std::nullopt);
    EXPECT_EQ(ntry[1].child("Amt").text(), "  20.00 ");  // not stripped
    // Same-tag siblings: length, iteration, positions.
    EXPECT_EQ(ntry.size(), 3u);
    std::vector<std::string> amounts;
    for (auto entry : ntry) amounts.push_back(*entry.child("Amt").text());
    EXPECT_EQ(amounts, (std::vector<std::string>{"10.00", "  20.00 ", "30.00"}));
    EXPECT_EQ(ntry[2].child("Amt").text(), "30.00");
    EXPECT_EQ(ntry[-1].child("Amt").text(), "30.00");
    EXPECT_EQ(ntry["NtryDtls"]["TxDtls"].size(), 2u);
    // A child in another namespace is not found by its local name alone.
    EXPECT_FALSE(ntry[2].child("Foreign"));
    EXPECT_TRUE(ntry[2].child("{urn:other}Foreign"));
    // Iterating from a later sibling still starts at the parent's first one.
    std::size_t count = 0;
    for (auto entry : ntry[1]) count += entry.plain_tag() == "Ntry";
    EXPECT_EQ(count, 3u);
}

TEST(Objectify, MissingChildrenArePlaceholders) {
    ObjectifiedElement root(XML("<r a='1'><c/></r>"));
    auto missing = root.child("Missing");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.tag(), "Missing");
    EXPECT_EQ(missing.child("Deeper").text(), std::nullopt);
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.begin(), missing.end());
    EXPECT_EQ(missing.getparent()->tag(), "r");
    EXPECT_EQ(missing.child("Deeper").getparent()->tag(), "Missing");
    EXPECT_EQ(missing.attr("@Ccy"), std::nullopt);
    EXPECT_EQ(missing[0].tag(), "Missing");
    auto third = missing[3];
    EXPECT_EQ(third.tag(), "Missing");
    EXPECT_EQ(third.getparent()->tag(), "r");
    EXPECT_THROW(missing.to_dict(), core::TypeError);
    // An attribute key read as a child would silently give a placeholder.
    EXPECT_THROW(root["@a"], core::ValueError);
    EXPECT_THROW(missing["@a"], core::ValueError);
    EXPECT_EQ(root.attr("a"), "1");
    // A real element is true whatever it holds.
    EXPECT_TRUE(root.child("c"));
    EXPECT_EQ(root.child("c").text(), std::nullopt);
}

TEST(Objectify, PositionsPastTheSiblings) {
    ObjectifiedElement root(XML("<r xmlns='urn:u'><Ntry/><Ntry/><Ntry/></r>"));
    EXPECT_EQ(root[0].tag(), "{urn:u}r");
    EXPECT_EQ(root[-1].tag(), "{urn:u}r");
    auto past_root = root[5];
    EXPECT_FALSE(past_root);
    EXPECT_EQ(past_root.tag(), "{urn:u}r");
    EXPECT_EQ(past_root.getparent(), std::nullopt);
    EXPECT_EQ(root.size(), 1u);

    auto ntry = root["Ntry"];
    auto past = ntry[3];
    EXPECT_FALSE(past);
    EXPECT_EQ(past.tag(), "{urn:u}Ntry");
    EXPECT_EQ(past.plain_tag(), "Ntry");
    EXPECT_EQ(past.getparent()->tag(), "{urn:u}r");
    EXPECT_FALSE(ntry[-4]);
}

TEST(Objectify, PlaceholderPlainTags) {
    ObjectifiedElement root(XML("<r/>"));
    EXPECT_EQ(root.child("{urn:x}Local").plain_tag(), "Local");
    EXPECT_EQ(root.child("p:Local").plain_tag(), "Local");
    EXPECT_EQ(root.child("Local").plain_tag(), "Local");
}

// The light view reads every path as the owning element does.
TEST(Objectify, ViewsReadAsElementsDo) {
    ObjectifiedElement root(XML(camt));
    ObjectifiedElement stmt = root.child("BkToCstmrStmt").child("Stmt");
    ObjectifiedView view(stmt);
    const std::vector<std::vector<std::string_view>> paths = {
        {"Ntry", "NtryDtls", "TxDtls", "RltdAgts", "DbtrAgt", "FinInstnId", "BIC"},
        {"Ntry", "NtryDtls", "TxDtls", "RltdAgts", "CdtrAgt", "FinInstnId", "BIC"},
        {"Ntry", "Amt"},
        {"Ntry", "Am"},
        {"Ntry", "AmtX"},
        {"Ntry", "NtryDtls", "TxDtls"},
        {"Other"},
        {"Missing", "Deeper"},
        {"Ntry", "Foreign"},
        {},
    };
    for (const auto& path : paths) {
        ObjectifiedElement element = stmt;
        ObjectifiedView v = view;
        for (auto name : path) {
            element = element.child(name);
            v = v.child(name);
        }
        std::string where;
        for (auto name : path) where += "/" + std::string(name);
        EXPECT_EQ(static_cast<bool>(v), static_cast<bool>(element)) << where;
        EXPECT_EQ(v.text(), element.text()) << where;
        EXPECT_EQ(v.attr("Ccy"), element.attr("Ccy")) << where;
        EXPECT_EQ(v.size(), element.size()) << where;
        std::size_t count = 0;
        for (ObjectifiedView sibling : v) count += static_cast<bool>(sibling);
        EXPECT_EQ(count, element.size()) << where;
    }
    // Found in one pass, as one by one.
    ObjectifiedView entry = view.child("Ntry");
    auto [amt, details, other, missing] =
        entry.children(std::array<std::string_view, 4>{"Amt", "NtryDtls", "Other", "Missing"});
    EXPECT_EQ(amt.text(), "10.00");
    EXPECT_EQ(details.child("TxDtls").size(), 2u);
    EXPECT_FALSE(other);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(ObjectifiedView().children(std::array<std::string_view, 1>{"Amt"})[0]);
    std::vector<std::string> amounts;
    for (ObjectifiedView e : entry) amounts.push_back(*e.child("Amt").text());
    EXPECT_EQ(amounts, (std::vector<std::string>{"10.00", "  20.00 ", "30.00"}));
    EXPECT_EQ(entry.child("Amt").element().text(), "10.00");
    ObjectifiedElement attributes(
        XML("<r a='' b='x&amp;y' xmlns:p='urn:p' p:c='1' c='2' d='&#65;'/>"));
    for (const char* key : {"a", "b", "c", "@c", "{urn:p}c", "d", "missing", "@"})
        EXPECT_EQ(ObjectifiedView(attributes).attr(key), attributes.attr(key)) << key;
    // The root is the only element at its level.
    std::size_t roots = 0;
    for (ObjectifiedView r : ObjectifiedView(root)) roots += static_cast<bool>(r);
    EXPECT_EQ(roots, 1u);
}

}  // namespace
}  // namespace zelvora::xml
