#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/xml/parser.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;
using json = nlohmann::ordered_json;

TEST(ToDict, HtdOrderData) {
    Element root = XML(std::string("<HTDResponseOrderData xmlns='") + H004 + "' xmlns:xsi='" + XSI +
                       "' xsi:schemaLocation='urn:org:ebics:H004 ebics_orders_H004.xsd'>\n"
                       "  <PartnerInfo>\n"
                       "    <AccountInfo ID='A1' Currency='EUR'>\n"
                       "      <AccountNumber international='true'>N1</AccountNumber>\n"
                       "    </AccountInfo>\n"
                       "    <AccountInfo ID='A2' Currency='USD'/>\n"
                       "  </PartnerInfo>\n"
                       "  <UserInfo><UserID Status='5'>USER01</UserID><Name> Example Ltd </Name>"
                       "</UserInfo>\n"
                       "</HTDResponseOrderData>");
    json expected = json::parse(R"({"HTDResponseOrderData": {
        "PartnerInfo": {"AccountInfo": [
            {"AccountNumber": {"@international": "true", "#text": "N1"}, "@ID": "A1", "@Currency": "EUR"},
            {"@ID": "A2", "@Currency": "USD"}]},
        "UserInfo": {"UserID": {"@Status": "5", "#text": "USER01"}, "Name": "Example Ltd"},
        "@schemaLocation": "urn:org:ebics:H004 ebics_orders_H004.xsd"}})");
    EXPECT_EQ(root.to_dict(), expected);
    expected["HTDResponseOrderData"]["UserInfo"]["Name"] = json{{"#text", "Example Ltd"}};
    EXPECT_EQ(root.to_dict(true), expected);
}

TEST(ToDict, Shapes) {
    struct Case {
        const char* xml;
        const char* compact;
        const char* consistent;
    } cases[] = {
        {"<HAA><OrderTypes>STA VMK</OrderTypes></HAA>", R"({"HAA": {"OrderTypes": "STA VMK"}})",
         R"({"HAA": {"OrderTypes": {"#text": "STA VMK"}}})"},
        {"<X/>", R"({"X": null})", R"({"X": {}})"},
        {"<X> \n\t</X>", R"({"X": null})", R"({"X": {}})"},
        {"<X>a<Y>1</Y>b</X>", R"({"X": {"Y": "1", "#text": "a"}})",
         R"({"X": {"Y": {"#text": "1"}, "#text": "a"}})"},
        {"<X xmlns:a='urn:a'><a:Y>1</a:Y><Y/><Y>3</Y></X>", R"({"X": {"Y": ["1", null, "3"]}})",
         R"({"X": {"Y": [{"#text": "1"}, {}, {"#text": "3"}]}})"},
        {"<X a=' v '/>", R"({"X": {"@a": " v "}})", R"({"X": {"@a": " v "}})"},
        {"<X xmlns:p='urn:p' xml:lang='de' id='1' p:id='2'>t</X>",
         R"({"X": {"@lang": "de", "@id": "2", "#text": "t"}})",
         R"({"X": {"@lang": "de", "@id": "2", "#text": "t"}})"},
        {"<X>\xc2\xa0"
         "caf\xc3\xa9\xe2\x80\x83</X>",
         R"({"X": "caf\u00e9"})", R"({"X": {"#text": "caf\u00e9"}})"},
    };
    for (const auto& c : cases) {
        Element root = XML(c.xml);
        EXPECT_EQ(root.to_dict(), json::parse(c.compact)) << c.xml;
        EXPECT_EQ(root.to_dict(true), json::parse(c.consistent)) << c.xml;
    }
}

TEST(ToDict, ProcessingInstructionsHaveNoMapping) {
    Element root = XML("<X><?pi data?></X>");
    EXPECT_THROW(root.to_dict(), core::AttributeError);
}

}  // namespace
}  // namespace zelvora::xml
