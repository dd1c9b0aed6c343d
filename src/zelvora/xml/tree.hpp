// Internals shared by the files of the XML layer: node handles, placing of
// subtrees with namespace reconciliation, name and text checks.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string_view>
#include <zelvora/xml/document.hpp>
#include <zelvora/xml/element.hpp>

namespace zelvora::xml::detail {

// The shared part of all handles on one node; node->_private points to it.
struct NodeRef : std::enable_shared_from_this<NodeRef> {
    NodeRef(xmlNode* n, std::shared_ptr<Document> d) : node(n), doc(std::move(d)) {}
    ~NodeRef();
    xmlNode* node;
    std::shared_ptr<Document> doc;
};

// Child nodes that count as children: elements, comments, PIs, entity refs.
bool is_child_node(const xmlNode* node);
bool is_text_node(const xmlNode* node);
// The first text or CDATA node at node or after it, before any other node.
xmlNode* text_node_or_null(xmlNode* node);
// Text and CDATA contents from node on, joined; nullopt when there is none.
std::optional<Text> collect_text(xmlNode* node);
// Removes the run of text nodes starting at node.
void remove_text(xmlNode* node);

// Elements with the same namespace and local name.
bool same_tag(const xmlNode* a, const xmlNode* b);

// True when a node of the subtree has a handle.
bool has_handles(xmlNode* node);
// Takes a subtree out of its tree. When handles remain on it, it becomes the
// root of a new document of its own; otherwise it is freed.
void discard_subtree(xmlNode* node);

// Moves node with its subtree and tail under parent, before next (or as the
// last child when next is null), then reconciles namespace declarations and
// hands the subtree's handles to parent's document.
void place(xmlNode* parent, xmlNode* node, xmlNode* next);
// Replaces old_child by node; old_child's tail is removed and it leaves.
void replace_node(xmlNode* old_child, xmlNode* node);

// After a subtree moved into the document of its new place: drops its
// declarations already bound above it, points its names at the bindings in
// scope, declares what is missing on start, and updates its handles.
void reconcile(xmlNode* start, const std::shared_ptr<Document>& doc);

// A namespace for href usable at node: an existing binding in scope, else a
// new declaration on node under prefix (when free) or a made-up prefix.
xmlNs* find_or_build_ns(xmlNode* node, const xmlChar* href, const xmlChar* prefix,
                        bool is_attribute);

// Splits "{uri}local" into its parts (nullopt URI for a bare or "{}" name).
std::pair<std::optional<Text>, Text> split_tag(std::string_view tag);

// Valid UTF-8 of characters of the XML 1.0 Char production only.
bool utf8_xml_chars_ok(std::string_view s);

// Checks that raise the XML layer's value errors.
void check_tag_name(std::string_view name);
void check_attribute_name(std::string_view name);
void check_prefix(std::string_view prefix);
void check_uri(std::string_view uri);
void check_xml_text(std::string_view text);

// text without leading and trailing white space, as the host's str.strip()
// counts it (ASCII white space and the Unicode spaces and separators).
Text strip_whitespace(std::string_view text);

inline const xmlChar* xc(const Text& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline Text str(const xmlChar* s) { return s ? Text(reinterpret_cast<const char*>(s)) : Text(); }

}  // namespace zelvora::xml::detail
