#include <zelvora/xml/prettify.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

namespace {

bool is_blank(const std::optional<Text>& text) {
    return !text || detail::strip_whitespace(*text).empty();
}

}  // namespace

void prettify_xml(Element& elem, int level) {
    Text indent = "\n" + Text(static_cast<std::size_t>(level) * 2, ' ');
    auto children = elem.children();
    if (!children.empty()) {
        if (is_blank(elem.text())) elem.set_text(indent + "  ");
        if (is_blank(elem.tail())) elem.set_tail(indent);
        for (auto& child : children) prettify_xml(child, level + 1);
        if (is_blank(children.back().tail())) children.back().set_tail(indent);
    } else if (level != 0 && is_blank(elem.tail())) {
        elem.set_tail(indent);
    }
}

void prettify_xml(Element&& elem, int level) { prettify_xml(elem, level); }

}  // namespace zelvora::xml
