#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/prettify.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;

TEST(Render, DeclarationAndNoIndentation) {
    Element a("a");
    a.append("b").set_text("x");
    EXPECT_EQ(a.render(), std::string(DECL) + "<a><b>x</b></a>");
    EXPECT_EQ(a.render("utf-8", false), "<a><b>x</b></a>");
    // The encoding name is written exactly as passed.
    EXPECT_EQ(a.render("UTF-8"), "<?xml version='1.0' encoding='UTF-8'?>\n<a><b>x</b></a>");
    EXPECT_THROW(a.render("no-such-encoding"), core::LookupError);
}

TEST(Render, OtherEncodings) {
    Element a("a");
    a.set_text("\xc3\xa9\xe2\x82\xac");  // é€
    EXPECT_EQ(a.render("iso-8859-1"),
              "<?xml version='1.0' encoding='iso-8859-1'?>\n<a>\xe9&#8364;</a>");
}

TEST(Render, ChildCarriesTheDeclarationsInScope) {
    Element r = XML("<r xmlns='urn:u' xmlns:p='urn:p' xml:lang='de'><p:c a='1'><d/></p:c>tail</r>");
    EXPECT_EQ(r[0].render("utf-8", false),
              "<p:c xmlns=\"urn:u\" xmlns:p=\"urn:p\" a=\"1\"><d/></p:c>tail");
    EXPECT_EQ(r[0][0].render("utf-8", false), "<d xmlns=\"urn:u\" xmlns:p=\"urn:p\"/>");
    // The tree is unchanged.
    EXPECT_EQ(
        r.render("utf-8", false),
        "<r xmlns=\"urn:u\" xmlns:p=\"urn:p\" xml:lang=\"de\"><p:c a=\"1\"><d/></p:c>tail</r>");
}

// After the element's own declarations, those of its ancestors, nearest first,
// in the order each declares them, whichever of them the element's names use.
TEST(Render, DeclarationsOfAncestorsInTheirOrder) {
    struct Case {
        const char* xml;
        const char* child;
    } cases[] = {
        {"<r xmlns:a='urn:a' xmlns:b='urn:b' xmlns:c='urn:c'><b:x c:k='1'/></r>",
         "<b:x xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" c:k=\"1\"/>"},
        {"<r xmlns:a='urn:a'><m xmlns:b='urn:b'><a:x xmlns:o='urn:o'/></m></r>",
         "<a:x xmlns:o=\"urn:o\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a\"/>"},
        {"<r xmlns:p='urn:far'><m xmlns:p='urn:near'><p:x/></m></r>",
         "<p:x xmlns:p=\"urn:near\"/>"},
    };
    for (const auto& c : cases) {
        Element r = XML(c.xml);
        EXPECT_EQ(r.find("*/x")->render("utf-8", false), c.child) << c.xml;
    }
}

TEST(Render, ChildWithAnIdAttribute) {
    Element r = XML("<r xmlns:p='urn:p'><c xml:id='i1' p:a='1'/></r>");
    EXPECT_EQ(r[0].render("utf-8", false), "<c xmlns:p=\"urn:p\" xml:id=\"i1\" p:a=\"1\"/>");
    EXPECT_EQ(r[0].render("utf-8", false), r[0].render("utf-8", false));
}

TEST(Render, PrettifiedRootEndsWithItsTail) {
    Element r = XML("<r><a>1</a></r>");
    prettify_xml(r);
    EXPECT_EQ(r.render(), std::string(DECL) + "<r>\n  <a>1</a>\n</r>\n");
}

// Our canonical form against libxml2's own command-line canonicaliser.
TEST(C14N, MatchesXmllintOnAFixture) {
    std::string path = data_path("c14n.xml");
    Element root = XML(read_file(path));
    std::string inclusive = run("xmllint --c14n " + path);
    ASSERT_FALSE(inclusive.empty());
    // Every empty default-namespace declaration is dropped from our form.
    for (auto pos = inclusive.find(" xmlns=\"\""); pos != std::string::npos;
         pos = inclusive.find(" xmlns=\"\""))
        inclusive.erase(pos, 9);
    EXPECT_EQ(root.c14n(), inclusive);
    std::string exclusive = run("xmllint --exc-c14n " + path);
    for (auto pos = exclusive.find(" xmlns=\"\""); pos != std::string::npos;
         pos = exclusive.find(" xmlns=\"\""))
        exclusive.erase(pos, 9);
    EXPECT_EQ(root.c14n(true), exclusive);
}

TEST(C14N, SubtreeAsADocumentOfItsOwn) {
    Element r =
        XML("<r xmlns='urn:u' xmlns:p='urn:p' xmlns:q='urn:q' xml:lang='de' id='1'>"
            "<c z='2' a='1'><p:d/></c></r>");
    Element c = r[0];
    EXPECT_EQ(
        c.c14n(),
        "<c xmlns=\"urn:u\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" a=\"1\" z=\"2\"><p:d></p:d></c>");
    EXPECT_EQ(c.c14n(true), "<c xmlns=\"urn:u\" a=\"1\" z=\"2\"><p:d xmlns:p=\"urn:p\"></p:d></c>");
    // Built trees: a child without namespace under a default namespace.
    Element built("{urn:u}r", {}, {{std::nullopt, "urn:u"}});
    built.append("x");
    EXPECT_EQ(built.c14n(), "<r xmlns=\"urn:u\"><x></x></r>");
    Element child = XML("<r xmlns='urn:u'><c xmlns=''><e/></c></r>")[0];
    EXPECT_EQ(child.c14n(), "<c><e></e></c>");
}

TEST(C14N, EbicsAuthenticatedElements) {
    // The digest input of an EBICS request: the header marked for authentication.
    Element request = XML(std::string("<ebicsRequest xmlns='") + H004 + "' xmlns:ds='" + DSIG +
                          "' Version='H004'><header authenticate='true'><static><HostID>H</HostID>"
                          "</static><mutable/></header><body/></ebicsRequest>");
    auto header = request.xpath("//*[@authenticate='true']");
    auto& nodes = std::get<std::vector<XPathNode>>(header);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(std::get<Element>(nodes[0]).c14n(),
              std::string("<header xmlns=\"") + H004 + "\" xmlns:ds=\"" + DSIG +
                  "\" authenticate=\"true\"><static><HostID>H</HostID></static>"
                  "<mutable></mutable></header>");
}

// Entity references stay unexpanded in parsed trees, and canonical XML has
// no form for them: the failure is raised, not printed by libxml2.
TEST(C14N, UnexpandedEntityReferenceIsRefusedQuietly) {
    Element r = XML("<!DOCTYPE r SYSTEM 'none.dtd'><r><c>&e;</c></r>");
    ::testing::internal::CaptureStderr();
    try {
        r.c14n();
        ADD_FAILURE();
    } catch (const core::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("XML_ENTITY_REF_NODE"), std::string::npos) << e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.render("utf-8", false), "<r><c>&e;</c></r>");
}

}  // namespace
}  // namespace zelvora::xml
