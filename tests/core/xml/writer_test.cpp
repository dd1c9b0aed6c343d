#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/xml/builder.hpp>
#include <zelvora/xml/prettify.hpp>
#include <zelvora/xml/writer.hpp>

#include "../support/expect_error.hpp"

namespace zelvora::xml {
namespace {

// A tree whose elements hold children or text, written both ways.
struct Tree {
    std::string tag;
    std::optional<std::string> text;
    std::vector<Tree> children;
    std::optional<std::pair<std::string, std::string>> attribute;
};

Tree node(std::string tag, std::vector<Tree> children) {
    return {std::move(tag), std::nullopt, std::move(children), std::nullopt};
}
Tree leaf(std::string tag, std::string text) {
    return {std::move(tag), std::move(text), {}, std::nullopt};
}
Tree leaf(std::string tag, std::string text, std::string attribute, std::string value) {
    return {std::move(tag), std::move(text), {}, std::pair{std::move(attribute), std::move(value)}};
}

Element build(ElementMaker& E, const Tree& t) {
    List children;
    if (t.text) children.emplace_back(*t.text);
    for (const auto& c : t.children) children.emplace_back(build(E, c));
    Attributes attrib;
    if (t.attribute) attrib.push_back(*t.attribute);
    return E(t.tag, children, attrib);
}

void write(Writer& w, const Tree& t) {
    if (t.text && t.attribute)
        w.leaf(t.tag, *t.text, t.attribute->first, t.attribute->second);
    else if (t.text)
        w.leaf(t.tag, *t.text);
    else {
        w.open(t.tag);
        for (const auto& c : t.children) write(w, c);
        w.close();
    }
}

Bytes through_builder(const Tree& root, const std::string& uri) {
    ElementMaker E(uri);
    Element e = build(E, root);
    prettify_xml(e);
    return e.render();
}

Bytes through_writer(const Tree& root, const std::string& uri) {
    Writer w(root.tag, uri);
    for (const auto& c : root.children) write(w, c);
    return w.finish();
}

// libxml2's serialiser is the reference: every tree gives its bytes.
TEST(Writer, WritesWhatTheBuilderIndentedAndRenderedGives) {
    const std::string tricky = "a&b<c>d\"e'f\rg\th\nij\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80]]>";
    std::vector<Tree> trees = {
        node("Document", {leaf("A", "x")}),
        node("Document", {node("A", {})}),
        node("Document",
             {node("Msg", {node("Hdr", {leaf("Id", "ABC"), leaf("Nb", "3")}),
                           node("Inf", {leaf("Amt", "1.00", "Ccy", "EUR"), leaf("Empty", ""),
                                        node("Deep", {node("Deeper", {leaf("Leaf", "v")})})})})}),
        node("Document", {leaf("T", tricky, "a", tricky), leaf("U", tricky)}),
    };
    const std::string uri = "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03";
    for (const auto& t : trees) EXPECT_EQ(through_writer(t, uri), through_builder(t, uri));
}

// libxml2 writes a namespace URI unescaped, which breaks the document for an
// ampersand; the writer escapes it, and refuses what the builder refuses.
TEST(Writer, NamespaceUri) {
    Writer w("Document", "urn:a&b");
    EXPECT_EQ(w.finish(),
              "<?xml version='1.0' encoding='utf-8'?>\n<Document xmlns=\"urn:a&amp;b\"/>");
    test::expect_error<core::ValueError>([] { Writer("Document", "urn:a\"b"); },
                                         "Invalid namespace URI 'urn:a\"b'");
    test::expect_error<core::ValueError>(
        [] {
            ElementMaker E("urn:a\"b");
            E("Document");
        },
        "Invalid namespace URI 'urn:a\"b'");
}

TEST(Writer, RootWithoutChildren) {
    Tree leaf_root = node("Document", {});
    EXPECT_EQ(through_writer(leaf_root, "urn:x"), through_builder(leaf_root, "urn:x"));
    Writer w("Document", "");
    EXPECT_EQ(w.finish(), "<?xml version='1.0' encoding='utf-8'?>\n<Document/>");
}

TEST(Writer, RefusesWhatTheBuilderRefuses) {
    const char* message =
        "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or control "
        "characters";
    for (std::string bad :
         {std::string("a\x01"), std::string("a\0b", 3), std::string("\xff"), std::string("\xc3")}) {
        Writer w("Document", "urn:x");
        test::expect_error<core::ValueError>([&] { w.leaf("A", bad); }, message, bad);
        test::expect_error<core::ValueError>([&] { w.leaf("A", "x", "a", bad); }, message, bad);
    }
}

TEST(Writer, FinishedDocumentTakesNothingMore) {
    Writer w("Document", "urn:x");
    w.leaf("A", "1");
    w.finish();
    test::expect_error<core::RuntimeError>([&] { w.open("B"); }, "the document is finished");
    test::expect_error<core::RuntimeError>([&] { w.leaf("B", ""); }, "the document is finished");
}

}  // namespace
}  // namespace zelvora::xml
