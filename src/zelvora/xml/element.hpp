// The element handle of every XML tree of the library.
//
// An Element is a light handle on one node of a libxml2 document (an element,
// or a comment, processing instruction or entity reference among the
// children). It holds no data of its own: every handle on the same node shows
// the same values, and a handle keeps the node's document alive. Copying a
// handle copies the reference, not the node.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <zelvora/core/types.hpp>

struct _xmlNode;

namespace zelvora::xml {

using core::Bytes;
using core::Text;

class Document;

// Attribute names ("name" or "{uri}name") and values, in document order.
using Attributes = std::vector<std::pair<Text, Text>>;
// Namespace declarations, prefix (nullopt for the default namespace) to URI,
// in the order in which they are declared or, for nsmap(), nearest first.
using NsMap = std::vector<std::pair<std::optional<Text>, Text>>;
// Prefixes for "prefix:name" steps of find/findall and for xpath.
using Namespaces = std::map<Text, Text>;

enum class NodeKind { element, comment, processing_instruction, entity_reference };

namespace detail {
struct NodeRef;
}

class Element;

// One node of an XPath node set: an element (or comment, ...), or the string
// value of a text or attribute node.
using XPathNode = std::variant<Element, Text>;
// The result of an XPath expression: a node set, a boolean, a number or a string.
using XPathResult = std::variant<std::vector<XPathNode>, bool, double, Text>;

class Element {
  public:
    // A new element, the root of a new document of its own. tag is a local
    // name or "{uri}local"; nsmap's declarations are placed on the element.
    // A tag without URI gives an element without namespace, even when nsmap
    // declares a default namespace.
    explicit Element(std::string_view tag, const Attributes& attrib = {}, const NsMap& nsmap = {});

    NodeKind kind() const;
    bool is_element() const { return kind() == NodeKind::element; }

    // "{uri}local" in a namespace, else the bare local name ("" for other
    // node kinds). A prefix is never part of it.
    Text tag() const;
    // The tag without namespace and prefix.
    Text plain_tag() const;
    // The namespace URI, or nullopt without namespace.
    std::optional<Text> namespace_uri() const;
    Text local_name() const;

    // Text and CDATA directly after the start tag, up to the first child
    // node; nullopt when there is none, "" when there are only empty ones.
    // For a comment or processing instruction: its content.
    std::optional<Text> text() const;
    void set_text(std::optional<std::string_view> text);
    // The same for the text after the end tag; it moves with the element.
    std::optional<Text> tail() const;
    void set_tail(std::optional<std::string_view> tail);

    // Attribute by "name" or "{uri}name", nullopt when missing.
    std::optional<Text> get(std::string_view key) const;
    // Creates or replaces the attribute (ValueError for an invalid name or
    // a value XML cannot carry).
    void set(std::string_view key, std::string_view value);
    // Item access by text key: the attribute, with or without one leading "@".
    std::optional<Text> operator[](std::string_view key) const { return attr(key); }
    std::optional<Text> attr(std::string_view key) const;
    void set_attr(std::string_view key, std::string_view value);
    Attributes attrib() const;

    // The namespace map in scope, nearest declaration of a prefix first.
    NsMap nsmap() const;

    // Child nodes that are not text: elements, comments, processing
    // instructions, entity references.
    std::vector<Element> children() const;
    std::size_t size() const;
    // The child at index (negative from the end); IndexError past the ends.
    Element operator[](std::ptrdiff_t index) const { return child(index); }
    Element child(std::ptrdiff_t index) const;
    std::optional<Element> parent() const;

    // Namespace-blind path search (see path.hpp for the path rules).
    std::optional<Element> find(std::string_view path, const Namespaces& namespaces = {}) const;
    std::vector<Element> findall(std::string_view path, const Namespaces& namespaces = {}) const;

    // Places child (with its subtree and tail) as the last child, moving it
    // out of its old place, and returns it. Namespace declarations already
    // bound in scope at the new place are removed from the subtree.
    Element append(const Element& child);
    // Makes a child from a tag with the namespace map in scope here.
    Element append(std::string_view tag);
    // Inserts before the child at index (negative from the end; past the end
    // appends, before the start inserts first) and returns the child.
    Element insert(std::ptrdiff_t index, const Element& child);
    Element insert(std::ptrdiff_t index, std::string_view tag);
    // Item write by position: the old child leaves with its tail removed.
    void replace(std::ptrdiff_t index, const Element& child);
    void replace(std::ptrdiff_t index, std::string_view tag);
    // Takes the child, with its tail, out of this element.
    void remove(const Element& child);

    // XPath 1.0 with this element as context node.
    XPathResult xpath(std::string_view expression, const Namespaces& namespaces = {}) const;

    // Removes all children, attributes, the text and the tail.
    void clear();

    // The element and its tail as bytes in encoding, never indented, after
    // "<?xml version='1.0' encoding='<encoding>'?>\n" when xml_declaration.
    // A non-root element also carries the declarations in scope above it.
    // LookupError for an encoding libxml2 does not know.
    Bytes render(std::string_view encoding = "utf-8", bool xml_declaration = true) const;
    // Canonical XML 1.0 (inclusive) or Exclusive XML Canonicalization 1.0 of
    // the subtree as a document of its own, with every ' xmlns=""' removed.
    Bytes c14n(bool exclusive = false, bool with_comments = false) const;

    // The tree as plain values: {plain_tag: content}, attributes under
    // "@name", text under "#text" (see to_dict.cpp).
    nlohmann::ordered_json to_dict(bool consistent = false) const;

    // Same node.
    friend bool operator==(const Element& a, const Element& b) { return a.node() == b.node(); }

    _xmlNode* node() const;
    std::shared_ptr<Document> document() const;
    // A handle on a node of a document owned by this layer.
    static Element wrap(_xmlNode* node);

  private:
    explicit Element(std::shared_ptr<detail::NodeRef> ref) : ref_(std::move(ref)) {}
    std::shared_ptr<detail::NodeRef> ref_;
};

}  // namespace zelvora::xml
