#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/xml/builder.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

namespace {

// The host's repr of a float: shortest round-trip digits, positional for
// exponents -4..15, else d.ddde+XX.
Text float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, end);
    bool negative = s.front() == '-';
    if (negative) s.erase(0, 1);
    auto e = s.find('e');
    int exponent = std::stoi(s.substr(e + 1));
    std::string digits = s.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int point = exponent + 1;
    std::string out;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                  digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    return negative ? "-" + out : out;
}

// The host's str() of a mapping value given for an attribute or "#text".
Text to_text(const Node& node) {
    return std::visit(
        [](const auto& v) -> Text {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "None";
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return float_text(v);
            else if constexpr (std::is_same_v<T, Text>)
                return v;
            else
                throw core::TypeError("a mapping value for an attribute or text must be text");
        },
        node.value());
}

// Equal to none or false: none, false and numbers equal to zero.
bool is_left_out(const Node& node) {
    const auto& v = node.value();
    if (std::holds_alternative<std::monostate>(v)) return true;
    if (auto* b = std::get_if<bool>(&v)) return !*b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i == 0;
    if (auto* d = std::get_if<double>(&v)) return *d == 0.0;
    return false;
}

void flatten(const List& seq, List& out) {
    for (const auto& item : seq) {
        if (auto* list = std::get_if<List>(&item.value()))
            flatten(*list, out);
        else if (!is_left_out(item))
            out.push_back(item);
    }
}

bool is_after_group(const Text& key) { return key == "End" || key == "Value"; }

Text kind_and_value(const Node& node) {
    const auto& v = node.value();
    if (auto* b = std::get_if<bool>(&v)) return *b ? "bool(True)" : "bool(False)";
    if (auto* i = std::get_if<std::int64_t>(&v)) return "int(" + std::to_string(*i) + ")";
    if (auto* d = std::get_if<double>(&v)) return "float(" + float_text(*d) + ")";
    return "NoneType(None)";
}

}  // namespace

Map::Map(std::initializer_list<std::pair<Text, Node>> entries) : entries_(entries) {}
Map::Map(std::vector<std::pair<Text, Node>> entries) : entries_(std::move(entries)) {}

ElementMaker::ElementMaker(std::string_view uri)
    : default_ns_(Text(uri)), declared_(NsMap{{std::nullopt, Text(uri)}}) {}

ElementMaker::ElementMaker(Namespaces nsmap_all, const std::vector<Text>& prefixes)
    : nsmap_all_(std::move(nsmap_all)) {
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        auto it = nsmap_all_.find(prefixes[i]);
        if (it == nsmap_all_.end()) throw core::KeyError(prefixes[i]);
        if (i == 0) {
            default_ns_ = it->second;
            declared_ = NsMap{{std::nullopt, it->second}};
        } else {
            declared_->emplace_back(prefixes[i], it->second);
        }
    }
}

Text ElementMaker::normalize_ns(std::string_view name) {
    Text n;
    for (char c : name) {
        if (c == ':')
            n += "__";
        else
            n += c;
    }
    auto split = n.find("__");
    if (split == Text::npos) return n;
    Text prefix = n.substr(0, split);
    Text local = n.substr(split + 2);
    auto lookup = [this](const std::optional<Text>& key) -> const Text* {
        if (!declared_) return nullptr;
        for (const auto& [p, uri] : *declared_)
            if (p == key) return &uri;
        return nullptr;
    };
    if (const Text* uri = lookup(prefix)) return "{" + *uri + "}" + local;
    auto it = nsmap_all_.find(prefix);
    if (it == nsmap_all_.end()) throw core::ValueError("Unknown namespace \"" + prefix + "\"");
    const Text* default_uri = lookup(std::nullopt);
    if (default_uri && *default_uri == it->second) return "{" + it->second + "}" + local;
    // First use of the prefix: every element made from now on declares it.
    if (!declared_) declared_ = NsMap{};
    declared_->emplace_back(prefix, it->second);
    return "{" + it->second + "}" + local;
}

Element ElementMaker::operator()(std::string_view tag, const List& children,
                                 const Attributes& attrib) {
    Text name = normalize_ns(tag);

    List flat;
    flatten(children, flat);
    List items;
    for (const auto& item : flat) {
        const auto* map = std::get_if<Map>(&item.value());
        if (!map) {
            items.push_back(item);
            continue;
        }
        auto entries = map->entries();
        std::stable_partition(entries.begin(), entries.end(),
                              [](const auto& entry) { return !is_after_group(entry.first); });
        for (const auto& [key, value] : entries) {
            if (!key.empty() && key.front() == '@')
                items.emplace_back(Map{{key.substr(1), Node(to_text(value))}});
            else if (key == "#text")
                items.emplace_back(to_text(value));
            else
                items.emplace_back((*this)(key, List{value}));
        }
    }

    Attributes attributes;
    for (const auto& [key, value] : attrib) attributes.emplace_back(normalize_ns(key), value);

    if (default_ns_ && (name.empty() || name.front() != '{'))
        name = "{" + *default_ns_ + "}" + name;
    Element element(name, {}, declared_ ? *declared_ : NsMap{});
    for (const auto& [key, value] : attributes) element.set(key, value);
    for (const auto& item : items) add_child(element, item);
    return element;
}

void ElementMaker::add_child(Element& element, const Node& child) {
    const auto& v = child.value();
    if (const auto* factory = std::get_if<Factory>(&v)) {
        add_child(element, Node((*factory)()));
    } else if (const auto* text = std::get_if<Text>(&v)) {
        if (element.size() == 0) {
            element.set_text(element.text().value_or("") + *text);
        } else {
            Element last = element.child(-1);
            last.set_tail(last.tail().value_or("") + *text);
        }
    } else if (const auto* map = std::get_if<Map>(&v)) {
        for (const auto& [key, value] : map->entries()) element.set(key, to_text(value));
    } else if (const auto* child_element = std::get_if<Element>(&v)) {
        element.append(*child_element);
    } else {
        throw core::TypeError("bad argument type: " + kind_and_value(child));
    }
}

Factory ElementMaker::factory(std::string_view tag) {
    return [this, name = Text(tag)] { return (*this)(name); };
}

}  // namespace zelvora::xml
