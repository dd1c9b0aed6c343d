// The element tree as plain values for callers that need no XML: EBICS
// order data (HTD, HAA, ...) returned to the application.
#include <zelvora/core/error.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/path.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

using namespace detail;

namespace {

const char* node_class(NodeKind kind) {
    switch (kind) {
        case NodeKind::comment:
            return "_Comment";
        case NodeKind::processing_instruction:
            return "_ProcessingInstruction";
        default:
            return "_Entity";
    }
}

nlohmann::ordered_json content(const Element& e, bool consistent) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& child : e.children()) {
        if (!child.is_element())
            throw core::AttributeError(Text("'") + node_class(child.kind()) +
                                       "' object has no attribute 'to_dict'");
        Text key = child.plain_tag();
        auto value = content(child, consistent);
        if (!d.contains(key)) {
            d[key] = std::move(value);
        } else {
            auto& slot = d[key];
            // A content value is never a list itself, so a list means repeats.
            if (!slot.is_array()) {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                list.push_back(std::move(slot));
                slot = std::move(list);
            }
            slot.push_back(std::move(value));
        }
    }
    for (const auto& [name, value] : e.attrib()) d["@" + strip_namespace(name)] = value;
    auto text = e.text();
    Text stripped = text ? strip_whitespace(*text) : Text();
    if (!stripped.empty()) {
        if (consistent || !d.empty())
            d["#text"] = stripped;
        else
            return stripped;
    }
    if (!consistent && d.empty()) return nullptr;
    return d;
}

}  // namespace

nlohmann::ordered_json Element::to_dict(bool consistent) const {
    if (!is_element())
        throw core::AttributeError(Text("'") + node_class(kind()) +
                                   "' object has no attribute 'to_dict'");
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[plain_tag()] = content(*this, consistent);
    return out;
}

}  // namespace zelvora::xml
