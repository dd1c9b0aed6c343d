#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <zelvora/core/error.hpp>
#include <zelvora/xml/builder.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/prettify.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;

const std::string PAIN = "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03";
const std::string S001 = "http://www.ebics.org/S001";

Namespaces xml_namespaces() {
    return {{"ds", DSIG},   {"S001", S001}, {"xsi", XSI}, {"H000", "http://www.ebics.org/H000"},
            {"H003", H003}, {"H004", H004}};
}

Bytes bare(const Element& e) { return e.render("utf-8", false); }

// The head of an element of the request builder: both declarations.
std::string h004(const std::string& tag) {
    return "<" + tag + " xmlns:ds=\"" + DSIG + "\" xmlns=\"" + H004 + "\"";
}

TEST(Builder, SepaDebtorWithOneUri) {
    ElementMaker E(PAIN);
    std::optional<Text> postcode, city;
    Element dbtr = E("Dbtr", {E("Nm", {"Sample Trading Ltd"}),
                              E("PstlAdr", {E("Ctry", {"DE"}), E("AdrLine", {"Main Street 1"}),
                                            postcode ? Node(E("AdrLine", {*postcode})) : Node()})});
    EXPECT_EQ(bare(dbtr), "<Dbtr xmlns=\"" + PAIN +
                              "\"><Nm>Sample Trading Ltd</Nm><PstlAdr><Ctry>DE</Ctry>"
                              "<AdrLine>Main Street 1</AdrLine></PstlAdr></Dbtr>");
    // An empty country stays a child: the empty tail of Nm.
    Element empty_country = E("Dbtr", {E("Nm", {"X"}), ""});
    EXPECT_EQ(bare(empty_country), "<Dbtr xmlns=\"" + PAIN + "\"><Nm>X</Nm></Dbtr>");
    EXPECT_EQ(empty_country[0].tail(), "");

    Element amt = E("Amt", {E("InstdAmt", {"1234.50"}, {{"Ccy", "EUR"}})});
    EXPECT_EQ(bare(amt),
              "<Amt xmlns=\"" + PAIN + "\"><InstdAmt Ccy=\"EUR\">1234.50</InstdAmt></Amt>");

    // The root made first, payment blocks placed later: one declaration.
    Element doc = E("Document", {E("CstmrCdtTrfInitn")});
    doc[0].append(E("PmtInf", {E("PmtInfId", {"P1"})}));
    EXPECT_EQ(bare(doc), "<Document xmlns=\"" + PAIN +
                             "\"><CstmrCdtTrfInitn><PmtInf><PmtInfId>P1</PmtInfId></PmtInf>"
                             "</CstmrCdtTrfInitn></Document>");
}

// The written form of a payment document: declaration, one namespace
// declaration on the root, every element on a line of its own.
TEST(Builder, SepaDocumentLayout) {
    ElementMaker E(PAIN);
    Element doc =
        E("Document",
          {E("CstmrCdtTrfInitn", {E("GrpHdr", {E("MsgId", {"M1"}), E("NbOfTxs", {"1"})})})});
    Element info = doc[0].append(E(
        "PmtInf", {E("PmtInfId", {"P1"}),
                   E("CdtTrfTxInf", {E("Amt", {E("InstdAmt", {"1234.50"}, {{"Ccy", "EUR"}})})})}));
    EXPECT_EQ(info.plain_tag(), "PmtInf");
    prettify_xml(doc);
    EXPECT_EQ(doc.render(), std::string(DECL) + "<Document xmlns=\"" + PAIN +
                                "\">\n"
                                "  <CstmrCdtTrfInitn>\n"
                                "    <GrpHdr>\n"
                                "      <MsgId>M1</MsgId>\n"
                                "      <NbOfTxs>1</NbOfTxs>\n"
                                "    </GrpHdr>\n"
                                "    <PmtInf>\n"
                                "      <PmtInfId>P1</PmtInfId>\n"
                                "      <CdtTrfTxInf>\n"
                                "        <Amt>\n"
                                "          <InstdAmt Ccy=\"EUR\">1234.50</InstdAmt>\n"
                                "        </Amt>\n"
                                "      </CdtTrfTxInf>\n"
                                "    </PmtInf>\n"
                                "  </CstmrCdtTrfInitn>\n"
                                "</Document>\n");
    // What is written reads back in the document's namespace.
    Element back = XML(doc.render());
    EXPECT_EQ(back.find("*/InstdAmt")->tag(), "{" + PAIN + "}InstdAmt");
}

TEST(Builder, EbicsOrderDetails) {
    ElementMaker E(xml_namespaces(), {"H004", "ds"});
    auto details = [&](const Node& params, const char* tag = "StandardOrderParams") {
        return bare(E("OrderDetails",
                      {E("OrderType", {"C53"}), E("OrderAttribute", {"DZHNN"}), E(tag, {params})}));
    };
    std::string head =
        h004("OrderDetails") + "><OrderType>C53</OrderType><OrderAttribute>DZHNN</OrderAttribute>";
    EXPECT_EQ(details(Map{{"DateRange", Map{{"End", "2024-03-31"}, {"Start", "2024-03-01"}}}}),
              head +
                  "<StandardOrderParams><DateRange><Start>2024-03-01</Start>"
                  "<End>2024-03-31</End></DateRange></StandardOrderParams></OrderDetails>");
    EXPECT_EQ(details(Map{}), head + "<StandardOrderParams/></OrderDetails>");

    Node fdl = List{
        Map{{"DateRange", Map{{"Start", "2024-03-01"}, {"End", "2024-03-31"}}}},
        Map{{"Parameter",
             List{Map{{"Value", Map{{"@Type", "string"}, {"#text", "TRUE"}}}, {"Name", "TEST"}},
                  Map{{"Name", "MORE"}, {"Value", "1"}}}}},
        Map{{"FileFormat", Map{{"#text", "F"}, {"@CountryCode", "DE"}}}}};
    EXPECT_EQ(details(fdl, "FDLOrderParams"),
              head +
                  "<FDLOrderParams><DateRange><Start>2024-03-01</Start><End>2024-03-31</End>"
                  "</DateRange><Parameter><Name>TEST</Name><Value Type=\"string\">TRUE</Value>"
                  "<Name>MORE</Name><Value>1</Value></Parameter>"
                  "<FileFormat CountryCode=\"DE\">F</FileFormat></FDLOrderParams></OrderDetails>");

    Element header = E("header", {E("static"), E("mutable")}, {{"authenticate", "true"}});
    Element product = E("Product", {"zelvora"}, {{"Language", "de"}});
    Element request =
        E("ebicsRequest", {header, product}, {{"Version", "H004"}, {"Revision", "1"}});
    EXPECT_EQ(request.render(),
              std::string(DECL) + h004("ebicsRequest") +
                  " Version=\"H004\" Revision=\"1\"><header authenticate=\"true\"><static/>"
                  "<mutable/></header><Product Language=\"de\">zelvora</Product></ebicsRequest>");
    EXPECT_EQ(header.get("authenticate"), "true");

    // Signature elements of a second builder take the prefix ds in the request.
    ElementMaker D(xml_namespaces(), {"ds"});
    request.append(
        D("AuthSignature", {D("SignedInfo", {D("Reference", {}, {{"URI", "#xpointer"}})})}));
    EXPECT_EQ(bare(request[-1]), std::string("<ds:AuthSignature xmlns:ds=\"") + DSIG +
                                     "\" xmlns=\"" + H004 +
                                     "\"><ds:SignedInfo><ds:Reference URI=\"#xpointer\"/>"
                                     "</ds:SignedInfo></ds:AuthSignature>");
}

TEST(Builder, NameRules) {
    ElementMaker E(xml_namespaces(), {"H004", "ds"});
    std::string signed_info = std::string("{") + DSIG + "}SignedInfo";
    EXPECT_EQ(E("ds:SignedInfo").tag(), signed_info);
    EXPECT_EQ(E("ds__SignedInfo").tag(), signed_info);
    EXPECT_EQ(bare(E("ds:SignedInfo")),
              std::string("<ds:SignedInfo xmlns:ds=\"") + DSIG + "\" xmlns=\"" + H004 + "\"/>");
    EXPECT_EQ(bare(E("H004:OrderID")), h004("OrderID") + "/>");
    EXPECT_EQ(E.declared()->size(), 2u);
    EXPECT_EQ(E("ds:Foo__Bar").plain_tag(), "Foo__Bar");
    EXPECT_EQ(E("ds__Foo:Bar").plain_tag(), "Foo__Bar");
    EXPECT_EQ(E("{example.org/ns}Foo").tag(), "{example.org/ns}Foo");
    for (const char* tag : {"foo:Bar", "{urn:x}Foo"}) {
        try {
            E(tag);
            ADD_FAILURE() << tag;
        } catch (const core::ValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(tag[0] == '{' ? "Unknown namespace \"{urn\""
                                                : "Unknown namespace \"foo\""));
        }
    }
    EXPECT_THROW(ElementMaker(xml_namespaces(), {"H005"}), core::KeyError);
    EXPECT_THROW(E("a b"), core::ValueError);
}

TEST(Builder, PrefixesDeclaredOnFirstUse) {
    ElementMaker E(xml_namespaces(), {"S001"});
    Element plain = E("Before");
    Element certificate = E("ds:X509Certificate", {"MII"});
    Element after = E("After");
    Element root = E("SignaturePubKeyOrderData",
                     {E("SignaturePubKeyInfo", {E("ds:X509Data", {certificate})}), after});
    EXPECT_EQ(bare(plain), "<Before xmlns=\"" + S001 + "\"/>");
    EXPECT_EQ(bare(root), std::string("<SignaturePubKeyOrderData xmlns:ds=\"") + DSIG +
                              "\" xmlns=\"" + S001 +
                              "\"><SignaturePubKeyInfo><ds:X509Data><ds:X509Certificate>MII"
                              "</ds:X509Certificate></ds:X509Data></SignaturePubKeyInfo><After/>"
                              "</SignaturePubKeyOrderData>");

    Element typed = E("Doc", {}, {{"xsi__type", "T"}, {"plain", "p"}});
    EXPECT_EQ(bare(typed), std::string("<Doc xmlns:ds=\"") + DSIG + "\" xmlns:xsi=\"" + XSI +
                               "\" xmlns=\"" + S001 + "\" xsi:type=\"T\" plain=\"p\"/>");
    EXPECT_EQ(typed.get("plain"), "p");
}

TEST(Builder, ChildrenLeftOutAndFlattened) {
    ElementMaker E;
    Element alpha = E("Alpha"), beta = E("Beta"), gamma = E("Gamma");
    Element nested = E("r", {nullptr, false, 0, 0.0, List{alpha, List{beta, nullptr, List{}}},
                             List{gamma}, Map{}, std::optional<Element>()});
    EXPECT_EQ(bare(nested), "<r><Alpha/><Beta/><Gamma/></r>");
    Element texts = E("r", {"x", E("Alpha"), "y", "z"});
    EXPECT_EQ(bare(texts), "<r>x<Alpha/>yz</r>");
    EXPECT_EQ(bare(E("a", {""})), "<a></a>");
    EXPECT_EQ(bare(E("a")), "<a/>");
    EXPECT_EQ(bare(E("a", {E.factory("Nm")})), "<a><Nm/></a>");
    for (const Node& bad : {Node(true), Node(1), Node(2.5)})
        EXPECT_THROW(E("a", {bad}), core::TypeError);
    test::expect_error<core::TypeError>([&] { E("a", {List{1}}); }, "bad argument type: int(1)");
}

TEST(Builder, Mappings) {
    ElementMaker E;
    struct Case {
        Map map;
        const char* rendered;
    } cases[] = {
        {Map{{"@Ccy", "EUR"}, {"#text", "1.00"}}, "<a Ccy=\"EUR\">1.00</a>"},
        {Map{{"Type", "x"}}, "<a><Type>x</Type></a>"},
        {Map{{"End", "2"}, {"Start", "1"}}, "<a><Start>1</Start><End>2</End></a>"},
        {Map{{"Value", "v"}, {"Name", "n"}}, "<a><Name>n</Name><Value>v</Value></a>"},
        {Map{{"End", "e"}, {"Value", "v"}, {"Start", "s"}, {"Name", "n"}},
         "<a><Start>s</Start><Name>n</Name><End>e</End><Value>v</Value></a>"},
        {Map{{"@n", 100}, {"#text", nullptr}}, "<a n=\"100\">None</a>"},
        {Map{{"@t", true}, {"@f", 1.5}, {"@g", 1e16}, {"@h", 1e-5}, {"@i", 100.0}},
         "<a t=\"True\" f=\"1.5\" g=\"1e+16\" h=\"1e-05\" i=\"100.0\"/>"},
        {Map{{"A", nullptr}, {"B", false}, {"C", 0}}, "<a><A/><B/><C/></a>"},
        {Map{{"P", List{Map{{"Name", "1"}}, Map{{"Name", "2"}}}}},
         "<a><P><Name>1</Name><Name>2</Name></P></a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(bare(E("a", {c.map})), c.rendered) << c.rendered;
    EXPECT_THROW(E("a", {Map{{"B", 1}}}), core::TypeError);
    EXPECT_THROW(E("a", {Map{{"@", "v"}}}), core::ValueError);
    EXPECT_THROW(E("a", {Map{{"@a", std::string("\x01")}}}), core::ValueError);
}

}  // namespace
}  // namespace zelvora::xml
