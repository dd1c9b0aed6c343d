#include <gtest/gtest.h>

#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/prettify.hpp>

namespace zelvora::xml {
namespace {

Bytes pretty(const char* xml, int level = 0) {
    Element root = XML(xml);
    prettify_xml(root, level);
    Bytes once = root.render("utf-8", false);
    prettify_xml(root, level);
    EXPECT_EQ(root.render("utf-8", false), once) << "not idempotent: " << xml;
    return once;
}

TEST(Prettify, Layouts) {
    struct Case {
        const char* xml;
        int level;
        const char* pretty;
    } cases[] = {
        {"<r><c/></r>", 0, "<r>\n  <c/>\n</r>\n"},
        {"<r><a><b/></a></r>", 0, "<r>\n  <a>\n    <b/>\n  </a>\n</r>\n"},
        {"<r><a>x</a><b> </b></r>", 0, "<r>\n  <a>x</a>\n  <b> </b>\n</r>\n"},
        // Mixed content keeps its text; only blank texts and tails change.
        {"<r>text<a/>tail<b/></r>", 0, "<r>text<a/>tail<b/>\n</r>\n"},
        {"<r>\n\n<a/>   </r>", 0, "<r>\n  <a/>\n</r>\n"},
        // Leaves: untouched at level 0, a blank tail indented below it.
        {"<r> </r>", 0, "<r> </r>"},
        {"<r> </r>", 1, "<r> </r>\n  "},
        {"<r><?pi x?><c/></r>", 0, "<r>\n  <?pi x?>\n  <c/>\n</r>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty(c.xml, c.level), c.pretty) << c.xml;
}

TEST(Prettify, TextsAndTailsOfTheSpecimen) {
    Element root = XML("<r><a><b/></a></r>");
    prettify_xml(root);
    Element a = root[0];
    Element b = a[0];
    EXPECT_EQ(root.text(), "\n  ");
    EXPECT_EQ(a.text(), "\n    ");
    EXPECT_EQ(b.tail(), "\n  ");
    EXPECT_EQ(a.tail(), "\n");
    EXPECT_EQ(root.tail(), "\n");
    EXPECT_EQ(b.text(), std::nullopt);
}

}  // namespace
}  // namespace zelvora::xml
