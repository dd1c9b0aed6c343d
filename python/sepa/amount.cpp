// Amount: money values with arithmetic and conversion through the euro
// reference rates. The class attributes are the host class's own, read
// through the calling class at every use, so subclasses and callers may
// replace them.
#include <binding/classes.hpp>
#include <binding/decimal.hpp>
#include <binding/errors.hpp>
#include <binding/publication.hpp>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/rates.hpp>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace {

using zelvora::sepa::Amount;
using zelvora::sepa::AmountSettings;

// The published class: results of arithmetic and conversion are made by it,
// whatever class the operands are of.
py::handle amount_class() { return reinterpret_cast<PyObject*>(class_info<Amount>().python_type); }

// Interned, so that each class attribute lookup is a pointer comparison.
py::str interned(const char* name) {
    return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(name));
}

struct Names {
    py::str default_currency = interned("default_currency"),
            decimal_places = interned("decimal_places"),
            implicit_conversion = interned("implicit_conversion"),
            exchange_rates = interned("exchange_rates"),
            effective_date = interned("effective_date"), last_update = interned("_last_update"),
            url = interned("_url"), update_exchange_rates = interned("update_exchange_rates"),
            convert = interned("convert");
};
const Names& names() {
    static const Names* n = new Names();  // lives as long as the interpreter
    return *n;
}

}  // namespace

int decimal_places_of(py::handle places) {
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(places.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    long n = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || n < INT_MIN || n > INT_MAX)
        zelvora::sepa::refuse_decimal_places(py::str(index).cast<std::string>());
    return static_cast<int>(n);
}

namespace {

// The settings of cls, read now; the text stays valid while cls holds it.
struct Settings {
    py::object currency;  // keeps the text alive
    AmountSettings settings;
};
Settings read_settings(py::handle cls) {
    Settings s;
    s.currency = cls.attr(names().default_currency);
    if (!PyUnicode_Check(s.currency.ptr())) throw py::type_error("default_currency must be a str");
    s.settings.default_currency = text_view(s.currency);
    s.settings.decimal_places = decimal_places_of(cls.attr(names().decimal_places));
    return s;
}

// The settings last read, kept while the class's version tag stays: any
// assignment to the class or one of its bases gives it a new tag. Only
// plain values are kept (an exact str and int found in the class itself or
// a base, no descriptor, no metaclass of its own), which reading again
// would give unchanged.
struct SettingsCache {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    Settings settings;
};
SettingsCache& settings_cache() {
    static auto* c = new SettingsCache();  // lives as long as the interpreter
    return *c;
}

bool cacheable(PyTypeObject* t, const Settings& s) {
    if (Py_TYPE(t) != &PyType_Type || !PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG))
        return false;
    PyObject* currency = _PyType_Lookup(t, names().default_currency.ptr());
    PyObject* places = _PyType_Lookup(t, names().decimal_places.ptr());
    return currency == s.currency.ptr() && PyUnicode_CheckExact(currency) && places &&
           PyLong_CheckExact(places);
}

Settings settings_of(py::handle cls) {
    auto* t = reinterpret_cast<PyTypeObject*>(cls.ptr());
    SettingsCache& c = settings_cache();
    if (c.type == t && Py_TYPE(t) == &PyType_Type &&
        PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag == c.version)
        return c.settings;
    Settings s = read_settings(cls);
    if (PyType_Check(cls.ptr()) && cacheable(t, s)) {
        c.type = t;  // borrowed: the tag check fails for any other type at that address
        c.version = t->tp_version_tag;
        c.settings = s;
    } else if (c.type == t) {
        c.type = nullptr;
    }
    return s;
}

// The UTF-8 of a text; one that has none (a lone surrogate) is no currency
// code: ValueError with the message format, %U the text.
std::string_view utf8_or_refuse(const py::object& text, const char* format) {
    if (!text) throw py::error_already_set();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8) return std::string_view(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();
    PyObject* message = PyUnicode_FromFormat(format, text.ptr());
    if (message) {
        PyErr_SetObject(PyExc_ValueError, message);
        Py_DECREF(message);
    }
    throw py::error_already_set();
}

py::handle class_of(py::handle obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())); }

bool implicit_conversion(py::handle self) {
    return truth(class_of(self).attr(names().implicit_conversion));
}

// A result of the arithmetic: an instance of Amount itself.
py::object make(Amount a) { return new_instance<Amount>(std::move(a)); }

// --- The rate state of a calling class: its attributes, its mapping.

class HostRateTable : public zelvora::sepa::RateTable {
  public:
    explicit HostRateTable(py::object mapping) : mapping_(std::move(mapping)) {}

    bool empty() const override { return py::len(mapping_) == 0; }
    std::optional<core::Decimal> rate(std::string_view code, std::string_view op) const override {
        py::object e = entry(code);
        if (!e) return std::nullopt;
        auto d = decimal_operand(e);
        if (!d) refuse_decimal_operand(op, e);
        return d;
    }
    bool holds(std::string_view code, const core::Decimal& rate) const override {
        py::object e = entry(code);
        if (!e) return false;
        int equal = PyObject_RichCompareBool(e.ptr(), to_decimal(rate).ptr(), Py_EQ);
        if (equal < 0) throw py::error_already_set();
        return equal != 0;
    }
    void store(std::string_view code, const core::Decimal& rate) override {
        mapping_[to_str(code)] = to_decimal(rate);
    }
    std::vector<std::string> codes() const override {
        std::vector<std::string> out;
        for (py::handle key : py::list(mapping_)) {
            // Only text keys are currency codes the feed can name.
            if (PyUnicode_Check(key.ptr())) out.emplace_back(text_view(key));
        }
        return out;
    }
    void remove(std::string_view code) override {
        if (PyObject_DelItem(mapping_.ptr(), to_str(code).ptr()) < 0) throw py::error_already_set();
    }

  private:
    // The mapping's entry under code, or a null object without one.
    py::object entry(std::string_view code) const {
        py::str key = to_str(code);
        int has = PySequence_Contains(mapping_.ptr(), key.ptr());
        if (has < 0) throw py::error_already_set();
        return has ? py::object(mapping_[key]) : py::object();
    }

    py::object mapping_;
};

class HostRateState : public zelvora::sepa::RateState {
  public:
    explicit HostRateState(py::handle cls) : cls_(py::reinterpret_borrow<py::object>(cls)) {}

    zelvora::sepa::RateTable& table() override {
        // Read at each use: a refresh of another class, or a caller, may
        // have put another mapping there.
        table_.emplace(cls_.attr(names().exchange_rates));
        return *table_;
    }
    std::optional<core::Date> effective_date() const override {
        py::object d = cls_.attr(names().effective_date);
        if (d.is_none()) return std::nullopt;
        return date(d);
    }
    void set_effective_date(const core::Date& d) override {
        cls_.attr(names().effective_date) = to_date(d);
    }
    std::optional<double> last_update() const override {
        py::object t = cls_.attr(names().last_update);
        if (t.is_none()) return std::nullopt;
        return py::float_(t).cast<double>();
    }
    void set_last_update(double seconds) override {
        cls_.attr(names().last_update) = py::float_(seconds);
    }
    std::string url() const override { return std::string(text_view(cls_.attr(names().url))); }
    std::string fetch(std::string_view url) override {
        std::string u(url);
        return without_gil([&] { return zelvora::sepa::fetch_rate_feed(u); });
    }
    // The host's clocks, looked up at each use.
    core::DateTime now() const override {
        return datetime(py::module_::import("datetime").attr("datetime").attr("now")());
    }
    double clock() const override {
        return py::module_::import("time").attr("time")().cast<double>();
    }
    // Through the calling class, so that a subclass's own method counts.
    void refresh() override { cls_.attr(names().update_exchange_rates)(); }

  private:
    py::object cls_;
    std::optional<HostRateTable> table_;
};

// --- Operands

// The value to combine with under op: an Amount's prepared value, an
// integer or decimal exactly; anything else is the decimal arithmetic's
// type error.
core::Decimal operand(py::handle self, const Amount& a, py::handle other, const char* op) {
    if (const Amount* b = value_if<Amount>(other)) {
        return a.operand(*b, op, b->currency() != a.currency() && implicit_conversion(self),
                         [&](const Amount&, std::string_view currency) {
                             py::object converted = other.attr(names().convert)(to_str(currency));
                             const Amount* c = value_if<Amount>(converted);
                             if (!c) throw py::type_error("convert did not return an Amount");
                             return *c;
                         });
    }
    auto d = decimal_operand(other);
    if (!d) refuse_decimal_operand(op, other);
    return *d;
}

// Exact comparison value of a number (floats by their binary value); none
// for anything else.
std::optional<core::Decimal> number(py::handle other) {
    if (PyFloat_Check(other.ptr()))
        return core::Decimal::from_double(PyFloat_AS_DOUBLE(other.ptr()));
    return decimal_operand(other);
}

using Arithmetic = Amount (Amount::*)(const core::Decimal&, const core::DecimalContext&,
                                      const AmountSettings&) const;
using OnValues = core::Decimal (*)(const core::Decimal&, const core::Decimal&,
                                   const core::DecimalContext&);

// a + x, a - x, a / x, ... with a number or an amount.
py::object arithmetic(py::handle self, const Amount& a, py::handle other, const char* op,
                      Arithmetic f, OnValues on_values, const Amount* b) {
    // An amount of this currency lends its value; anything else is prepared.
    std::optional<core::Decimal> prepared;
    const core::Decimal* x;
    if (b && b->currency() == a.currency())
        x = &b->value();
    else
        x = &prepared.emplace(operand(self, a, other, op));
    core::DecimalContext ctx = host_decimal_context();
    if (on_values && b) return to_decimal(on_values(a.value(), *x, ctx));
    Settings s = settings_of(amount_class());
    return make((a.*f)(*x, ctx, s.settings));
}

// The number slot of a + x and a - x, for an Amount with an Amount or an
// int: straight to the arithmetic. Anything else goes the host's way: its
// slot for a class's __add__ and __radd__ (or __sub__ and __rsub__), which
// this one stands for. Assigning either on the class puts the host's slot
// back.
struct FastSlot {
    binaryfunc host = nullptr;
    binaryfunc fast = nullptr;
    std::size_t offset;  // of the slot in PyNumberMethods
    const char* op;
    PyObject *name, *reflected;  // interned in install
    Arithmetic f;
};
FastSlot fast_add{nullptr, nullptr, offsetof(PyNumberMethods, nb_add), "+", nullptr, nullptr,
                  &Amount::plus},
    fast_sub{nullptr, nullptr, offsetof(PyNumberMethods, nb_subtract), "-", nullptr, nullptr,
             &Amount::minus};

// The host's slot of a class that defines the operator: its own, or this.
bool defines(PyTypeObject* t, const FastSlot& slot) {
    if (!t->tp_as_number) return false;
    binaryfunc f = *reinterpret_cast<binaryfunc*>(reinterpret_cast<char*>(t->tp_as_number) +
                                                   slot.offset);
    return f == slot.host || f == slot.fast;
}

// type(self).name(self, other), NotImplemented without one.
PyObject* call_special(PyObject* self, PyObject* other, PyObject* name) {
    PyObject* descr = _PyType_Lookup(Py_TYPE(self), name);
    if (!descr) Py_RETURN_NOTIMPLEMENTED;
    Py_INCREF(descr);
    PyObject* result;
    descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
    if (get) {
        PyObject* bound = get(descr, self, reinterpret_cast<PyObject*>(Py_TYPE(self)));
        Py_DECREF(descr);
        if (!bound) return nullptr;
        result = PyObject_CallOneArg(bound, other);
        Py_DECREF(bound);
    } else {
        result = PyObject_CallOneArg(descr, other);
        Py_DECREF(descr);
    }
    return result;
}

// Whether type(right).name is not type(left).name.
int overridden(PyObject* left, PyObject* right, PyObject* name) {
    PyObject* b = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(right)), name);
    if (!b) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    PyObject* a = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(left)), name);
    if (!a) {
        Py_DECREF(b);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 1;
    }
    int ne = PyObject_RichCompareBool(a, b, Py_NE);
    Py_DECREF(a);
    Py_DECREF(b);
    return ne;
}

// The host's dispatch of a binary operator to the methods of its operands.
PyObject* host_binary(PyObject* self, PyObject* other, const FastSlot& slot) {
    bool do_other = Py_TYPE(self) != Py_TYPE(other) && defines(Py_TYPE(other), slot);
    if (defines(Py_TYPE(self), slot)) {
        if (do_other && PyType_IsSubtype(Py_TYPE(other), Py_TYPE(self))) {
            int ok = overridden(self, other, slot.reflected);
            if (ok < 0) return nullptr;
            if (ok) {
                PyObject* r = call_special(other, self, slot.reflected);
                if (r != Py_NotImplemented) return r;
                Py_DECREF(r);
                do_other = false;
            }
        }
        PyObject* r = call_special(self, other, slot.name);
        if (r != Py_NotImplemented || Py_TYPE(other) == Py_TYPE(self)) return r;
        Py_DECREF(r);
    }
    if (do_other) return call_special(other, self, slot.reflected);
    Py_RETURN_NOTIMPLEMENTED;
}

// The value of an instance of exactly the bound class, null before its
// __init__ ran.
const Amount* exact_value(PyObject* obj, const ClassInfo& info) {
    auto* h = reinterpret_cast<InstanceHeader*>(obj);
    return h->info == &info ? static_cast<const Amount*>(h->value) : nullptr;
}

template <FastSlot& slot>
PyObject* fast_binary(PyObject* left, PyObject* right) {
    static const ClassInfo& info = class_info<Amount>();
    PyTypeObject* type = info.python_type;
    if (Py_TYPE(left) == type && (Py_TYPE(right) == type || PyLong_CheckExact(right))) {
        const Amount* a = exact_value(left, info);
        const Amount* b = Py_TYPE(right) == type ? exact_value(right, info) : nullptr;
        if (a && (b || Py_TYPE(right) != type)) {
            try {
                return arithmetic(left, *a, right, slot.op, slot.f, nullptr, b).release().ptr();
            } catch (...) {
                set_python_error_from_current_exception();
                return nullptr;
            }
        }
    }
    return host_binary(left, right, slot);
}

template <FastSlot& slot>
void install(PyTypeObject* type, const char* name, const char* reflected) {
    // Kept for the process, as the type is.
    slot.name = PyUnicode_InternFromString(name);
    slot.reflected = PyUnicode_InternFromString(reflected);
    if (!slot.name || !slot.reflected) throw py::error_already_set();
    auto* place = reinterpret_cast<binaryfunc*>(reinterpret_cast<char*>(type->tp_as_number) +
                                                 slot.offset);
    slot.fast = &fast_binary<slot>;
    slot.host = std::exchange(*place, slot.fast);
}

void install_fast_slots(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    install<fast_add>(type, "__add__", "__radd__");
    install<fast_sub>(type, "__sub__", "__rsub__");
}

// A Python subclass gets the host's generic slot, which, when the subclass
// stands on the right of an Amount, runs its reflected method first: Python
// runs the left operand's own one first unless the right one overrides the
// reflected method. fast_binary dispatches as Python does for any class, so
// it takes the generic slot's place.
void adopt_fast_slots(PyTypeObject* type) {
    // Amount's own slot is the generic one only once its operator was
    // replaced, which fast_binary's shortcut would pass by.
    if (type == class_info<Amount>().python_type || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
        !type->tp_as_number)
        return;
    for (FastSlot* slot : {&fast_add, &fast_sub}) {
        auto* place = reinterpret_cast<binaryfunc*>(reinterpret_cast<char*>(type->tp_as_number) +
                                                    slot->offset);
        if (*place == slot->host) *place = slot->fast;
    }
}

void bind_operators(Class<Amount>& cls) {
    // a + x, a - x, a * x, a / x, a // x, a % x with a number; the results are
    // amounts of this currency.
    auto binary = [&](const char* name, const char* op, Arithmetic f, bool amount_gives_decimal,
                      OnValues on_values) {
        cls.method(name).param("other").call(
            [=](Self<Amount> self, py::object other) -> py::object {
                return arithmetic(self.object(), *self, other, op, f,
                                  amount_gives_decimal ? on_values : nullptr,
                                  value_if<Amount>(other));
            });
    };
    binary("__add__", "+", &Amount::plus, false, nullptr);
    binary("__radd__", "+", &Amount::plus, false, nullptr);
    binary("__sub__", "-", &Amount::minus, false, nullptr);
    binary("__truediv__", "/", &Amount::divided, true, &core::Decimal::divide);
    binary("__floordiv__", "//", &Amount::divided_integer, true, &core::Decimal::divide_integer);
    binary("__mod__", "%", &Amount::remainder, true, &core::Decimal::remainder);

    // x - a: the negated amount plus x.
    cls.method("__rsub__")
        .param("other")
        .call([](Self<Amount> self, py::object other) -> py::object {
            core::DecimalContext ctx = host_decimal_context();
            Settings s = settings_of(amount_class());
            py::object negated = make(self->negated(ctx, s.settings));
            return negated.attr("__add__")(other);
        });
    // Scaling by a number; two amounts do not multiply.
    auto scale = [](Self<Amount> self, py::object other) -> py::object {
        if (value_if<Amount>(other)) return not_implemented();
        auto x = decimal_operand(other);
        if (!x) refuse_decimal_operand("*", other);
        Settings s = settings_of(amount_class());
        return make(self->times(*x, host_decimal_context(), s.settings));
    };
    cls.method("__mul__").param("other").call(scale);
    cls.method("__rmul__").param("other").call(scale);
    cls.method("__divmod__")
        .param("other")
        .call([](Self<Amount> self, py::object other) -> py::object {
            const Amount& a = *self;
            core::Decimal x = operand(self.object(), a, other, "divmod");
            core::DecimalContext ctx = host_decimal_context();
            if (value_if<Amount>(other)) {
                auto [q, r] = core::Decimal::divmod(a.value(), x, ctx);
                return py::make_tuple(to_decimal(q), to_decimal(r));
            }
            Settings s = settings_of(amount_class());
            auto [q, r] = a.divmod(x, ctx, s.settings);
            return py::make_tuple(make(q), make(r));
        });

    using Unary = Amount (Amount::*)(const core::DecimalContext&, const AmountSettings&) const;
    auto unary = [&](const char* name, Unary f) {
        cls.method(name).call([f](const Amount& a) {
            Settings s = settings_of(amount_class());
            return make((a.*f)(host_decimal_context(), s.settings));
        });
    };
    unary("__neg__", &Amount::negated);
    unary("__pos__", &Amount::unary_plus);
    unary("__abs__", &Amount::absolute);
    cls.method("__int__").call([](const Amount& a) {
        std::string digits = a.value().to_integer_text();
        PyObject* n = PyLong_FromString(digits.c_str(), nullptr, 10);
        if (!n) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(n);
    });
    cls.method("__float__").call([](const Amount& a) { return a.value().to_double(); });
    cls.method("__round__")
        .param("ndigits", py::int_(0), Spec{types::integer()})
        .call([](const Amount& a, py::object ndigits) {
            int overflow = 0;
            long long n = PyLong_AsLongLongAndOverflow(ndigits.ptr(), &overflow);
            if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow) n = overflow > 0 ? 1000 : -1000;
            Settings s = settings_of(amount_class());
            return make(a.rounded(n, s.settings));
        });
}

// The value of Amount(value, currency) called on cls.
Amount made(py::handle cls, py::handle value, py::handle currency) {
    Settings s = settings_of(cls);
    // The currency first, then the value by the host's float().
    std::string code = Amount::currency_code(
        currency.is_none()
            ? std::string_view()
            : utf8_or_refuse(py::reinterpret_borrow<py::object>(currency), "invalid currency '%U'"),
        s.settings.default_currency);
    double v;
    if (PyFloat_Check(value.ptr())) {
        v = PyFloat_AS_DOUBLE(value.ptr());
    } else {
        py::object f = py::reinterpret_steal<py::object>(PyUnicode_Check(value.ptr())
                                                             ? PyFloat_FromString(value.ptr())
                                                             : PyNumber_Float(value.ptr()));
        if (!f) throw py::error_already_set();
        v = PyFloat_AS_DOUBLE(f.ptr());
    }
    return Amount(v, code, s.settings);
}

// The construction slot: Amount(text or float[, code or None]) made by Amount
// itself goes straight to the value, which the declared __init__'s checks
// would pass unchanged; anything else goes the host's way.
initproc host_init = nullptr;

int fast_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ClassInfo& info = class_info<Amount>();
    auto* h = reinterpret_cast<InstanceHeader*>(self);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (Py_TYPE(self) == info.python_type && !h->value && (!kwargs || !PyDict_GET_SIZE(kwargs)) &&
        (n == 1 || n == 2)) {
        PyObject* value = PyTuple_GET_ITEM(args, 0);
        PyObject* currency = n == 2 ? PyTuple_GET_ITEM(args, 1) : Py_None;
        if ((PyUnicode_CheckExact(value) || PyFloat_CheckExact(value)) &&
            (currency == Py_None || PyUnicode_CheckExact(currency))) {
            try {
                Amount a = made(class_of(self), value, currency);
                h->value = new (reinterpret_cast<char*>(self) + info.value_offset)
                    Amount(std::move(a));
                h->info = &info;
                return 0;
            } catch (...) {
                set_python_error_from_current_exception();
                return -1;
            }
        }
    }
    return host_init(self, args, kwargs);
}

void bind_comparisons(Class<Amount>& cls) {
    auto ordering = [&](const char* name, const char* op, bool (*holds)(int)) {
        cls.method(name).param("other").call(
            [=](Self<Amount> self, py::object other) -> py::object {
                const Amount& a = *self;
                std::optional<core::Decimal> x;
                if (value_if<Amount>(other))
                    x = operand(self.object(), a, other, op);
                else
                    x = number(other);
                if (!x) return not_implemented();
                return py::bool_(holds(core::Decimal::compare(a.value(), *x)));
            });
    };
    ordering("__lt__", "<", [](int c) { return c < 0; });
    ordering("__le__", "<=", [](int c) { return c <= 0; });
    ordering("__gt__", ">", [](int c) { return c > 0; });
    ordering("__ge__", ">=", [](int c) { return c >= 0; });
    // Equality never converts and never raises for another currency.
    auto equal = [](const Amount& a, py::handle other) {
        if (const Amount* b = value_if<Amount>(other)) return a == *b;
        auto x = number(other);
        return x && !x->is_nan() && a.value() == *x;
    };
    cls.method("__eq__").param("other").call(
        [equal](const Amount& a, py::object other) { return equal(a, other); });
    cls.method("__ne__").param("other").call(
        [equal](const Amount& a, py::object other) { return !equal(a, other); });
    for (const char* name : {"__bool__", "__nonzero__"})
        cls.method(name).call([](const Amount& a) { return a.truth(); });
}

}  // namespace

void bind_amount(py::module_&) {
    using namespace types;
    if (publish_if_bound<Amount>()) return;
    register_decimal_errors();
    Class<Amount> cls(module_name, "Amount",
                      "The Amount class with an integrated currency converter.\n\n"
                      "Arithmetic operations can be performed directly on this object.");
    cls.attr("default_currency", py::str("EUR"));
    cls.attr("exchange_rates", py::dict());
    cls.attr("effective_date", py::none());
    cls.attr("decimal_places", py::int_(2));
    cls.attr("_last_update", py::none());
    cls.attr("_url", to_str(zelvora::sepa::default_rates_url));
    cls.attr("implicit_conversion", py::bool_(false));

    cls.init(
           "Makes an amount of value in currency, an ISO 4217 code; without one,\n"
           "the class attribute default_currency (initially EUR).")
        .param("value", Spec{floating(), str(), py::reinterpret_borrow<py::object>(decimal_type())})
        .param("currency", py::none(), Spec{str()})
        .call([](Self<Amount> self, py::object value, py::object currency) {
            adopt_fast_slots(Py_TYPE(self.object().ptr()));
            self.emplace(made(class_of(self.object()), value, currency));
        });
    cls.property(
        "value", [](const Amount& a) { return to_decimal(a.value()); },
        "The amount value of type ``decimal.Decimal``.");
    cls.property(
        "currency", [](const Amount& a) { return a.currency(); }, "The ISO-4217 currency code.");

    cls.class_method("update_exchange_rates",
                     "Fetches the current euro reference rates of the European Central Bank\n"
                     "and stores them in the class attribute exchange_rates. Normally there is\n"
                     "no need to call it: convert does when the rates are missing or stale.\n"
                     "Returns whether updated rates were available.")
        .call([](py::object cls_) {
            HostRateState state(cls_);
            return zelvora::sepa::update_exchange_rates(state);
        });
    cls.method("convert",
               "Converts the amount on the basis of the current rates of the European\n"
               "Central Bank, updated automatically once a day and kept in memory.\n"
               "currency is the ISO 4217 code of the target currency; returns an Amount\n"
               "in that currency.")
        .param("currency", Spec{str()})
        .call([](Self<Amount> self, py::object target) -> py::object {
            const Amount& a = *self;
            py::object upper = py::reinterpret_steal<py::object>(
                PyObject_CallMethod(target.ptr(), "upper", nullptr));
            std::string_view currency =
                utf8_or_refuse(upper, "exchange rate for currency '%U' not available");
            if (core::upper(currency) == a.currency())
                return py::reinterpret_borrow<py::object>(self.object());
            HostRateState state(class_of(self.object()));
            Settings s = settings_of(amount_class());
            return make(
                zelvora::sepa::convert(a, currency, state, host_decimal_context(), s.settings));
        });
    cls.method("_prepare_other")
        .param("other")
        .param("operator")
        .call([](Self<Amount> self, py::object other, std::string_view op) -> py::object {
            if (!value_if<Amount>(other)) return other;
            return to_decimal(operand(self.object(), *self, other, std::string(op).c_str()));
        });
    cls.method("__repr__").call([](const Amount& a) { return a.repr(); });
    cls.method("__str__").call([](const Amount& a) { return a.str(); });
    bind_comparisons(cls);
    bind_operators(cls);
    install_fast_slots(cls.type());
    auto* type = reinterpret_cast<PyTypeObject*>(cls.type().ptr());
    host_init = std::exchange(type->tp_init, &fast_init);
    publish(cls.type());
}

}  // namespace zelvora::python::sepa
