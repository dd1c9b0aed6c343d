// The zelvora.swift module.
#include <Python.h>

#include <string>
#include <unordered_map>

#include <binding/accepts.hpp>
#include <binding/classes.hpp>
#include <binding/decimal.hpp>
#include <binding/declare.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <binding/publication.hpp>
#include <zelvora/swift/parser.hpp>

#include "modules.hpp"

namespace py = pybind11;

namespace {

namespace swift = zelvora::swift;
using zelvora::python::Spec;
namespace types = zelvora::python::types;

constexpr const char* module_name = "zelvora.swift";

// Interned record keys, made once; they live as long as the process, as the
// module does.
struct Keys {
#define ZELVORA_KEYS(X)                                                                         \
    X(order_reference) X(reference) X(bankcode) X(account) X(number) X(balance_open)            \
    X(balance_close) X(balance_booked) X(balance_noted) X(sum_credits) X(sum_debits)            \
    X(transactions) X(amount) X(currency) X(date) X(count) X(description) X(valuta) X(reversal) \
    X(booking_key) X(booking_text) X(bank_reference) X(gvcode) X(primanota) X(iban)             \
    X(amount_original) X(charges) X(textkey) X(name) X(purpose) X(sepa)
#define ZELVORA_DECLARE(k) PyObject* k;
    ZELVORA_KEYS(ZELVORA_DECLARE)
#undef ZELVORA_DECLARE
};

const Keys& keys() {
    static const Keys k = [] {
        Keys made{};
#define ZELVORA_MAKE(k) made.k = PyUnicode_InternFromString(#k);
        ZELVORA_KEYS(ZELVORA_MAKE)
#undef ZELVORA_MAKE
        return made;
    }();
    return k;
}

py::object str(std::string_view text) {
    PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::object str_or_none(const std::optional<swift::Text>& text) {
    return text ? str(*text) : py::none();
}

// Values that recur across the bookings of a file (currencies, codes, dates,
// amounts, names): made once per call and shared, as all are immutable.
class Shared {
  public:
    py::object str(const swift::Text& text) { return get(strings_, text, [&] { return ::str(text); }); }
    py::object str_or_none(const std::optional<swift::Text>& text) {
        return text ? str(*text) : py::none();
    }
    py::object decimal(const swift::Decimal& value) {
        return get(decimals_, value.to_string(), [&] { return zelvora::python::to_decimal(value); });
    }
    py::object date(const zelvora::core::Date& d) {
        long key = (static_cast<long>(d.year) << 9) | (d.month << 5) | d.day;
        auto it = dates_.find(key);
        if (it != dates_.end()) return it->second;
        return dates_.emplace(key, zelvora::python::to_date(d)).first->second;
    }

  private:
    using Cache = std::unordered_map<std::string, py::object>;
    template <class Make>
    static py::object get(Cache& cache, const std::string& key, Make make) {
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        return cache.emplace(key, make()).first->second;
    }
    Cache strings_;
    Cache decimals_;
    std::unordered_map<long, py::object> dates_;
};

// A dict sized for its keys up front: records are made by the ten thousand.
py::dict sized_dict(Py_ssize_t keys) {
    PyObject* d = _PyDict_NewPresized(keys);
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(d);
}

// The host's cyclic collector paused while the records are built: they hold
// no cycles, and its passes over a growing result cost more than the records.
class CollectorPause {
  public:
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

  private:
    int was_enabled_;
};

py::list str_list(const std::vector<swift::Text>& lines, Shared* shared = nullptr) {
    py::list list(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        (shared ? shared->str(lines[i]) : str(lines[i])).release().ptr());
    return list;
}

void set(py::dict& d, PyObject* key, py::object value) {
    if (PyDict_SetItem(d.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
}

void set(py::dict& d, const py::object& key, py::object value) { set(d, key.ptr(), std::move(value)); }

py::object balance(const std::optional<swift::MT940Balance>& b, Shared& shared) {
    if (!b) return py::none();
    const Keys& k = keys();
    py::dict d = sized_dict(3);
    set(d, k.amount, shared.decimal(b->amount));
    set(d, k.currency, shared.str(b->currency));
    set(d, k.date, shared.date(b->date));
    return d;
}

py::object sum(const std::optional<swift::MT940Sum>& s, Shared& shared) {
    if (!s) return py::none();
    const Keys& k = keys();
    py::dict d = sized_dict(3);
    set(d, k.count, zelvora::python::to_int(s->count));
    set(d, k.currency, shared.str(s->currency));
    set(d, k.amount, shared.decimal(s->amount));
    return d;
}

py::object amount(const std::optional<swift::MT940Amount>& a, Shared& shared) {
    if (!a) return py::none();
    const Keys& k = keys();
    py::dict d = sized_dict(2);
    set(d, k.currency, shared.str(a->currency));
    set(d, k.amount, shared.decimal(a->amount));
    return d;
}

py::dict fields(const swift::Fields& fields, Shared& shared) {
    py::dict d = sized_dict(static_cast<Py_ssize_t>(fields.size()));
    for (const auto& [key, value] : fields) set(d, shared.str(key), str(value));
    return d;
}

py::object transaction(const swift::MT940Transaction& t, Shared& shared) {
    const Keys& k = keys();
    py::dict d = sized_dict(21 + static_cast<Py_ssize_t>(t.numbered.size()));
    set(d, k.description, str_or_none(t.description));
    set(d, k.valuta, shared.date(t.valuta));
    set(d, k.date, t.date ? shared.date(*t.date) : py::none());
    set(d, k.amount, shared.decimal(t.amount));
    set(d, k.reversal, py::bool_(t.reversal));
    set(d, k.booking_key, shared.str(t.booking_key));
    set(d, k.booking_text, shared.str_or_none(t.booking_text));
    set(d, k.reference, str(t.reference));
    set(d, k.bank_reference, str(t.bank_reference));
    set(d, k.gvcode, shared.str_or_none(t.gvcode));
    set(d, k.primanota, shared.str_or_none(t.primanota));
    set(d, k.bankcode, shared.str_or_none(t.bankcode));
    set(d, k.account, shared.str_or_none(t.account));
    set(d, k.iban, shared.str_or_none(t.iban));
    set(d, k.amount_original, amount(t.amount_original, shared));
    set(d, k.charges, amount(t.charges, shared));
    set(d, k.textkey, t.textkey ? py::object(zelvora::python::to_int(*t.textkey)) : py::none());
    set(d, k.name, str_list(t.name, &shared));
    set(d, k.purpose, str_list(t.purpose));
    for (const auto& [key, value] : t.numbered) set(d, shared.str(key), str(value));
    set(d, k.sepa, fields(t.sepa, shared));
    return d;
}

py::object statement(const swift::MT940Statement& s, Shared& shared) {
    const Keys& k = keys();
    py::dict d = sized_dict(12);
    set(d, k.order_reference, shared.str(s.order_reference));
    set(d, k.reference, str_or_none(s.reference));
    set(d, k.bankcode, shared.str_or_none(s.bankcode));
    set(d, k.account, shared.str_or_none(s.account));
    set(d, k.number, str_or_none(s.number));
    set(d, k.balance_open, balance(s.balance_open, shared));
    set(d, k.balance_close, balance(s.balance_close, shared));
    set(d, k.balance_booked, balance(s.balance_booked, shared));
    set(d, k.balance_noted, balance(s.balance_noted, shared));
    set(d, k.sum_credits, sum(s.sum_credits, shared));
    set(d, k.sum_debits, sum(s.sum_debits, shared));
    py::list list(s.transactions.size());
    for (std::size_t i = 0; i < s.transactions.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        transaction(s.transactions[i], shared).release().ptr());
    set(d, k.transactions, std::move(list));
    return d;
}

void body(py::module_&) {
    using zelvora::python::publish;
    keys();

    publish(zelvora::python::declare(module_name, "parse_mt940",
                                     "Parses a SWIFT message of type MT940 or MT942.\n\n"
                                     ":param data: The SWIFT message (text or bytes).\n"
                                     ":returns: A list of statements, one per field 20.")
                .param("data", Spec{types::str(), types::bytes()})
                .call([](py::object data) -> py::object {
                    bool is_bytes = PyBytes_Check(data.ptr());
                    std::string_view text =
                        is_bytes ? std::string_view(PyBytes_AS_STRING(data.ptr()),
                                                    static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())))
                                 : zelvora::python::text_view(data);
                    // The booking details log through the host: the GIL stays.
                    auto statements = swift::parse_mt940(text, is_bytes);
                    CollectorPause pause;
                    Shared shared;
                    py::list result(statements.size());
                    for (std::size_t i = 0; i < statements.size(); ++i) {
                        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                                        statement(statements[i], shared).release().ptr());
                        // Freed as it goes: the records and the result never both whole.
                        statements[i] = swift::MT940Statement();
                    }
                    return result;
                }));

    // An amount text the host's decimal cannot read raises its own error.
    zelvora::python::register_decimal_errors();

    zelvora::python::ExceptionClass error(module_name, "SWIFTParserError", PyExc_Exception,
                                          "SWIFT parser returned an error.");
    zelvora::python::register_error<zelvora::core::SWIFTParserError>(error.type());
    publish(error.type());
}

}  // namespace

void init_swift(zelvora::python::ModuleTable& modules) {
    modules.add({
        module_name,
        "SWIFT MT940 and MT942 account statements.",
        {},
        nullptr,
        body,
    });
}
