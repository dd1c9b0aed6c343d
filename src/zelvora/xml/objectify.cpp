#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/xml/objectify.hpp>
#include <zelvora/xml/path.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

using namespace detail;

namespace {

// The elements with node's tag among its parent's children; node alone at the top.
std::vector<xmlNode*> same_tag_siblings(xmlNode* node) {
    xmlNode* parent = node->parent;
    if (!parent || parent->type != XML_ELEMENT_NODE) return {node};
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (same_tag(c, node)) out.push_back(c);
    return out;
}

std::optional<Element> next_same_tag(xmlNode* node) {
    for (xmlNode* c = node->next; c; c = c->next)
        if (same_tag(c, node)) return Element::wrap(c);
    return std::nullopt;
}

}  // namespace

ObjectifiedElement::ObjectifiedElement(Element element)
    : impl_(std::make_shared<const Impl>(Impl{std::move(element), {}, nullptr})) {}

ObjectifiedElement ObjectifiedElement::placeholder(Text tag, std::shared_ptr<const Impl> parent) {
    return ObjectifiedElement(
        std::make_shared<const Impl>(Impl{std::nullopt, std::move(tag), std::move(parent)}));
}

Text ObjectifiedElement::tag() const { return exists() ? impl_->element->tag() : impl_->tag; }

Text ObjectifiedElement::plain_tag() const { return strip_namespace(tag()); }

std::optional<Text> ObjectifiedElement::text() const {
    return exists() ? impl_->element->text() : std::nullopt;
}

ObjectifiedElement ObjectifiedElement::child(std::string_view name) const {
    if (!name.empty() && name.front() == '@')
        throw core::ValueError("attributes are read with attr(): " + core::repr(name));
    if (!exists()) return placeholder(Text(name), impl_);
    xmlNode* n = impl_->element->node();
    std::optional<Text> uri;
    Text local(name);
    if (!name.empty() && name.front() == '{') {
        std::tie(uri, local) = split_tag(name);
    } else if (n->ns && n->ns->href) {
        uri = str(n->ns->href);
    }
    if (n->type == XML_ELEMENT_NODE)
        for (xmlNode* c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || str(c->name) != local) continue;
            const xmlChar* href = c->ns ? c->ns->href : nullptr;
            if (uri ? href && *uri == str(href) : href == nullptr)
                return ObjectifiedElement(Element::wrap(c));
        }
    return placeholder(Text(name), impl_);
}

ObjectifiedElement ObjectifiedElement::operator[](std::ptrdiff_t index) const {
    if (!exists()) return index == 0 ? *this : placeholder(impl_->tag, impl_->parent);
    xmlNode* n = impl_->element->node();
    auto siblings = same_tag_siblings(n);
    auto count = static_cast<std::ptrdiff_t>(siblings.size());
    std::ptrdiff_t at = index < 0 ? count + index : index;
    if (at >= 0 && at < count)
        return ObjectifiedElement(Element::wrap(siblings[static_cast<std::size_t>(at)]));
    auto parent = impl_->element->parent();
    return placeholder(impl_->element->tag(), parent ? ObjectifiedElement(*parent).impl_ : nullptr);
}

std::optional<Text> ObjectifiedElement::attr(std::string_view key) const {
    return exists() ? impl_->element->attr(key) : std::nullopt;
}

std::size_t ObjectifiedElement::size() const {
    return exists() ? same_tag_siblings(impl_->element->node()).size() : 0;
}

std::optional<ObjectifiedElement> ObjectifiedElement::getparent() const {
    if (!exists()) {
        if (!impl_->parent) return std::nullopt;
        return ObjectifiedElement(impl_->parent);
    }
    auto parent = impl_->element->parent();
    if (!parent) return std::nullopt;
    return ObjectifiedElement(*parent);
}

nlohmann::ordered_json ObjectifiedElement::to_dict(bool consistent) const {
    if (!exists()) throw core::TypeError("'DummyElement' object is not callable");
    return impl_->element->to_dict(consistent);
}

ObjectifiedElement::iterator ObjectifiedElement::begin() const {
    if (!exists()) return {};
    return iterator(Element::wrap(same_tag_siblings(impl_->element->node()).front()));
}

ObjectifiedElement ObjectifiedElement::iterator::operator*() const {
    return ObjectifiedElement(*current_);
}

ObjectifiedElement::iterator& ObjectifiedElement::iterator::operator++() {
    current_ = next_same_tag(current_->node());
    return *this;
}

ObjectifiedView::ObjectifiedView(const ObjectifiedElement& element)
    : node_(element ? element.element()->node() : nullptr) {}

ObjectifiedElement ObjectifiedView::element() const {
    return ObjectifiedElement(Element::wrap(node_));
}

namespace {

bool is_named_text(const xmlChar* name, std::string_view local) {
    // Names are NUL-terminated: a shorter one stops at its NUL.
    const std::size_t size = local.size();
    std::size_t i = 0;
    while (i < size && name[i] == static_cast<xmlChar>(local[i])) ++i;
    return i == size && name[size] == 0;
}

// A child element with that local name in that namespace (null for none).
bool is_named(const xmlNode* c, std::string_view local, const xmlChar* uri) {
    if (!is_named_text(c->name, local)) return false;
    const xmlChar* href = c->ns ? c->ns->href : nullptr;
    return href == uri || (href && uri && xmlStrEqual(href, uri));
}

}  // namespace

ObjectifiedView ObjectifiedView::child(std::string_view local) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return {};
    const xmlChar* uri = node_->ns ? node_->ns->href : nullptr;
    for (xmlNode* c = node_->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && is_named(c, local, uri)) return ObjectifiedView(c);
    return {};
}

void ObjectifiedView::find_children(const std::string_view* names, ObjectifiedView* found,
                                    std::size_t n) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return;
    const xmlChar* uri = node_->ns ? node_->ns->href : nullptr;
    std::size_t missing = n;
    for (xmlNode* c = node_->children; c && missing; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (found[i] || !is_named(c, names[i], uri)) continue;
            found[i] = ObjectifiedView(c);
            --missing;
            break;
        }
    }
}

std::optional<Text> ObjectifiedView::text() const {
    return node_ ? collect_text(node_->children) : std::nullopt;
}

std::optional<Text> ObjectifiedView::attr(std::string_view key) const {
    if (!node_) return std::nullopt;
    if (!key.empty() && key.front() == '@') key.remove_prefix(1);
    // A plain name whose value is one text node is read in place; the rest
    // as the element reads it.
    if (node_->type == XML_ELEMENT_NODE && (key.empty() || key.front() != '{')) {
        for (xmlAttr* a = node_->properties; a; a = a->next) {
            if ((a->ns && a->ns->href) || !is_named_text(a->name, key)) continue;
            xmlNode* value = a->children;
            if (!value) return Text();
            if (value->type == XML_TEXT_NODE && !value->next) return str(value->content);
            break;
        }
    }
    return Element::wrap(node_).attr(key);
}

std::size_t ObjectifiedView::size() const {
    if (!node_) return 0;
    xmlNode* parent = node_->parent;
    if (!parent || parent->type != XML_ELEMENT_NODE) return 1;
    std::size_t count = 0;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (same_tag(c, node_)) ++count;
    return count;
}

ObjectifiedView::iterator ObjectifiedView::begin() const {
    if (!node_) return {};
    xmlNode* parent = node_->parent;
    if (!parent || parent->type != XML_ELEMENT_NODE) return iterator(node_);
    for (xmlNode* c = parent->children; c; c = c->next)
        if (same_tag(c, node_)) return iterator(c);
    return iterator(node_);
}

ObjectifiedView::iterator& ObjectifiedView::iterator::operator++() {
    xmlNode* c = node_->next;
    while (c && !same_tag(c, node_)) c = c->next;
    node_ = c;
    return *this;
}

}  // namespace zelvora::xml
