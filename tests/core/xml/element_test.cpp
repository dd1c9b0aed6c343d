#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/parser.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;

Bytes bare(const Element& e) { return e.render("utf-8", false); }

TEST(Element, TagsOfNamespacedAndPlainElements) {
    Element root = XML(std::string("<r xmlns='") + H004 + "'><OrderID/><x:y xmlns:x='urn:x'/></r>");
    EXPECT_EQ(root.tag(), std::string("{") + H004 + "}r");
    EXPECT_EQ(root[0].tag(), std::string("{") + H004 + "}OrderID");
    EXPECT_EQ(root[0].plain_tag(), "OrderID");
    EXPECT_EQ(root[1].tag(), "{urn:x}y");
    EXPECT_EQ(root[1].namespace_uri(), "urn:x");
    EXPECT_EQ(XML("<a/>").tag(), "a");
    EXPECT_EQ(XML("<a/>").namespace_uri(), std::nullopt);
}

TEST(Element, TextAndTailTellNoneFromEmpty) {
    Element a("a");
    EXPECT_EQ(a.text(), std::nullopt);
    a.set_text("");
    EXPECT_EQ(a.text(), "");
    EXPECT_EQ(bare(a), "<a></a>");
    a.set_text(std::nullopt);
    EXPECT_EQ(bare(a), "<a/>");

    Element r = XML("<r>one<![CDATA[two]]><b/>tail<c/></r>");
    EXPECT_EQ(r.text(), "onetwo");
    EXPECT_EQ(r[0].tail(), "tail");
    EXPECT_EQ(r[1].tail(), std::nullopt);
    r[0].set_tail("new");
    r.set_text("t<&");
    EXPECT_EQ(bare(r), "<r>t&lt;&amp;<b/>new<c/></r>");
    EXPECT_THROW(r.set_text(std::string("nul\0", 4)), core::ValueError);
    EXPECT_THROW(r.set_text("\x01"), core::ValueError);
    EXPECT_THROW(r.set_text("\xff"), core::ValueError);
}

TEST(Element, AttributesByKeyAndItem) {
    Element rate = XML(std::string("<Cube xmlns:x='urn:x' rate='1.0876' x:rate='9'/>"));
    EXPECT_EQ(rate["@rate"], "1.0876");
    EXPECT_EQ(rate["rate"], "1.0876");
    EXPECT_EQ(rate.get("{urn:x}rate"), "9");
    EXPECT_EQ(rate["currency"], std::nullopt);
    EXPECT_EQ(rate.get("@rate"), std::nullopt);  // the generic get takes no "@"
    Attributes expected{{"rate", "1.0876"}, {"{urn:x}rate", "9"}};
    EXPECT_EQ(rate.attrib(), expected);

    Element e("a");
    e.set_attr("@Ccy", "EUR");
    e.set("{" + std::string(XSI) + "}type", "T");
    e.set("{urn:unknown}k", "v");
    EXPECT_EQ(bare(e), std::string("<a xmlns:xsi=\"") + XSI +
                           "\" xmlns:ns0=\"urn:unknown\" Ccy=\"EUR\" xsi:type=\"T\" ns0:k=\"v\"/>");
    for (const char* key : {"", "@", "a b", "a:b", "1a"})
        EXPECT_THROW(e.set_attr(key, "v"), core::ValueError) << key;
    EXPECT_THROW(e.set("a", std::string("\0", 1)), core::ValueError);
    Element escaped("a");
    escaped.set("v", "x&y<\"z\"\t");
    EXPECT_EQ(bare(escaped), "<a v=\"x&amp;y&lt;&quot;z&quot;&#9;\"/>");
    EXPECT_EQ(escaped.get("v"), "x&y<\"z\"\t");
    // Defaults of an internal DTD are not attributes of the tree.
    Element with_dtd = XML("<!DOCTYPE a [<!ATTLIST a d CDATA 'x'>]><a/>");
    EXPECT_EQ(with_dtd.get("d"), std::nullopt);
}

TEST(Element, NewElementsAndTheirNamespaceMaps) {
    struct Case {
        const char* tag;
        NsMap nsmap;
        const char* rendered;
    } cases[] = {
        {"{urn:u}a", {{std::nullopt, "urn:u"}}, "<a xmlns=\"urn:u\"/>"},
        {"{urn:u}a", {}, "<ns0:a xmlns:ns0=\"urn:u\"/>"},
        // The default namespace is declared last.
        {"{urn:u}a",
         {{std::nullopt, "urn:u"}, {"p", "urn:p"}},
         "<a xmlns:p=\"urn:p\" xmlns=\"urn:u\"/>"},
        // A tag without URI has no namespace, whatever the map declares.
        {"a", {{std::nullopt, "urn:u"}}, "<a xmlns=\"urn:u\"/>"},
        {"{urn:p}a",
         {{std::nullopt, "urn:u"}, {"p", "urn:p"}},
         "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:u\"/>"},
    };
    for (const auto& c : cases) {
        Element e(c.tag, {}, c.nsmap);
        EXPECT_EQ(bare(e), c.rendered) << c.tag;
    }
    EXPECT_EQ(Element("a", {}, {{std::nullopt, "urn:u"}}).tag(), "a");
    for (const char* tag : {"", "a:b", "1a", "a b", "{urn:u"})
        EXPECT_THROW(Element{tag}, core::ValueError) << tag;
    Element withattrs("a", {{"x", "1"}, {"y", "2"}});
    EXPECT_EQ(bare(withattrs), "<a x=\"1\" y=\"2\"/>");
}

TEST(Element, NsmapInScopeNearestFirst) {
    Element r = XML("<r xmlns='urn:a' xmlns:p='urn:p'><c xmlns='urn:c'/></r>");
    NsMap expected{{std::nullopt, "urn:c"}, {std::nullopt, "urn:a"}, {"p", "urn:p"}};
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(r[0].nsmap(), expected);
}

TEST(Element, ChildrenByIndex) {
    Element r = XML("<r><a/><?pi x?><b/></r>");
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].tag(), "a");
    EXPECT_EQ(r[1].kind(), NodeKind::processing_instruction);
    EXPECT_EQ(r[-1].tag(), "b");
    EXPECT_EQ(r[-3].tag(), "a");
    EXPECT_THROW(r[3], core::IndexError);
    EXPECT_THROW(r[-4], core::IndexError);
    EXPECT_EQ(r[0].parent(), r);
    EXPECT_EQ(r.parent(), std::nullopt);
}

// Placing a subtree: declarations bound in scope at the new place go, names
// take the binding in scope, and what is unbound is declared on the placed element.
TEST(Element, PlacingReconcilesNamespaceDeclarations) {
    {
        Element root("{urn:u}r", {}, {{std::nullopt, "urn:u"}});
        Element child("{urn:u}c", {}, {{std::nullopt, "urn:u"}});
        child.append(Element("{urn:u}d", {}, {{std::nullopt, "urn:u"}}));
        root.append(child);
        EXPECT_EQ(bare(root), "<r xmlns=\"urn:u\"><c><d/></c></r>");
    }
    {  // a prefixed child under a default namespace: the attribute keeps a prefix
        Element root("{urn:u}r", {}, {{std::nullopt, "urn:u"}});
        Element child = XML("<p:c xmlns:p='urn:u' p:x='1'/>");
        root.append(child);
        EXPECT_EQ(bare(root), "<r xmlns=\"urn:u\"><c xmlns:p=\"urn:u\" p:x=\"1\"/></r>");
    }
    {  // a name bound on its old parent gets a declaration under its old prefix
        Element old = XML("<x xmlns:q='urn:q'><q:y q:a='1'/></x>");
        Element root("r");
        root.append(old[0]);
        EXPECT_EQ(bare(root), "<r><q:y xmlns:q=\"urn:q\" q:a=\"1\"/></r>");
        EXPECT_EQ(old.size(), 0u);
    }
    {  // a default namespace declared on its old parent stays a default namespace
        Element old = XML("<x xmlns='urn:q'><y a='1'><z/></y></x>");
        Element root("r");
        root.append(old[0]);
        EXPECT_EQ(bare(root), "<r><y xmlns=\"urn:q\" a=\"1\"><z/></y></r>");
        EXPECT_EQ(root[0][0].tag(), "{urn:q}z");
    }
    {  // ... unless a default namespace is in scope at the new place
        Element old = XML("<x xmlns='urn:q'><y/></x>");
        Element root("{urn:other}r", {}, {{std::nullopt, "urn:other"}});
        root.append(old[0]);
        EXPECT_EQ(bare(root), "<r xmlns=\"urn:other\"><ns0:y xmlns:ns0=\"urn:q\"/></r>");
    }
    {  // ... or a new prefix when the old one is taken there
        Element old = XML("<x xmlns:q='urn:q'><q:y/></x>");
        Element root("r", {}, {{"q", "urn:other"}});
        root.append(old[0]);
        EXPECT_EQ(bare(root), "<r xmlns:q=\"urn:other\"><ns0:y xmlns:ns0=\"urn:q\"/></r>");
    }
    {  // signature elements built with XML-DSig as default namespace take the prefix ds
        Element request(std::string("{") + H004 + "}ebicsRequest", {},
                        {{std::nullopt, H004}, {"ds", DSIG}});
        Element signed_info(std::string("{") + DSIG + "}SignedInfo", {}, {{std::nullopt, DSIG}});
        signed_info.append(Element(std::string("{") + DSIG + "}Reference", {{"URI", "#x"}},
                                   {{std::nullopt, DSIG}}));
        request.append(signed_info);
        EXPECT_EQ(bare(request), std::string("<ebicsRequest xmlns:ds=\"") + DSIG + "\" xmlns=\"" +
                                     H004 +
                                     "\"><ds:SignedInfo><ds:Reference URI=\"#x\"/>"
                                     "</ds:SignedInfo></ebicsRequest>");
    }
}

TEST(Element, PlacingMovesTheTailAndRefusesCycles) {
    Element a = XML("<a><b/>tail<c/></a>");
    Element other("o");
    other.append(a[0]);
    EXPECT_EQ(bare(a), "<a><c/></a>");
    EXPECT_EQ(bare(other), "<o><b/>tail</o>");

    Element r = XML("<r><c><d/></c></r>");
    Element d = r[0][0];
    EXPECT_THROW(d.append(r), core::ValueError);
    EXPECT_THROW(d.append(d), core::ValueError);
    EXPECT_THROW(r[0].insert(0, r), core::ValueError);
    EXPECT_EQ(bare(r), "<r><c><d/></c></r>");
}

TEST(Element, AppendByTagUsesTheNamespaceMapInScope) {
    Element root = XML(std::string("<ebicsRequest xmlns='") + H004 + "'/>");
    Element id = root.append("OrderID");
    EXPECT_EQ(id.tag(), "OrderID");
    EXPECT_TRUE(id.nsmap().size() == 1);  // in scope from the parent, not its own
    EXPECT_EQ(bare(root),
              std::string("<ebicsRequest xmlns=\"") + H004 + "\"><OrderID/></ebicsRequest>");
    EXPECT_TRUE(root.find("OrderID"));
    std::string braced = std::string("{") + H004 + "}OrderID";
    EXPECT_FALSE(root.find(braced));
    EXPECT_TRUE(XML(root.render()).find(braced));

    Element ns_child = root.append(std::string("{") + H004 + "}Other");
    EXPECT_EQ(bare(ns_child), std::string("<Other xmlns=\"") + H004 + "\"/>");
    EXPECT_THROW(root.append("a:b"), core::ValueError);
}

TEST(Element, InsertPositions) {
    struct Case {
        std::ptrdiff_t index;
        const char* result;
    } cases[] = {
        {0, "<r><x/><a/><b/></r>"},  {1, "<r><a/><x/><b/></r>"},  {2, "<r><a/><b/><x/></r>"},
        {9, "<r><a/><b/><x/></r>"},  {-1, "<r><a/><x/><b/></r>"}, {-2, "<r><x/><a/><b/></r>"},
        {-9, "<r><x/><a/><b/></r>"},
    };
    for (const auto& c : cases) {
        Element r = XML("<r><a/><b/></r>");
        Element x = r.insert(c.index, "x");
        EXPECT_EQ(x.tag(), "x");
        EXPECT_EQ(bare(r), c.result) << c.index;
    }
}

TEST(Element, ReplaceDropsTheOldTail) {
    Element r = XML("<r><a/>old<b/></r>");
    Element a = r[0];
    Element n = XML("<n/>");
    n.set_tail("new");
    r.replace(0, n);
    EXPECT_EQ(bare(r), "<r><n/>new<b/></r>");
    EXPECT_EQ(a.parent(), std::nullopt);
    EXPECT_EQ(a.tail(), std::nullopt);
    EXPECT_THROW(r.replace(5, "z"), core::IndexError);
    r.replace(-1, "z");
    EXPECT_EQ(bare(r), "<r><n/>new<z/></r>");
}

// A handle keeps its tree alive; a subtree taken out of its tree lives on as a
// document of its own with the declarations its names need.
TEST(Element, HandlesOutliveTheirTreeAndDetachedSubtrees) {
    std::optional<Element> c;
    {
        Element root = XML("<r xmlns='urn:u'><c><d>x</d></c></r>");
        c = root[0];
    }
    EXPECT_EQ(c->parent()->plain_tag(), "r");
    EXPECT_EQ(bare(*c), "<c xmlns=\"urn:u\"><d>x</d></c>");

    Element root = *c->parent();
    Element d = (*c)[0];
    root.clear();
    EXPECT_EQ(c->parent(), std::nullopt);
    EXPECT_EQ(bare(root), "<r xmlns=\"urn:u\"/>");
    EXPECT_EQ(bare(*c), "<c xmlns=\"urn:u\"><d>x</d></c>");
    EXPECT_EQ(d.parent(), c);

    Element holder = XML("<h><k/>tail</h>");
    Element k = holder[0];
    holder.remove(k);
    EXPECT_EQ(bare(holder), "<h/>");
    EXPECT_EQ(bare(k), "<k/>tail");
    EXPECT_THROW(holder.remove(k), core::ValueError);
}

// A reference to an entity of an unloaded external subset stays in the tree
// unexpanded; a subtree moved out of its document must not point into that
// document's DTD once the document is gone (a use after free under ASan
// otherwise).
TEST(Element, EntityReferencesOutliveTheirDocument) {
    Element target("n");
    std::optional<Element> moved, detached;
    {
        Element r = XML("<!DOCTYPE r SYSTEM 'none.dtd'><r><c>t&e;u</c><d>&e;</d></r>");
        moved = target.append(r[0]);
        detached = r[0];
        r.clear();
    }
    EXPECT_EQ(target.render("utf-8", false), "<n><c>t&e;u</c></n>");
    EXPECT_EQ(target.findall("c[.='tu']").size(), 1u);
    EXPECT_EQ(moved->text(), "t");
    EXPECT_EQ(detached->render("utf-8", false), "<d>&e;</d>");
    EXPECT_EQ(std::get<Text>(detached->xpath("string(.)")), "");
}

TEST(Element, ClearRemovesEverything) {
    Element r = XML("<p><r a='1' b='2'>text<c/>t<d/></r>tail</p>");
    Element e = r[0];
    e.clear();
    EXPECT_EQ(bare(r), "<p><r/></p>");
    EXPECT_EQ(e.size(), 0u);
    EXPECT_TRUE(e.attrib().empty());
}

TEST(Element, XPathWithTheElementAsContext) {
    Element r = XML("<r xmlns:e='urn:e'><a n='1'>x</a><a n='2'/><e:b/></r>");
    auto nodes = std::get<std::vector<XPathNode>>(r.xpath("a"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(std::get<Element>(nodes[1])["n"], "2");
    auto values = std::get<std::vector<XPathNode>>(r.xpath("a/@n"));
    EXPECT_EQ(std::get<Text>(values[0]), "1");
    EXPECT_EQ(std::get<double>(r.xpath("count(*)")), 3.0);
    EXPECT_EQ(std::get<bool>(r.xpath("boolean(e:b)", {{"e", "urn:e"}})), true);
    EXPECT_EQ(std::get<Text>(r.xpath("string(a)")), "x");
    EXPECT_THROW(r.xpath("a["), core::ValueError);
    EXPECT_THROW(r.xpath("q:b"), core::ValueError);
}

}  // namespace
}  // namespace zelvora::xml
