#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <zelvora/core/error.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

using namespace detail;

namespace {

struct XPathContextDeleter {
    void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

void require_children(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE)
        throw core::TypeError("this node does not have children or attributes");
}

// Declares nsmap on a new node and puts it into its tag's namespace. The
// default namespace is declared last, so that a URI bound both with and
// without prefix is written with the prefix.
void set_node_namespaces(xmlNode* node, std::optional<Text> uri, const NsMap& nsmap) {
    NsMap ordered;
    std::optional<std::pair<std::optional<Text>, Text>> default_decl;
    for (const auto& decl : nsmap) {
        if (!decl.first && nsmap.size() > 1 && !default_decl)
            default_decl = decl;
        else
            ordered.push_back(decl);
    }
    if (default_decl) ordered.push_back(*default_decl);
    for (const auto& [prefix, href] : ordered) {
        check_uri(href);
        if (prefix) check_prefix(*prefix);
        const xmlChar* c_prefix = prefix ? xc(*prefix) : nullptr;
        xmlNs* ns = xmlSearchNs(node->doc, node, c_prefix);
        if (!ns || !ns->href || !xmlStrEqual(ns->href, xc(href)))
            ns = xmlNewNs(node, xc(href), c_prefix);
        if (uri && *uri == href) {
            xmlSetNs(node, ns);
            uri.reset();
        }
    }
    if (uri) {
        check_uri(*uri);
        xmlSetNs(node, find_or_build_ns(node, xc(*uri), nullptr, false));
    }
}

xmlNode* nth_child(xmlNode* parent, std::ptrdiff_t index) {
    if (index >= 0) {
        for (xmlNode* c = parent->children; c; c = c->next)
            if (is_child_node(c) && index-- == 0) return c;
    } else {
        for (xmlNode* c = parent->last; c; c = c->prev)
            if (is_child_node(c) && ++index == 0) return c;
    }
    return nullptr;
}

std::string_view strip_at(std::string_view key) {
    if (!key.empty() && key.front() == '@') key.remove_prefix(1);
    return key;
}

}  // namespace

Element::Element(std::string_view tag, const Attributes& attrib, const NsMap& nsmap) {
    auto [uri, local] = split_tag(tag);
    check_tag_name(local);
    auto doc = Document::create();
    xmlNode* node = xmlNewDocNode(doc->get(), nullptr, xc(local), nullptr);
    if (!node) throw std::bad_alloc();
    xmlDocSetRootElement(doc->get(), node);
    set_node_namespaces(node, uri, nsmap);
    ref_ = wrap(node).ref_;
    for (const auto& [key, value] : attrib) set(key, value);
}

Element Element::wrap(xmlNode* node) {
    if (!node || !is_child_node(node)) throw core::TypeError("not an element node");
    if (node->_private) return Element(static_cast<NodeRef*>(node->_private)->shared_from_this());
    auto ref = std::make_shared<NodeRef>(node, Document::of(node->doc));
    node->_private = ref.get();
    return Element(std::move(ref));
}

xmlNode* Element::node() const { return ref_->node; }
std::shared_ptr<Document> Element::document() const { return ref_->doc; }

NodeKind Element::kind() const {
    switch (node()->type) {
        case XML_COMMENT_NODE:
            return NodeKind::comment;
        case XML_PI_NODE:
            return NodeKind::processing_instruction;
        case XML_ENTITY_REF_NODE:
            return NodeKind::entity_reference;
        default:
            return NodeKind::element;
    }
}

Text Element::tag() const {
    xmlNode* n = node();
    if (n->type != XML_ELEMENT_NODE) return {};
    if (n->ns && n->ns->href) return "{" + str(n->ns->href) + "}" + str(n->name);
    return str(n->name);
}

Text Element::plain_tag() const { return is_element() ? str(node()->name) : Text(); }
Text Element::local_name() const { return plain_tag(); }

std::optional<Text> Element::namespace_uri() const {
    xmlNode* n = node();
    if (n->type == XML_ELEMENT_NODE && n->ns && n->ns->href) return str(n->ns->href);
    return std::nullopt;
}

std::optional<Text> Element::text() const {
    xmlNode* n = node();
    switch (n->type) {
        case XML_ELEMENT_NODE:
            return collect_text(n->children);
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            if (n->content) return str(n->content);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void Element::set_text(std::optional<std::string_view> value) {
    xmlNode* n = node();
    if (value) check_xml_text(*value);
    if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) {
        xmlNodeSetContent(n, value ? xc(Text(*value)) : nullptr);
        return;
    }
    require_children(n);
    remove_text(n->children);
    if (!value) return;
    xmlNode* t = xmlNewDocTextLen(n->doc, reinterpret_cast<const xmlChar*>(value->data()),
                                  static_cast<int>(value->size()));
    if (!t) throw std::bad_alloc();
    if (!n->children)
        xmlAddChild(n, t);
    else
        xmlAddPrevSibling(n->children, t);
}

std::optional<Text> Element::tail() const { return collect_text(node()->next); }

void Element::set_tail(std::optional<std::string_view> value) {
    xmlNode* n = node();
    if (value) check_xml_text(*value);
    remove_text(n->next);
    if (!value) return;
    xmlNode* t = xmlNewDocTextLen(n->doc, reinterpret_cast<const xmlChar*>(value->data()),
                                  static_cast<int>(value->size()));
    if (!t) throw std::bad_alloc();
    xmlAddNextSibling(n, t);
}

std::optional<Text> Element::get(std::string_view key) const {
    xmlNode* n = node();
    if (n->type != XML_ELEMENT_NODE) return std::nullopt;
    auto [uri, local] = split_tag(key);
    // The attributes in the tree only: defaults a DTD declares are not applied.
    for (xmlAttr* a = n->properties; a; a = a->next) {
        if (str(a->name) != local) continue;
        const xmlChar* href = a->ns ? a->ns->href : nullptr;
        if (uri ? !href || *uri != str(href) : href != nullptr) continue;
        XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
        return str(value.get());
    }
    return std::nullopt;
}

void Element::set(std::string_view key, std::string_view value) {
    xmlNode* n = node();
    require_children(n);
    auto [uri, local] = split_tag(key);
    check_attribute_name(local);
    check_xml_text(value);
    xmlNs* ns = nullptr;
    if (uri) {
        check_uri(*uri);
        ns = find_or_build_ns(n, xc(*uri), nullptr, true);
    }
    if (!xmlSetNsProp(n, ns, xc(local), xc(Text(value)))) throw std::bad_alloc();
}

std::optional<Text> Element::attr(std::string_view key) const { return get(strip_at(key)); }

void Element::set_attr(std::string_view key, std::string_view value) { set(strip_at(key), value); }

Attributes Element::attrib() const {
    Attributes out;
    xmlNode* n = node();
    if (n->type != XML_ELEMENT_NODE) return out;
    for (xmlAttr* a = n->properties; a; a = a->next) {
        Text name =
            a->ns && a->ns->href ? "{" + str(a->ns->href) + "}" + str(a->name) : str(a->name);
        XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
        out.emplace_back(std::move(name), str(value.get()));
    }
    return out;
}

NsMap Element::nsmap() const {
    NsMap out;
    for (xmlNode* n = node(); n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        for (xmlNs* ns = n->nsDef; ns; ns = ns->next) {
            std::optional<Text> prefix;
            if (ns->prefix) prefix = str(ns->prefix);
            bool known = false;
            for (const auto& decl : out) known = known || decl.first == prefix;
            if (!known) out.emplace_back(prefix, str(ns->href));
        }
    }
    return out;
}

std::vector<Element> Element::children() const {
    std::vector<Element> out;
    if (node()->type != XML_ELEMENT_NODE) return out;
    for (xmlNode* c = node()->children; c; c = c->next)
        if (is_child_node(c)) out.push_back(wrap(c));
    return out;
}

std::size_t Element::size() const {
    std::size_t count = 0;
    if (node()->type != XML_ELEMENT_NODE) return 0;
    for (xmlNode* c = node()->children; c; c = c->next)
        if (is_child_node(c)) ++count;
    return count;
}

Element Element::child(std::ptrdiff_t index) const {
    xmlNode* c = node()->type == XML_ELEMENT_NODE ? nth_child(node(), index) : nullptr;
    if (!c) throw core::IndexError("list index out of range");
    return wrap(c);
}

std::optional<Element> Element::parent() const {
    xmlNode* p = node()->parent;
    if (p && p->type == XML_ELEMENT_NODE) return wrap(p);
    return std::nullopt;
}

Element Element::append(const Element& child) {
    require_children(node());
    place(node(), child.node(), nullptr);
    return child;
}

Element Element::append(std::string_view tag) {
    require_children(node());
    return append(Element(tag, {}, nsmap()));
}

Element Element::insert(std::ptrdiff_t index, const Element& child) {
    require_children(node());
    xmlNode* next = nth_child(node(), index);
    // Before the start: first, as a list would put it.
    if (!next && index < 0) next = nth_child(node(), 0);
    if (next == child.node()) return child;
    place(node(), child.node(), next);
    return child;
}

Element Element::insert(std::ptrdiff_t index, std::string_view tag) {
    require_children(node());
    return insert(index, Element(tag, {}, nsmap()));
}

void Element::replace(std::ptrdiff_t index, const Element& child) {
    require_children(node());
    xmlNode* old = nth_child(node(), index);
    if (!old) throw core::IndexError("list assignment index out of range");
    replace_node(old, child.node());
}

void Element::replace(std::ptrdiff_t index, std::string_view tag) {
    require_children(node());
    if (!nth_child(node(), index)) throw core::IndexError("list assignment index out of range");
    replace(index, Element(tag, {}, nsmap()));
}

void Element::remove(const Element& child) {
    if (child.node()->parent != node())
        throw core::ValueError("Element is not a child of this node.");
    discard_subtree(child.node());
}

void Element::clear() {
    xmlNode* n = node();
    if (n->type != XML_ELEMENT_NODE) {
        set_text(std::nullopt);
        set_tail(std::nullopt);
        return;
    }
    remove_text(n->children);
    remove_text(n->next);
    if (n->properties) {
        xmlFreePropList(n->properties);
        n->properties = nullptr;
    }
    for (xmlNode* c = n->children; c;) {
        xmlNode* next = c->next;
        while (next && !is_child_node(next)) next = next->next;
        if (is_child_node(c)) discard_subtree(c);
        c = next;
    }
}

XPathResult Element::xpath(std::string_view expression, const Namespaces& namespaces) const {
    struct Failure {
        Text message;
        static void record(void* data, xmlError* error) {
            auto* self = static_cast<Failure*>(data);
            if (self->message.empty() && error && error->message) {
                self->message = error->message;
                while (!self->message.empty() && self->message.back() == '\n')
                    self->message.pop_back();
            }
        }
    } failure;
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx(xmlXPathNewContext(node()->doc));
    if (!ctx) throw std::bad_alloc();
    ctx->node = node();
    ctx->error = &Failure::record;
    ctx->userData = &failure;
    for (const auto& [prefix, uri] : namespaces) xmlXPathRegisterNs(ctx.get(), xc(prefix), xc(uri));
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> obj(
        xmlXPathEvalExpression(xc(Text(expression)), ctx.get()));
    if (!obj)
        throw core::ValueError(failure.message.empty() ? "Invalid expression" : failure.message);
    switch (obj->type) {
        case XPATH_NODESET: {
            std::vector<XPathNode> nodes;
            if (obj->nodesetval)
                for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
                    xmlNode* n = obj->nodesetval->nodeTab[i];
                    if (is_child_node(n)) {
                        nodes.emplace_back(wrap(n));
                    } else if (is_text_node(n) || n->type == XML_ATTRIBUTE_NODE) {
                        XmlCharPtr value(xmlNodeGetContent(n));
                        nodes.emplace_back(str(value.get()));
                    }
                }
            return nodes;
        }
        case XPATH_BOOLEAN:
            return obj->boolval != 0;
        case XPATH_NUMBER:
            return obj->floatval;
        case XPATH_STRING:
            return str(obj->stringval);
        default:
            throw core::ValueError("unsupported XPath result");
    }
}

}  // namespace zelvora::xml
