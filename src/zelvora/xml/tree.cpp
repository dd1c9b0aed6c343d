#include <libxml/entities.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <utf8proc.h>

#include <cstdio>
#include <string_view>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml::detail {

namespace {

// Prefixes under which well-known namespaces are declared when a name needs
// a declaration that nothing in scope provides.
struct DefaultPrefix {
    std::string_view uri;
    std::string_view prefix;
};
constexpr DefaultPrefix default_prefixes[] = {
    {"http://www.w3.org/XML/1998/namespace", "xml"},
    {"http://www.w3.org/1999/xhtml", "html"},
    {"http://www.w3.org/1999/XSL/Transform", "xsl"},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
    {"http://schemas.xmlsoap.org/wsdl/", "wsdl"},
    {"http://www.w3.org/2001/XMLSchema", "xs"},
    {"http://www.w3.org/2001/XMLSchema-instance", "xsi"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
};

// Calls f for node and every node below it in document order; does not
// descend into entity references (their children belong to the DTD).
template <class F>
void for_each_node(xmlNode* root, F&& f) {
    xmlNode* cur = root;
    while (cur) {
        f(cur);
        if (cur->type == XML_ELEMENT_NODE && cur->children) {
            cur = cur->children;
            continue;
        }
        while (cur != root && !cur->next) cur = cur->parent;
        if (cur == root) break;
        cur = cur->next;
    }
}

// The namespace declaration for href that covers node; for attributes a
// prefixed one is preferred, as an unprefixed attribute has no namespace.
xmlNs* search_ns_by_href(xmlNode* node, const xmlChar* href, bool is_attribute) {
    if (!href || !node) return nullptr;
    if (xmlStrEqual(href, XML_XML_NAMESPACE)) return xmlSearchNsByHref(node->doc, node, href);
    xmlNs* default_ns = nullptr;
    xmlNode* element = node;
    for (xmlNode* cur = node; cur; cur = cur->parent) {
        if (cur->type != XML_ELEMENT_NODE) continue;
        auto consider = [&](xmlNs* ns) -> xmlNs* {
            if (!ns->href || !xmlStrEqual(href, ns->href)) return nullptr;
            if (!ns->prefix && is_attribute) {
                if (!default_ns) default_ns = ns;
                return nullptr;
            }
            return xmlSearchNs(element->doc, element, ns->prefix) == ns ? ns : nullptr;
        };
        for (xmlNs* ns = cur->nsDef; ns; ns = ns->next)
            if (xmlNs* found = consider(ns)) return found;
        if (cur != element && cur->ns)
            if (xmlNs* found = consider(cur->ns)) return found;
    }
    if (default_ns && xmlSearchNs(element->doc, element, nullptr) == default_ns) return default_ns;
    return nullptr;
}

Text made_up_prefix(xmlNode* node) {
    return "ns" + std::to_string(Document::of(node->doc)->next_prefix_number());
}

void move_tail(xmlNode* tail, xmlNode* target) {
    tail = text_node_or_null(tail);
    while (tail) {
        xmlNode* next = text_node_or_null(tail->next);
        // Unlink first: xmlAddNextSibling frees a merged text node in place.
        xmlUnlinkNode(tail);
        target = xmlAddNextSibling(target, tail);
        tail = next;
    }
}

// An entity reference borrows its declaration's content from the DTD of its
// document; after a move it must not point into the DTD it came from, which
// goes with the old document.
void point_at_declaration(xmlNode* reference) {
    xmlEntity* declaration = xmlGetDocEntity(reference->doc, reference->name);
    reference->children = reference->last = reinterpret_cast<xmlNode*>(declaration);
    reference->content = declaration ? declaration->content : nullptr;
}

bool is_ancestor_or_self(const xmlNode* candidate, const xmlNode* node) {
    for (; node; node = node->parent)
        if (node == candidate) return true;
    return false;
}

void link_last_child(xmlNode* parent, xmlNode* node) {
    node->parent = parent;
    if (!parent->children) {
        parent->children = parent->last = node;
    } else {
        node->prev = parent->last;
        parent->last->next = node;
        parent->last = node;
    }
    if (node->doc != parent->doc) xmlSetTreeDoc(node, parent->doc);
}

}  // namespace

bool utf8_xml_chars_ok(std::string_view s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) return false;
        bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                  (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok) return false;
        p += n;
        left -= n;
    }
    return true;
}

namespace {

// White space beyond ASCII as the host's str.strip() counts it.
constexpr char32_t unicode_spaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                       0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_space(char32_t cp) {
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
    for (char32_t s : unicode_spaces)
        if (s == cp) return true;
    return false;
}

// The code point at s[i] and its length (a stray byte counts as itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
        len = 1;
        return static_cast<unsigned char>(s[i]);
    }
    len = static_cast<std::size_t>(n);
    return static_cast<char32_t>(cp);
}

}  // namespace

Text strip_whitespace(std::string_view s) {
    std::size_t begin = 0, len = 0;
    while (begin < s.size() && is_space(decode_at(s, begin, len))) begin += len;
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size(); i += len)
        if (!is_space(decode_at(s, i, len))) end = i + len;
    return Text(s.substr(begin, end - begin));
}

NodeRef::~NodeRef() {
    if (node && node->_private == this) node->_private = nullptr;
}

bool is_child_node(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ENTITY_REF_NODE:
            return true;
        default:
            return false;
    }
}

bool is_text_node(const xmlNode* node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

xmlNode* text_node_or_null(xmlNode* node) {
    while (node) {
        if (is_text_node(node)) return node;
        if (node->type != XML_XINCLUDE_START && node->type != XML_XINCLUDE_END) return nullptr;
        node = node->next;
    }
    return nullptr;
}

std::optional<Text> collect_text(xmlNode* node) {
    node = text_node_or_null(node);
    if (!node) return std::nullopt;
    Text out;
    for (; node; node = text_node_or_null(node->next)) out += str(node->content);
    return out;
}

void remove_text(xmlNode* node) {
    node = text_node_or_null(node);
    while (node) {
        xmlNode* next = text_node_or_null(node->next);
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        node = next;
    }
}

bool same_tag(const xmlNode* a, const xmlNode* b) {
    if (a->type != XML_ELEMENT_NODE || b->type != XML_ELEMENT_NODE ||
        !xmlStrEqual(a->name, b->name))
        return false;
    const xmlChar* ha = a->ns ? a->ns->href : nullptr;
    const xmlChar* hb = b->ns ? b->ns->href : nullptr;
    return ha == hb || (ha && hb && xmlStrEqual(ha, hb));
}

bool has_handles(xmlNode* node) {
    bool found = false;
    for_each_node(node, [&](xmlNode* n) {
        if (n->_private) found = true;
    });
    return found;
}

void discard_subtree(xmlNode* node) {
    xmlNode* tail = node->next;
    xmlUnlinkNode(node);
    if (!has_handles(node)) {
        remove_text(tail);
        xmlFreeNode(node);
        return;
    }
    auto doc = Document::create();
    auto keep_old = Document::of(node->doc);
    xmlAddChild(reinterpret_cast<xmlNode*>(doc->get()), node);
    move_tail(tail, node);
    reconcile(node, doc);
}

void place(xmlNode* parent, xmlNode* node, xmlNode* next) {
    if (is_ancestor_or_self(node, parent)) throw core::ValueError("cannot append parent to itself");
    auto keep_old = Document::of(node->doc);
    xmlNode* tail = node->next;
    xmlUnlinkNode(node);
    if (next)
        xmlAddPrevSibling(next, node);
    else
        link_last_child(parent, node);
    move_tail(tail, node);
    reconcile(node, Document::of(parent->doc));
}

void replace_node(xmlNode* old_child, xmlNode* node) {
    if (old_child == node) return;
    if (is_ancestor_or_self(node, old_child->parent))
        throw core::ValueError("cannot append parent to itself");
    auto keep_old = Document::of(node->doc);
    xmlNode* tail = node->next;
    remove_text(old_child->next);
    xmlReplaceNode(old_child, node);
    move_tail(tail, node);
    reconcile(node, Document::of(old_child->doc));
    discard_subtree(old_child);
}

void reconcile(xmlNode* start, const std::shared_ptr<Document>& doc) {
    struct Mapping {
        xmlNs* old_ns;
        xmlNs* new_ns;
    };
    std::vector<Mapping> cache;
    xmlNs* removed = nullptr;

    auto fix = [&](xmlNode* node, xmlNs*& ns, bool is_attribute) {
        bool prefixed_attribute = is_attribute && ns->prefix;
        for (const auto& m : cache) {
            if (m.old_ns != ns) continue;
            // An attribute must keep a prefix, or it leaves its namespace.
            if (prefixed_attribute && !m.new_ns->prefix) continue;
            ns = m.new_ns;
            return;
        }
        xmlNs* found = nullptr;
        // A name in a default namespace declared above its old place keeps
        // writing without prefix where no default namespace is in scope.
        if (!is_attribute && !ns->prefix && !search_ns_by_href(start, ns->href, false) &&
            !xmlSearchNs(start->doc, start, nullptr) && !xmlSearchNs(node->doc, node, nullptr)) {
            found = xmlNewNs(start, ns->href, nullptr);
            if (!found) throw std::bad_alloc();
        } else {
            found = find_or_build_ns(start, ns->href, ns->prefix, is_attribute);
        }
        cache.push_back({ns, found});
        ns = found;
    };

    for_each_node(start, [&](xmlNode* node) {
        if (node->_private) static_cast<NodeRef*>(node->_private)->doc = doc;
        if (node->type == XML_ENTITY_REF_NODE) point_at_declaration(node);
        if (node->type != XML_ELEMENT_NODE) return;
        for (xmlAttr* attr = node->properties; attr; attr = attr->next)
            for (xmlNode* part = attr->children; part; part = part->next)
                if (part->type == XML_ENTITY_REF_NODE) point_at_declaration(part);
        // Declarations whose URI is bound above go; their users take that binding.
        for (xmlNs** link = &node->nsDef; *link;) {
            xmlNs* ns = *link;
            xmlNs* bound = xmlSearchNsByHref(node->doc, node->parent, ns->href);
            if (!bound) {
                cache.push_back({ns, ns});
                link = &ns->next;
            } else {
                cache.push_back({ns, bound});
                *link = ns->next;
                ns->next = removed;
                removed = ns;
            }
        }
        if (node->ns) fix(node, node->ns, false);
        for (xmlAttr* attr = node->properties; attr; attr = attr->next)
            if (attr->ns) fix(node, attr->ns, true);
    });
    if (removed) xmlFreeNsList(removed);
}

xmlNs* find_or_build_ns(xmlNode* node, const xmlChar* href, const xmlChar* prefix,
                        bool is_attribute) {
    xmlNs* ns = search_ns_by_href(node, href, is_attribute);
    if (ns && !(is_attribute && !ns->prefix)) return ns;
    Text chosen;
    if (prefix) {
        chosen = str(prefix);
    } else {
        std::string_view uri(reinterpret_cast<const char*>(href));
        for (const auto& d : default_prefixes)
            if (d.uri == uri) chosen = Text(d.prefix);
        if (chosen.empty()) chosen = made_up_prefix(node);
    }
    while (xmlSearchNs(node->doc, node, xc(chosen))) chosen = made_up_prefix(node);
    ns = xmlNewNs(node, href, xc(chosen));
    if (!ns) throw std::bad_alloc();
    return ns;
}

std::pair<std::optional<Text>, Text> split_tag(std::string_view tag) {
    if (tag.empty() || tag.front() != '{') return {std::nullopt, Text(tag)};
    auto end = tag.find('}');
    if (end == std::string_view::npos)
        throw core::ValueError("Invalid namespace URI " + core::repr(tag));
    std::string_view uri = tag.substr(1, end - 1);
    Text local(tag.substr(end + 1));
    if (uri.empty()) return {std::nullopt, local};
    return {Text(uri), local};
}

void check_tag_name(std::string_view name) {
    if (name.empty()) throw core::ValueError("Empty tag name");
    Text n(name);
    if (n.find('\0') != Text::npos || n.find(':') != Text::npos || !utf8_xml_chars_ok(n) ||
        xmlValidateNameValue(xc(n)) == 0)
        throw core::ValueError("Invalid tag name " + core::repr(name));
}

void check_attribute_name(std::string_view name) {
    Text n(name);
    if (n.empty() || n.find('\0') != Text::npos || n.find(':') != Text::npos ||
        !utf8_xml_chars_ok(n) || xmlValidateNameValue(xc(n)) == 0)
        throw core::ValueError("Invalid attribute name " + core::repr(name));
}

void check_prefix(std::string_view prefix) {
    Text p(prefix);
    if (p.empty() || p.find('\0') != Text::npos || !utf8_xml_chars_ok(p) ||
        xmlValidateNCName(xc(p), 0) != 0)
        throw core::ValueError("Invalid namespace prefix " + core::repr(prefix));
}

void check_uri(std::string_view uri) {
    Text u(uri);
    xmlURIPtr parsed =
        u.find('\0') == Text::npos && utf8_xml_chars_ok(u) ? xmlParseURI(u.c_str()) : nullptr;
    if (!parsed) throw core::ValueError("Invalid namespace URI " + core::repr(uri));
    xmlFreeURI(parsed);
}

void check_xml_text(std::string_view text) {
    if (!utf8_xml_chars_ok(text))
        throw core::ValueError(
            "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or control "
            "characters");
}

}  // namespace zelvora::xml::detail
