// Evaluation of prepared paths. Steps: "{*}name" (any namespace or none),
// "{uri}name", "{}name", "prefix:name" (through the caller's namespaces), a
// bare name (no namespace), "*", "." and an empty step (descendants). Each
// step may carry predicates: [@a], [@a='v'], [@a!='v'], [tag], [tag='v'],
// [.='v'], [n], [last()], [last()-n]. Anything else is refused.
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/path.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

using namespace detail;

namespace {

std::vector<std::string_view> split_steps(std::string_view path) {
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            steps.push_back(path.substr(start));
            return steps;
        }
        steps.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

[[noreturn]] void invalid(const Text& message) { throw core::ValueError(message); }

// A name test: namespace (any, none or one URI) and local name ("*" any).
struct NameTest {
    bool any_namespace = false;
    std::optional<Text> uri;
    Text local;

    bool matches(xmlNode* n) const {
        if (n->type != XML_ELEMENT_NODE) return false;
        if (local != "*" && local != str(n->name)) return false;
        if (any_namespace) return true;
        const xmlChar* href = n->ns ? n->ns->href : nullptr;
        if (!uri) return href == nullptr;
        return href && *uri == str(href);
    }
};

bool valid_local_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '/' || c == '[' || c == ']' || c == '(' || c == ')' || c == '@' || c == '!' ||
            c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}')
            return false;
    return true;
}

NameTest parse_name(std::string_view name, const Namespaces& namespaces) {
    NameTest test;
    if (!name.empty() && name.front() == '{') {
        auto end = name.find('}');
        if (end == std::string_view::npos) invalid("invalid path");
        auto uri = name.substr(1, end - 1);
        if (uri == "*")
            test.any_namespace = true;
        else if (!uri.empty())
            test.uri = Text(uri);
        name.remove_prefix(end + 1);
    } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
        Text prefix(name.substr(0, colon));
        auto it = namespaces.find(prefix);
        if (it == namespaces.end())
            invalid("prefix " + core::repr(prefix) + " not found in prefix map");
        test.uri = it->second;
        name.remove_prefix(colon + 1);
    }
    if (!valid_local_name(name)) invalid("invalid path");
    test.local = Text(name);
    return test;
}

Text all_text(xmlNode* n) {
    XmlCharPtr content(xmlNodeGetContent(n));
    return str(content.get());
}

// One predicate, applied to a candidate given its place among the selection.
struct Predicate {
    enum class Kind {
        has_attribute,
        attribute_equals,
        attribute_differs,
        has_child,
        child_text,
        self_text,
        position,
        last_minus
    };
    Kind kind;
    Text name;
    NameTest child;
    Text value;
    long offset = 0;

    bool test(xmlNode* n) const {
        switch (kind) {
            case Kind::has_attribute:
            case Kind::attribute_equals:
            case Kind::attribute_differs: {
                auto v = Element::wrap(n).get(name);
                if (kind == Kind::has_attribute) return v.has_value();
                if (kind == Kind::attribute_equals) return v && *v == value;
                return v && *v != value;
            }
            case Kind::has_child:
            case Kind::child_text:
                for (xmlNode* c = n->children; c; c = c->next)
                    if (child.matches(c) && (kind == Kind::has_child || all_text(c) == value))
                        return true;
                return false;
            case Kind::self_text:
                return all_text(n) == value;
            case Kind::position:
            case Kind::last_minus: {
                // Position among the siblings with the same tag.
                xmlNode* parent = n->parent;
                if (!parent || parent->type != XML_ELEMENT_NODE) return false;
                std::vector<xmlNode*> same;
                for (xmlNode* c = parent->children; c; c = c->next)
                    if (same_tag(c, n)) same.push_back(c);
                long index = kind == Kind::position ? offset - 1
                                                    : static_cast<long>(same.size()) - 1 - offset;
                return index >= 0 && index < static_cast<long>(same.size()) &&
                       same[static_cast<std::size_t>(index)] == n;
            }
        }
        return false;
    }
};

std::optional<Text> quoted_value(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
        return Text(v.substr(1, v.size() - 2));
    return std::nullopt;
}

Predicate parse_predicate(std::string_view body, const Namespaces& namespaces) {
    auto bad = [] { invalid("invalid predicate"); };
    Predicate p{};
    if (body.empty()) bad();
    if (std::isdigit(static_cast<unsigned char>(body.front()))) {
        long n = 0;
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), n);
        if (ec != std::errc() || end != body.data() + body.size()) bad();
        if (n < 1) invalid("XPath position >= 1 expected");
        p.kind = Predicate::Kind::position;
        p.offset = n;
        return p;
    }
    if (body.starts_with("last()")) {
        auto rest = body.substr(6);
        p.kind = Predicate::Kind::last_minus;
        if (rest.empty()) return p;
        if (rest.front() != '-') bad();
        rest.remove_prefix(1);
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), p.offset);
        if (ec != std::errc() || end != rest.data() + rest.size() || p.offset < 0) bad();
        return p;
    }
    auto eq = body.find('=');
    std::string_view lhs = eq == std::string_view::npos ? body : body.substr(0, eq);
    std::optional<Text> value;
    bool differs = false;
    if (eq != std::string_view::npos) {
        if (!lhs.empty() && lhs.back() == '!') {
            differs = true;
            lhs.remove_suffix(1);
        }
        value = quoted_value(body.substr(eq + 1));
        if (!value) bad();
        p.value = *value;
    }
    if (lhs.empty()) bad();
    if (lhs.front() == '@') {
        lhs.remove_prefix(1);
        if (lhs.empty()) bad();
        p.name = Text(lhs);
        if (!value)
            p.kind = Predicate::Kind::has_attribute;
        else
            p.kind =
                differs ? Predicate::Kind::attribute_differs : Predicate::Kind::attribute_equals;
        return p;
    }
    if (differs) bad();
    if (lhs == ".") {
        if (!value) bad();
        p.kind = Predicate::Kind::self_text;
        return p;
    }
    p.child = parse_name(lhs, namespaces);
    p.kind = value ? Predicate::Kind::child_text : Predicate::Kind::has_child;
    return p;
}

struct Step {
    enum class Kind { self, name } kind;
    NameTest name;
    std::vector<Predicate> predicates;
};

Step parse_step(std::string_view text, const Namespaces& namespaces) {
    Step step;
    auto bracket = text.find('[');
    // A "[" inside braces belongs to the URI.
    if (!text.empty() && text.front() == '{') {
        auto end = text.find('}');
        bracket = end == std::string_view::npos ? std::string_view::npos : text.find('[', end);
    }
    std::string_view head = text.substr(0, bracket);
    if (head == ".") {
        step.kind = Step::Kind::self;
    } else if (head == "*") {
        step.kind = Step::Kind::name;
        step.name = NameTest{true, std::nullopt, "*"};
    } else {
        step.kind = Step::Kind::name;
        step.name = parse_name(head, namespaces);
    }
    std::string_view rest = bracket == std::string_view::npos ? "" : text.substr(bracket);
    while (!rest.empty()) {
        if (rest.front() != '[') invalid("invalid path");
        std::size_t close = std::string_view::npos;
        char quote = 0;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            char c = rest[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ']') {
                close = i;
                break;
            }
        }
        if (close == std::string_view::npos) invalid("invalid predicate");
        step.predicates.push_back(parse_predicate(rest.substr(1, close - 1), namespaces));
        rest.remove_prefix(close + 1);
    }
    return step;
}

void collect_descendants(xmlNode* n, const NameTest& test, std::vector<xmlNode*>& out) {
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (test.matches(c)) out.push_back(c);
        collect_descendants(c, test, out);
    }
}

std::vector<xmlNode*> evaluate(xmlNode* start, std::string_view path,
                               const Namespaces& namespaces) {
    if (path.empty()) invalid("empty path expression");
    Text prepared = prepare_path(path);
    if (prepared.front() == '/') invalid("cannot use absolute path on element");
    if (prepared.back() == '/') prepared += '*';
    auto texts = split_steps(prepared);

    std::vector<xmlNode*> selected{start};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        bool descendants = false;
        if (texts[i].empty()) {
            descendants = true;
            ++i;
            if (i == texts.size() || texts[i].empty()) invalid("invalid descendant");
        }
        Step step = parse_step(texts[i], namespaces);
        if (descendants && step.kind == Step::Kind::self) invalid("invalid descendant");
        std::vector<xmlNode*> next;
        for (xmlNode* n : selected) {
            if (step.kind == Step::Kind::self) {
                next.push_back(n);
            } else if (descendants) {
                collect_descendants(n, step.name, next);
            } else {
                for (xmlNode* c = n->children; c; c = c->next)
                    if (step.name.matches(c)) next.push_back(c);
            }
        }
        for (const auto& predicate : step.predicates) {
            std::vector<xmlNode*> kept;
            for (xmlNode* n : next)
                if (predicate.test(n)) kept.push_back(n);
            next = std::move(kept);
        }
        selected = std::move(next);
    }
    return selected;
}

}  // namespace

Text strip_namespace(std::string_view name) {
    if (auto brace = name.rfind('}'); brace != std::string_view::npos)
        name.remove_prefix(brace + 1);
    if (auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return Text(name);
}

Text prepare_path(std::string_view path) {
    Text out;
    bool first = true;
    for (auto step : split_steps(path)) {
        if (!first) out += '/';
        first = false;
        if (step == "*")
            out += "./";
        else if (step.empty() || step == "." || step.find(':') != std::string_view::npos ||
                 step.front() == '{')
            out += step;
        else
            out += "{*}" + Text(step);
    }
    return out;
}

std::optional<Element> Element::find(std::string_view path, const Namespaces& namespaces) const {
    auto nodes = evaluate(node(), path, namespaces);
    if (nodes.empty()) return std::nullopt;
    return wrap(nodes.front());
}

std::vector<Element> Element::findall(std::string_view path, const Namespaces& namespaces) const {
    std::vector<Element> out;
    for (xmlNode* n : evaluate(node(), path, namespaces)) out.push_back(wrap(n));
    return out;
}

}  // namespace zelvora::xml
