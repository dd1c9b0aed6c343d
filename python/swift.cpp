// The zelvora.swift module.
#include <Python.h>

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

py::object decimal(const swift::Decimal& value) { return zelvora::python::to_decimal(value); }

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

py::object date_or_none(const std::optional<zelvora::core::Date>& date) {
    return date ? zelvora::python::to_date(*date) : py::none();
}

py::list str_list(const std::vector<swift::Text>& lines) {
    py::list list(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), str(lines[i]).release().ptr());
    return list;
}

void set(py::dict& d, PyObject* key, py::object value) {
    if (PyDict_SetItem(d.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
}

py::object balance(const std::optional<swift::MT940Balance>& b) {
    if (!b) return py::none();
    const Keys& k = keys();
    py::dict d;
    set(d, k.amount, decimal(b->amount));
    set(d, k.currency, str(b->currency));
    set(d, k.date, zelvora::python::to_date(b->date));
    return d;
}

py::object sum(const std::optional<swift::MT940Sum>& s) {
    if (!s) return py::none();
    const Keys& k = keys();
    py::dict d;
    set(d, k.count, zelvora::python::to_int(s->count));
    set(d, k.currency, str(s->currency));
    set(d, k.amount, decimal(s->amount));
    return d;
}

py::object amount(const std::optional<swift::MT940Amount>& a) {
    if (!a) return py::none();
    const Keys& k = keys();
    py::dict d;
    set(d, k.currency, str(a->currency));
    set(d, k.amount, decimal(a->amount));
    return d;
}

py::dict fields(const swift::Fields& fields) {
    py::dict d;
    for (const auto& [key, value] : fields) d[str(key)] = str(value);
    return d;
}

py::object transaction(const swift::MT940Transaction& t) {
    const Keys& k = keys();
    py::dict d = sized_dict(21 + static_cast<Py_ssize_t>(t.numbered.size()));
    set(d, k.description, str_or_none(t.description));
    set(d, k.valuta, zelvora::python::to_date(t.valuta));
    set(d, k.date, date_or_none(t.date));
    set(d, k.amount, decimal(t.amount));
    set(d, k.reversal, py::bool_(t.reversal));
    set(d, k.booking_key, str(t.booking_key));
    set(d, k.booking_text, str_or_none(t.booking_text));
    set(d, k.reference, str(t.reference));
    set(d, k.bank_reference, str(t.bank_reference));
    set(d, k.gvcode, str_or_none(t.gvcode));
    set(d, k.primanota, str_or_none(t.primanota));
    set(d, k.bankcode, str_or_none(t.bankcode));
    set(d, k.account, str_or_none(t.account));
    set(d, k.iban, str_or_none(t.iban));
    set(d, k.amount_original, amount(t.amount_original));
    set(d, k.charges, amount(t.charges));
    set(d, k.textkey, t.textkey ? py::object(zelvora::python::to_int(*t.textkey)) : py::none());
    set(d, k.name, str_list(t.name));
    set(d, k.purpose, str_list(t.purpose));
    for (const auto& [key, value] : t.numbered) d[str(key)] = str(value);
    set(d, k.sepa, fields(t.sepa));
    return d;
}

py::object statement(const swift::MT940Statement& s) {
    const Keys& k = keys();
    py::dict d = sized_dict(12);
    set(d, k.order_reference, str(s.order_reference));
    set(d, k.reference, str_or_none(s.reference));
    set(d, k.bankcode, str_or_none(s.bankcode));
    set(d, k.account, str_or_none(s.account));
    set(d, k.number, str_or_none(s.number));
    set(d, k.balance_open, balance(s.balance_open));
    set(d, k.balance_close, balance(s.balance_close));
    set(d, k.balance_booked, balance(s.balance_booked));
    set(d, k.balance_noted, balance(s.balance_noted));
    set(d, k.sum_credits, sum(s.sum_credits));
    set(d, k.sum_debits, sum(s.sum_debits));
    py::list list(s.transactions.size());
    for (std::size_t i = 0; i < s.transactions.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        transaction(s.transactions[i]).release().ptr());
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
                    py::list result(statements.size());
                    for (std::size_t i = 0; i < statements.size(); ++i)
                        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                                        statement(statements[i]).release().ptr());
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
