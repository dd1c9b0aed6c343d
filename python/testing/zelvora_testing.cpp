// Test-only extension: declared operations and classes that exercise the
// binding machinery from Python. Never part of the package.
#include <binding/accepts.hpp>
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/decimal.hpp>
#include <binding/errors.hpp>
#include <binding/logging.hpp>
#include <binding/publication.hpp>
#include <cmath>
#include <map>
#include <string>
#include <zelvora/core/log.hpp>
#include <zelvora/swift/parser.hpp>

namespace py = pybind11;
using namespace zelvora::python;

namespace {

constexpr const char* module_name = "_zelvora_testing";

// Returns what the operation received: its named parameters and the
// collected keywords, by name.
py::object received(Arguments& a, const std::vector<std::string>& names) {
    py::dict out;
    for (std::size_t i = 0; i < names.size(); ++i) out[py::str(names[i])] = a[i];
    for (auto item : a.kwargs()) out[item.first] = item.second;
    if (!a.extra().empty()) {
        py::list extra;
        for (const auto& v : a.extra()) extra.append(v);
        out["*"] = extra;
    }
    return out;
}

void define(py::module_& m, Declaration decl, const char* name, std::vector<std::string> names) {
    m.attr(name) = decl.call([names](Arguments& a) { return received(a, names); });
}

struct Pair {
    py::object first, second;
};

struct Money {
    double value;
    std::string currency;
};

struct Session {
    std::string name;
    bool open = false;
};

struct Record {
    py::dict fields;
};

struct Ring {
    std::string name, passphrase;
};

// A C++ base and a class derived from it, both bound.
struct Shape {
    double width = 0;
    virtual ~Shape() = default;
    virtual double area() const { return 0; }
};
struct Square : Shape {
    double area() const override { return width * width; }
};

void bind_classes(py::module_& m);

}  // namespace

PYBIND11_MODULE(_zelvora_testing, m) {
    install_error_translation();
    using namespace types;
    const py::object none = py::none();

    define(m,
           Declaration(module_name, "versioned")
               .param("version", Spec{py::str("H003"), py::str("H004")}),
           "versioned", {"version"});
    define(
        m,
        Declaration(module_name, "compat").param("version", py::str("H004"), Spec{py::str("H004")}),
        "compat", {"version"});
    define(m, Declaration(module_name, "bank", "Looks up a bank.").param("bic", none, Spec{str()}),
           "bank", {"bic"});
    define(m,
           Declaration(module_name, "scl")
               .param("scl", py::bool_(false),
                      Spec{boolean(), py::str("SCT"), py::str("SDD"), py::str("COR1"),
                           py::str("B2B")}),
           "scl", {"scl"});
    define(m,
           Declaration(module_name, "keygen").param("bitlength", py::int_(2048), Spec{integer()}),
           "keygen", {"bitlength"});
    define(m,
           Declaration(module_name, "camt")
               .param("camt54", none,
                      Spec{str(), bytes()}.containers({list(), tuple(), dict()},
                                                      Spec{str(), bytes()})),
           "camt", {"camt54"});
    define(m,
           Declaration(module_name, "datev")
               .param("kne", Spec{py::int_(4), py::int_(5), py::int_(6), py::int_(7), py::int_(8)}),
           "datev", {"kne"});
    define(m,
           Declaration(module_name, "export")
               .param("pkcs", py::int_(8), Spec{py::int_(1), py::int_(8)}),
           "export", {"pkcs"});
    define(m,
           Declaration(module_name, "upload")
               .param("filetype", Spec{str()})
               .param("data")
               .param("country", none, Spec{str()})
               .var_keyword("params", Spec{str()}),
           "upload", {"filetype", "data", "country"});
    define(m, Declaration(module_name, "raw").param("data", Spec{bytes()}), "raw", {"data"});
    define(m, Declaration(module_name, "text").param("value", Spec{str()}), "text", {"value"});
    define(m, Declaration(module_name, "ratio").param("value", Spec{floating()}), "ratio",
           {"value"});
    define(m,
           Declaration(module_name, "purpose")
               .param("purpose", Spec{str()}.containers({tuple(), list()}, Spec{str()})),
           "purpose", {"purpose"});
    define(m,
           Declaration(module_name, "labels")
               .param("labels", Spec{}.containers({dict()}, Spec{str()})),
           "labels", {"labels"});
    define(m,
           Declaration(module_name, "options")
               .param("name")
               .var_keyword("options")
               .extra("flag", Spec{boolean()})
               .extra("unused", Spec{integer()}),
           "options", {"name"});
    define(m, Declaration(module_name, "anything").param("value"), "anything", {"value"});
    define(m,
           Declaration(module_name, "both")
               .param("first", Spec{integer()})
               .param("second", Spec{integer()}),
           "both", {"first", "second"});
    define(m, Declaration(module_name, "collect").param("head").var_positional("rest", Spec{str()}),
           "collect", {"head"});
    define(m, Declaration(module_name, "tagged").param("value").attr("marker", py::int_(42)),
           "tagged", {"value"});

    // The shape of check_iban doing nothing: the benchmark's yardstick.
    m.attr("empty_check") = declare(module_name, "empty_check")
                                .param("iban", Spec{str()})
                                .param("bic", none, Spec{str()})
                                .param("country", none, Spec{str()})
                                .param("sepa", py::bool_(false), Spec{boolean()})
                                .call([](std::string_view, std::optional<std::string_view>,
                                         std::optional<std::string_view>, bool) { return false; });

    // What a typed implementation receives, sent back as host values.
    m.attr("typed") =
        declare(module_name, "typed")
            .param("text", Spec{str()})
            .param("count", Spec{integer()})
            .param("ratio", Spec{floating()})
            .param("flag", Spec{boolean()})
            .param("day", none, Spec{date()})
            .param("name", none, Spec{str()})
            .var_positional("rest")
            .var_keyword("options")
            .call([](const std::string& text, std::int64_t count, double ratio, bool flag,
                     const std::optional<zelvora::core::Date>& day, std::optional<std::string> name,
                     py::tuple rest, py::dict options) {
                return py::make_tuple(text, count, ratio, flag,
                                      day ? py::object(to_date(*day)) : py::object(py::none()),
                                      to_python(name), rest, options);
            });

    m.def(
        "publish", [](py::handle obj) { return publish(obj); }, py::arg("obj"));

    bind_classes(m);
}

namespace {

void bind_pair(py::module_& m) {
    using namespace types;
    // With an attribute dictionary and weak references.
    Class<Pair> pair(module_name, "Pair", "Two values.", {.dict = true, .weakrefs = true});
    pair.init("Makes a pair.")
        .param("first", Spec{str()})
        .param("second", py::none(), Spec{str(), integer()})
        .call([](Self<Pair> self, py::object first, py::object second) {
            self.emplace(Pair{first, second});
        });
    pair.method("describe")
        .param("prefix", py::str(""), Spec{str()})
        .call([](const Pair& p, std::string_view prefix) {
            return std::string(prefix) + py::str(p.first).cast<std::string>() + "/" +
                   py::str(p.second).cast<std::string>();
        });
    pair.property(
        "first", [](const Pair& p) { return p.first; }, "The first value.");
    pair.property("second", [](const Pair& p) { return p.second; })
        .setter()
        .param("second", Spec{str(), integer()})
        .call([](Pair& p, py::object value) { p.second = value; });
    pair.method("__repr__").call([](const Pair& p) {
        return "Pair(" + py::repr(p.first).cast<std::string>() + ", " +
               py::repr(p.second).cast<std::string>() + ")";
    });
    pair.method("__eq__").param("other").call([](const Pair& p, py::object other) -> py::object {
        const Pair* q = value_if<Pair>(other);
        if (!q) return not_implemented();
        return py::bool_(p.first.equal(q->first) && p.second.equal(q->second));
    });
    pair.method("__hash__").call([](const Pair& p) {
        return py::hash(py::make_tuple(p.first, p.second));
    });
    pair.method("__len__").call([](const Pair&) { return 2; });
    pair.method("__iter__").call([](const Pair& p) {
        return py::iter(py::make_tuple(p.first, p.second));
    });
    pair.method("__bool__").call([](const Pair& p) { return !p.second.is_none(); });
    m.attr("Pair") = pair.type();
}

}  // namespace

namespace {

// Without dictionary and weak references; a class attribute read at each use,
// operators with their reflected forms, ordering, hash.
void bind_money(py::module_& m) {
    using namespace types;
    Class<Money> money(module_name, "Money", "An amount of money.");
    money.attr("default_currency", py::str("EUR"));
    money.init()
        .param("value", Spec{floating()})
        .param("currency", py::none(), Spec{str()})
        .call([](Self<Money> self, double value, std::optional<std::string> currency) {
            self.emplace(Money{
                value, currency.value_or(self.class_attr("default_currency").cast<std::string>())});
        });
    money.property("value", [](const Money& a) { return a.value; });
    money.property("currency", [](const Money& a) { return a.currency; });
    money.class_method("zero", "An amount of nothing in the class's default currency.")
        .call([](py::type cls) { return cls(0.0); });
    money.static_method("round_to_cent").param("value", Spec{floating()}).call([](double v) {
        return std::round(v * 100) / 100;
    });
    money.method("__repr__").call([](Self<Money> self) {
        return py::str("{}({!r}, {!r})")
            .format(py::type::handle_of(self.object()).attr("__name__"), self->value,
                    self->currency);
    });
    money.method("__str__").call(
        [](const Money& a) { return py::str("{:.2f} {}").format(a.value, a.currency); });
    // Arithmetic: a new instance of the left operand's class.
    auto arithmetic = [&](const char* name, double (*op)(double, double), bool reflected) {
        money.method(name).param("other").call(
            [op, reflected](Self<Money> self, py::object other) -> py::object {
                double x;
                if (const Money* o = value_if<Money>(other))
                    x = o->value;
                else if (PyFloat_Check(other.ptr()) || PyLong_Check(other.ptr()))
                    x = other.cast<double>();
                else
                    return not_implemented();
                double result = reflected ? op(x, self->value) : op(self->value, x);
                return py::type::handle_of(self.object())(result, self->currency);
            });
    };
    auto add = [](double a, double b) { return a + b; };
    auto sub = [](double a, double b) { return a - b; };
    arithmetic("__add__", add, false);
    arithmetic("__radd__", add, true);
    arithmetic("__sub__", sub, false);
    arithmetic("__rsub__", sub, true);
    auto scale = [](Self<Money> self, py::object other) -> py::object {
        if (value_if<Money>(other) || !(PyFloat_Check(other.ptr()) || PyLong_Check(other.ptr())))
            return not_implemented();
        return py::type::handle_of(self.object())(self->value * other.cast<double>(),
                                                  self->currency);
    };
    money.method("__mul__").param("other").call(scale);
    money.method("__rmul__").param("other").call(scale);
    money.method("__neg__").call([](Self<Money> self) {
        return py::type::handle_of(self.object())(-self->value, self->currency);
    });
    money.method("__bool__").call([](const Money& a) { return a.value != 0; });
    auto compare = [&](const char* name, bool (*op)(double, double)) {
        money.method(name).param("other").call(
            [op](const Money& a, py::object other) -> py::object {
                const Money* b = value_if<Money>(other);
                if (!b) return not_implemented();
                return py::bool_(op(a.value, b->value));
            });
    };
    compare("__lt__", [](double a, double b) { return a < b; });
    compare("__le__", [](double a, double b) { return a <= b; });
    compare("__gt__", [](double a, double b) { return a > b; });
    compare("__ge__", [](double a, double b) { return a >= b; });
    compare("__eq__", [](double a, double b) { return a == b; });
    compare("__ne__", [](double a, double b) { return a != b; });
    money.method("__hash__").call([](const Money& a) {
        return py::hash(py::make_tuple(a.value, a.currency));
    });
    m.attr("Money") = money.type();

    // Equality without a hash of its own: unhashable.
    Class<Record> record(module_name, "Record", "Made only by the module.", {.dict = true});
    static auto* marker = new py::object(py::list());
    m.attr("_create_record") = *marker;
    record.private_init(*marker).var_positional("args").var_keyword("fields").call(
        [](Self<Record> self, py::tuple, py::dict fields) { self.emplace(Record{fields}); });
    record.method("__eq__").param("other").call(
        [](const Record& r, py::object other) -> py::object {
            const Record* o = value_if<Record>(other);
            if (!o) return not_implemented();
            return py::bool_(r.fields.equal(o->fields));
        });
    record.property("fields", [](const Record& r) { return py::dict(r.fields); });
    m.attr("Record") = record.type();
}

// Weakly referable, no dictionary; a context manager whose hook method a
// subclass overrides.
void bind_session(py::module_& m) {
    using namespace types;
    Class<Session> session(module_name, "Session", "", {.weakrefs = true});
    session.init().param("name", Spec{str()}).call([](Self<Session> self, std::string name) {
        self.emplace(Session{std::move(name)});
    });
    session.method("__enter__").call([](Self<Session> self) {
        self->open = true;
        return py::object(py::reinterpret_borrow<py::object>(self.object()));
    });
    session.method("__exit__")
        .param("kind")
        .param("value")
        .param("traceback")
        .call([](Session& s, py::object, py::object, py::object) {
            s.open = false;
            return false;
        });
    session.property("open", [](const Session& s) { return s.open; });
    session.method("_next_id").param("partner").call([](const Session&, py::object) -> py::object {
        throw py::type_error("order id generator not implemented");
    });
    // Calls the hook through the instance, so that a subclass's override runs.
    session.method("next_id")
        .param("partner", Spec{str()})
        .call([](Self<Session> self, py::object partner) {
            return py::str(self.object().attr("_next_id")(partner)).attr("upper")();
        });
    m.attr("Session") = session.type();

    Class<Shape> shape(module_name, "Shape");
    shape.method("area").call([](const Shape& s) { return s.area(); });
    shape.property("width", [](const Shape& s) { return s.width; })
        .setter()
        .param("width", Spec{floating()})
        .call([](Shape& s, double w) { s.width = w; });
    m.attr("Shape") = shape.type();
    Class<Square, Shape> square(module_name, "Square");
    square.init().param("width", Spec{floating()}).call([](Self<Square> self, double w) {
        self.emplace().width = w;
    });
    square.static_method("unit").call([] { return Square{}; });
    m.attr("Square") = square.type();
}

void bind_errors_and_hooks(py::module_& m) {
    using namespace types;
    ExceptionClass error(module_name, "TestError", PyExc_ValueError, "A test failed.");
    error.attr("CODE_OK", py::int_(0)).attr("CODE_BAD", py::int_(9));
    error.init()
        .param("code", Spec{integer()})
        .param("message", py::none(), Spec{str()})
        .call([](py::object self, int code, std::optional<std::string> message) {
            py::object base = py::reinterpret_borrow<py::object>(PyExc_ValueError);
            std::string text = message.value_or("code " + std::to_string(code));
            base.attr("__init__")(self, code, text);
            self.attr("code") = code;
            self.attr("message") = text;
        });
    error.method("__str__").call([](py::object self) { return py::str(self.attr("message")); });
    m.attr("TestError") = error.type();

    // A class whose construction hands out the instance already made for a name.
    Class<Ring> ring(module_name, "Ring", "A key ring.", {.weakrefs = true});
    ring.init()
        .param("name", Spec{str()})
        .param("passphrase", py::str(""), Spec{str()})
        .call([](Self<Ring> self, std::string name, std::string passphrase) {
            self.emplace(Ring{std::move(name), std::move(passphrase)});
        });
    ring.property("name", [](const Ring& r) { return r.name; });
    static auto* rings =
        new py::object(py::module_::import("weakref").attr("WeakValueDictionary")());
    ring.construction_hook("RingSingleton", [](py::handle, py::tuple args, py::dict kwargs,
                                               const std::function<py::object()>& construct_new) {
        py::object name = args.size() ? py::object(args[0]) : py::object(kwargs["name"]);
        py::object passphrase = py::str("");
        if (args.size() > 1)
            passphrase = args[1];
        else if (kwargs.contains("passphrase"))
            passphrase = kwargs["passphrase"];
        py::object existing = rings->attr("get")(name);
        if (!existing.is_none()) {
            if (value_if<Ring>(existing)->passphrase != passphrase.cast<std::string>())
                throw py::value_error("passphrase mismatch with another instance");
            return existing;
        }
        py::object made = construct_new();
        (*rings)[name] = made;
        return made;
    });
    m.attr("Ring") = ring.type();
    m.def("bound_types", [] {
        return py::make_tuple(bound_type<Ring>(), bound_type<Pair>(), bound_type<Record>());
    });

    // Logging from a destructor while the host's logging raises.
    m.def("log_in_destructor", [] {
        install_log_bridge();
        struct Unlocker {
            ~Unlocker() {
                zelvora::core::get_logger("zelvora").error("unlock failed: %s", std::string("x"));
            }
        };
        Unlocker u;
    });
}

// The MT940 records of the core's record reader, made into the host's records
// key by key: what parse_mt940 must give, to compare it with.
template <class Record, class Make>
py::object mt940_optional(const std::optional<Record>& record, Make make) {
    return record ? make(*record) : py::object(py::none());
}

py::object mt940_balance(const zelvora::swift::MT940Balance& b) {
    py::dict d;
    d["amount"] = to_decimal(b.amount);
    d["currency"] = to_str(b.currency);
    d["date"] = to_date(b.date);
    return d;
}

py::object mt940_sum(const zelvora::swift::MT940Sum& s) {
    py::dict d;
    d["count"] = to_int(s.count);
    d["currency"] = to_str(s.currency);
    d["amount"] = to_decimal(s.amount);
    return d;
}

py::object mt940_foreign(const zelvora::swift::MT940Amount& a) {
    py::dict d;
    d["currency"] = to_str(a.currency);
    d["amount"] = to_decimal(a.amount);
    return d;
}

py::object mt940_transaction(const zelvora::swift::MT940Transaction& t) {
    py::dict d;
    d["description"] = to_str_or_none(t.description);
    d["valuta"] = to_date(t.valuta);
    d["date"] = mt940_optional(t.date, to_date);
    d["amount"] = to_decimal(t.amount);
    d["reversal"] = py::bool_(t.reversal);
    d["booking_key"] = to_str(t.booking_key);
    d["booking_text"] = to_str_or_none(t.booking_text);
    d["reference"] = to_str(t.reference);
    d["bank_reference"] = to_str(t.bank_reference);
    d["gvcode"] = to_str_or_none(t.gvcode);
    d["primanota"] = to_str_or_none(t.primanota);
    d["bankcode"] = to_str_or_none(t.bankcode);
    d["account"] = to_str_or_none(t.account);
    d["iban"] = to_str_or_none(t.iban);
    d["amount_original"] = mt940_optional(t.amount_original, mt940_foreign);
    d["charges"] = mt940_optional(t.charges, mt940_foreign);
    d["textkey"] = mt940_optional(t.textkey, [](const zelvora::core::BigInt& n) { return py::object(to_int(n)); });
    py::list name, purpose;
    for (const auto& line : t.name) name.append(to_str(line));
    for (const auto& line : t.purpose) purpose.append(to_str(line));
    d["name"] = name;
    d["purpose"] = purpose;
    for (const auto& [key, value] : t.numbered) d[to_str(key)] = to_str(value);
    py::dict sepa;
    for (const auto& [key, value] : t.sepa) sepa[to_str(key)] = to_str(value);
    d["sepa"] = sepa;
    return d;
}

py::object mt940_records(py::object data) {
    static bool registered = [] {
        install_log_bridge();
        register_decimal_errors();
        register_error<zelvora::core::SWIFTParserError>(
            py::module_::import("zelvora.swift").attr("SWIFTParserError"));
        return true;
    }();
    (void)registered;
    bool is_bytes = PyBytes_Check(data.ptr());
    std::string input = is_bytes ? std::string(bytes(data)) : text(data);
    py::list result;
    for (const auto& s : zelvora::swift::parse_mt940(input, is_bytes)) {
        py::dict d;
        d["order_reference"] = to_str(s.order_reference);
        d["reference"] = to_str_or_none(s.reference);
        d["bankcode"] = to_str_or_none(s.bankcode);
        d["account"] = to_str_or_none(s.account);
        d["number"] = to_str_or_none(s.number);
        d["balance_open"] = mt940_optional(s.balance_open, mt940_balance);
        d["balance_close"] = mt940_optional(s.balance_close, mt940_balance);
        d["balance_booked"] = mt940_optional(s.balance_booked, mt940_balance);
        d["balance_noted"] = mt940_optional(s.balance_noted, mt940_balance);
        d["sum_credits"] = mt940_optional(s.sum_credits, mt940_sum);
        d["sum_debits"] = mt940_optional(s.sum_debits, mt940_sum);
        py::list lines;
        for (const auto& t : s.transactions) lines.append(mt940_transaction(t));
        d["transactions"] = lines;
        result.append(d);
    }
    return result;
}

void bind_classes(py::module_& m) {
    m.def("mt940_records", mt940_records);
    bind_pair(m);
    bind_money(m);
    bind_session(m);
    bind_errors_and_hooks(m);
}

}  // namespace
