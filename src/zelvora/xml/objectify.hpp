// The objectified view of a tree, for reading optional branches of bank
// documents (camt statements, EBICS order lists) without a test on the way.
//
// child("Ntry") gives the first child of that local name in the element's
// own namespace; when there is none, a placeholder: false, no text, size 0,
// iterating over nothing, and giving further placeholders for whatever is
// read from it. So
//     auto bic = ntry.child("NtryDtls").child("TxDtls").child("RltdAgts")
//                    .child("DbtrAgt").child("FinInstnId").child("BIC").text();
// is nullopt when any element on the way is missing.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <zelvora/xml/element.hpp>

namespace zelvora::xml {

class ObjectifiedElement {
  public:
    // A view of a real element.
    explicit ObjectifiedElement(Element element);

    // False for a placeholder, true for every real element.
    bool exists() const { return impl_->element.has_value(); }
    explicit operator bool() const { return exists(); }
    // The real element, nullopt for a placeholder.
    const std::optional<Element>& element() const { return impl_->element; }

    // A real element's tag; a placeholder's name as it was read.
    Text tag() const;
    Text plain_tag() const;
    // The element's own text as in the document; nullopt for a placeholder.
    std::optional<Text> text() const;

    // The first child with that local name in this element's namespace (or,
    // for "{uri}local", in that one); a placeholder when there is none.
    // A name beginning with "@" is refused (ValueError): use attr().
    ObjectifiedElement child(std::string_view name) const;
    // The same as child().
    ObjectifiedElement operator[](std::string_view name) const { return child(name); }
    // The sibling with the same tag at index (negative from the last); a
    // placeholder sibling (full tag, same parent) when there is none. On a
    // placeholder, 0 gives the placeholder itself.
    ObjectifiedElement operator[](std::ptrdiff_t index) const;
    // An attribute, key with or without "@"; nullopt when missing and on a placeholder.
    std::optional<Text> attr(std::string_view key) const;

    // The number of elements with this tag among the parent's children (1
    // for the root, 0 for a placeholder).
    std::size_t size() const;

    // The element or placeholder under which this was read; for a real
    // element its parent element. nullopt at the root.
    std::optional<ObjectifiedElement> getparent() const;

    nlohmann::ordered_json to_dict(bool consistent = false) const;

    // Iterates over the elements with this tag among the parent's children,
    // from the parent's first one (the root alone at the top; nothing for a
    // placeholder).
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ObjectifiedElement;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ObjectifiedElement;

        iterator() = default;
        ObjectifiedElement operator*() const;
        iterator& operator++();
        iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.current_.has_value() == b.current_.has_value() &&
                   (!a.current_ || *a.current_ == *b.current_);
        }

      private:
        friend class ObjectifiedElement;
        explicit iterator(std::optional<Element> current) : current_(std::move(current)) {}
        std::optional<Element> current_;
    };
    iterator begin() const;
    iterator end() const { return {}; }

  private:
    struct Impl {
        std::optional<Element> element;
        Text tag;
        std::shared_ptr<const Impl> parent;  // placeholders only; may be null
    };
    explicit ObjectifiedElement(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static ObjectifiedElement placeholder(Text tag, std::shared_ptr<const Impl> parent);
    std::shared_ptr<const Impl> impl_;
};

// The same reads as ObjectifiedElement for hot loops over a large tree:
// a plain pointer, copied freely, that allocates nothing on the way down a
// path. It owns nothing: keep an ObjectifiedElement of the tree (or an
// Element) alive while a view is used. Names are local names, looked up in
// the element's own namespace.
class ObjectifiedView {
  public:
    // A placeholder: false, no text, size 0, iterating over nothing.
    ObjectifiedView() = default;
    explicit ObjectifiedView(const ObjectifiedElement& element);

    explicit operator bool() const { return node_ != nullptr; }
    // An owning handle of the element; the element must exist.
    ObjectifiedElement element() const;

    // As ObjectifiedElement::child(local) for a name without braces.
    ObjectifiedView child(std::string_view local) const;
    // The element reached by taking the first child of each name in turn.
    ObjectifiedView at(std::initializer_list<std::string_view> path) const {
        ObjectifiedView v = *this;
        for (auto name : path) v = v.child(name);
        return v;
    }
    // The first child of each name, found in one pass over the children;
    // a placeholder for a name without one.
    template <std::size_t N>
    std::array<ObjectifiedView, N> children(const std::array<std::string_view, N>& names) const {
        std::array<ObjectifiedView, N> found;
        find_children(names.data(), found.data(), N);
        return found;
    }
    // As ObjectifiedElement::text(), attr() and size().
    std::optional<Text> text() const;
    std::optional<Text> attr(std::string_view key) const;
    std::size_t size() const;

    // Over the elements with this tag among the parent's children, from the
    // parent's first one, as ObjectifiedElement's iteration.
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ObjectifiedView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ObjectifiedView;

        iterator() = default;
        ObjectifiedView operator*() const { return ObjectifiedView(node_); }
        iterator& operator++();
        iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.node_ == b.node_; }

      private:
        friend class ObjectifiedView;
        explicit iterator(_xmlNode* node) : node_(node) {}
        _xmlNode* node_ = nullptr;
    };
    iterator begin() const;
    iterator end() const { return {}; }

  private:
    explicit ObjectifiedView(_xmlNode* node) : node_(node) {}
    void find_children(const std::string_view* names, ObjectifiedView* found, std::size_t n) const;
    _xmlNode* node_ = nullptr;
};

}  // namespace zelvora::xml
