// The one way the library builds XML documents.
//
//     ElementMaker E("urn:iso:std:iso:20022:tech:xsd:pain.001.001.03");
//     Element dbtr = E("Dbtr", {E("Nm", {name}),
//                               country ? Node(E("PstlAdr", {E("Ctry", {*country})})) : Node()});
//
// Children are elements, texts, nested lists and mappings (Map): "@key" an
// attribute, "#text" the text, any other key a child element made from the
// value; the keys "End" and "Value" come after all others (the order the
// EBICS schema wants for DateRange and Parameter). Children equal to none,
// false or zero are left out.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <zelvora/xml/element.hpp>

namespace zelvora::xml {

class Node;
using List = std::vector<Node>;
// An element factory passed uncalled: it is called when the child is added.
using Factory = std::function<Element()>;

// A mapping child, entries in the order given.
class Map {
  public:
    Map() = default;
    Map(std::initializer_list<std::pair<Text, Node>> entries);
    explicit Map(std::vector<std::pair<Text, Node>> entries);
    const std::vector<std::pair<Text, Node>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<Text, Node>> entries_;
};

// One child of a builder call (or the value of a Map entry).
class Node {
  public:
    using Value =
        std::variant<std::monostate, bool, std::int64_t, double, Text, Element, List, Map, Factory>;

    Node() = default;  // none: left out
    Node(std::nullptr_t) {}
    Node(std::nullopt_t) {}
    Node(bool value) : value_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Node(T value)
        : value_(static_cast<std::int64_t>(value)) {}
    Node(double value) : value_(value) {}
    Node(const char* text) : value_(Text(text)) {}
    Node(std::string text) : value_(std::move(text)) {}
    Node(std::string_view text) : value_(Text(text)) {}
    Node(Element element) : value_(std::move(element)) {}
    Node(List list) : value_(std::move(list)) {}
    Node(std::initializer_list<Node> list) : value_(List(list)) {}
    Node(Map map) : value_(std::move(map)) {}
    Node(Factory factory) : value_(std::move(factory)) {}
    template <class T>
    Node(const std::optional<T>& value) {
        if (value) *this = Node(*value);
    }
    template <class T>
    requires(!std::same_as<T, Node>) Node(const std::vector<T>& values) {
        List list;
        for (const auto& v : values) list.emplace_back(v);
        value_ = std::move(list);
    }

    const Value& value() const { return value_; }

  private:
    Value value_;
};

class ElementMaker {
  public:
    // No namespace: unprefixed names give elements without namespace.
    ElementMaker() = default;
    // One URI: the default namespace, declared without prefix.
    explicit ElementMaker(std::string_view uri);
    // A prefix map and the prefixes to declare: the first names the default
    // namespace, the others are declared under their own prefixes; the map's
    // other prefixes are declared when a name first uses them. KeyError for
    // a prefix the map lacks.
    ElementMaker(Namespaces nsmap_all, const std::vector<Text>& prefixes);

    // Makes a new element: tag and attribute names may carry a prefix
    // ("ds:X509Data" or "ds__X509Data"); an unprefixed tag goes into the
    // default namespace, an unprefixed attribute stays without namespace.
    Element operator()(std::string_view tag, const List& children = {},
                       const Attributes& attrib = {});
    // A factory for an element of that tag (the builder must outlive it).
    Factory factory(std::string_view tag);

    // The name as elements are made: "{uri}local" for a prefixed name (the
    // prefix may get declared here), a plain name unchanged. ValueError
    // 'Unknown namespace "p"' for a prefix neither declared nor in the map.
    Text normalize_ns(std::string_view name);

    // What every element made now declares (nullopt: nothing).
    const std::optional<NsMap>& declared() const { return declared_; }

  private:
    void add_child(Element& element, const Node& child);

    Namespaces nsmap_all_;
    std::optional<Text> default_ns_;
    std::optional<NsMap> declared_;
};

}  // namespace zelvora::xml
