// The zelvora.swift module.
#include <Python.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <binding/accepts.hpp>
#include <binding/classes.hpp>
#include <binding/decimal.hpp>
#include <binding/declare.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <binding/publication.hpp>
#include <zelvora/core/bigint.hpp>
#include <zelvora/swift/views.hpp>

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

// A new reference; the host's error as an exception when there is none.
PyObject* checked(PyObject* o) {
    if (!o) throw py::error_already_set();
    return o;
}

PyObject* new_str(std::string_view text) {
    return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// Stores a new reference under the key, taking it over.
void put(PyObject* dict, PyObject* key, PyObject* value) {
    int r = PyDict_SetItem(dict, key, value);
    Py_DECREF(value);
    if (r < 0) throw py::error_already_set();
}

// The keys of the SEPA sub-fields and of the numbered sub-fields ("5", "35"),
// made once.
PyObject* sepa_key(std::uint8_t index) {
    static const auto made = [] {
        std::array<PyObject*, swift::sepa_field_names.size()> keys{};
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i] = checked(PyUnicode_InternFromString(std::string(swift::sepa_field_names[i]).c_str()));
        return keys;
    }();
    return made[index];
}

PyObject* numbered_key(std::string_view key) {
    // "0" to "9" at 0 to 9, "00" to "99" at 10 to 109.
    static std::array<PyObject*, 110> made{};
    std::size_t index = key.size() == 1 ? std::size_t(key[0] - '0')
                                        : 10 + std::size_t(key[0] - '0') * 10 + std::size_t(key[1] - '0');
    if (!made[index]) made[index] = checked(PyUnicode_InternFromString(std::string(key).c_str()));
    return made[index];
}

// Short values that recur across the bookings of a file (codes, currencies,
// bank codes, names, amounts), made once per call and shared, as they are
// immutable. One slot per hash: a text that meets another in its slot takes
// it over, so a lookup costs one hash and one compare.
class Shared {
  public:
    static constexpr std::size_t longest = 40;

    // About a slot per 256 octets of input, from 64 to 4096.
    explicit Shared(std::size_t input_size) {
        std::size_t slots = 64;
        while (slots < 4096 && slots * 256 < input_size) slots *= 2;
        slots_.resize(slots);
    }
    ~Shared() {
        for (auto& slot : slots_) Py_XDECREF(slot.object);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    template <class Make>
    PyObject* get(std::string_view text, Make make) {
        if (text.size() > longest) return make(text);
        Slot& slot = slots_[hash(text) & (slots_.size() - 1)];
        if (slot.object && slot.size == text.size() && same(slot.key, text))
            return Py_NewRef(slot.object);
        PyObject* o = make(text);
        Py_XSETREF(slot.object, Py_NewRef(o));
        slot.size = static_cast<std::uint8_t>(text.size());
        std::memcpy(slot.key, text.data(), text.size());
        return o;
    }

  private:
    static std::uint64_t word(const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    }
    // The octets of a short text as one or more words: the last word of a
    // text of eight or more overlaps the one before it.
    static std::uint64_t hash(std::string_view text) {
        const char* p = text.data();
        std::size_t n = text.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 <= n; i += 8) h = (h ^ word(p + i)) * 0xff51afd7ed558ccdull;
            h ^= word(p + n - 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            h ^= a | (static_cast<std::uint64_t>(b) << 32);
        } else if (n > 0) {
            auto octet = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
            h ^= octet(0) | (octet(n / 2) << 8) | (octet(n - 1) << 16);
        }
        h *= 0xc4ceb9fe1a85ec53ull;
        return h ^ (h >> 29);
    }
    static bool same(const char* key, std::string_view text) {
        std::size_t n = text.size();
        if (n < 8) return std::memcmp(key, text.data(), n) == 0;
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (word(key + i) != word(text.data() + i)) return false;
        return word(key + n - 8) == word(text.data() + n - 8);
    }

    struct Slot {
        PyObject* object = nullptr;
        std::uint8_t size = 0;
        char key[longest];
    };
    std::vector<Slot> slots_;
};

// Records are copies of a record of their keys in order, every value none
// (reversal false): a copy takes over its table as it is (sized for the keys,
// made for text keys) without growing it key by key, and only the values that
// are there are then replaced.
struct Templates {
    PyObject* statement;
    // Up to purpose; and with sepa, for the lines without numbered sub-fields.
    PyObject* transaction_head;
    PyObject* transaction;
};

PyObject* record_of(std::initializer_list<PyObject*> names) {
    PyObject* d = checked(PyDict_New());
    for (PyObject* key : names)
        if (PyDict_SetItem(d, key, key == keys().reversal ? Py_False : Py_None) < 0)
            throw py::error_already_set();
    return d;
}

const Templates& templates() {
    static const Templates made = [] {
        const Keys& k = keys();
        auto head = {k.description, k.valuta,   k.date,       k.amount,          k.reversal,
                     k.booking_key, k.booking_text, k.reference, k.bank_reference, k.gvcode,
                     k.primanota,   k.bankcode, k.account,    k.iban,            k.amount_original,
                     k.charges,     k.textkey,  k.name,       k.purpose};
        Templates t{};
        t.statement = record_of({k.order_reference, k.reference, k.bankcode, k.account, k.number,
                                 k.balance_open, k.balance_close, k.balance_booked, k.balance_noted,
                                 k.sum_credits, k.sum_debits, k.transactions});
        t.transaction_head = record_of(head);
        t.transaction = PyDict_Copy(t.transaction_head);
        if (!t.transaction || PyDict_SetItem(t.transaction, k.sepa, Py_None) < 0)
            throw py::error_already_set();
        return t;
    }();
    return made;
}

py::object copy_of(PyObject* record) {
    return py::reinterpret_steal<py::object>(checked(PyDict_Copy(record)));
}

py::object new_dict() { return py::reinterpret_steal<py::object>(checked(PyDict_New())); }

// The host's cyclic collector paused while a statement's records are built:
// they hold no cycles, and its passes over a growing result cost more than the
// records. The booking details log with the collector as the caller has it.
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

// The host's records, made from the reader's views as each statement ends.
class Records : public swift::StatementHandler {
  public:
    explicit Records(std::size_t input_size) : texts_(input_size), decimals_(input_size) {
        CollectorPause pause;
        result_ = py::reinterpret_steal<py::object>(checked(PyList_New(0)));
    }

    void statement(const swift::StatementView& s) override {
        CollectorPause pause;
        const Keys& k = keys();
        py::object d = copy_of(templates().statement);
        PyObject* o = d.ptr();
        auto shared_text = [this](std::string_view text) { return shared(text); };
        auto balance_of = [this](const swift::BalanceView& b) { return balance(b); };
        auto sum_of = [this](const swift::SumView& v) { return sum(v); };
        put(o, k.order_reference, shared(s.order_reference));
        put_if(o, k.reference, s.reference, new_str);
        put_if(o, k.bankcode, s.bankcode, shared_text);
        put_if(o, k.account, s.account, shared_text);
        put_if(o, k.number, s.number, new_str);
        put_if(o, k.balance_open, s.balance_open, balance_of);
        put_if(o, k.balance_close, s.balance_close, balance_of);
        put_if(o, k.balance_booked, s.balance_booked, balance_of);
        put_if(o, k.balance_noted, s.balance_noted, balance_of);
        put_if(o, k.sum_credits, s.sum_credits, sum_of);
        put_if(o, k.sum_debits, s.sum_debits, sum_of);
        py::object list = py::reinterpret_steal<py::object>(
            checked(PyList_New(static_cast<Py_ssize_t>(s.transactions.size()))));
        for (std::size_t i = 0; i < s.transactions.size(); ++i)
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), transaction(s.transactions[i]));
        put(o, k.transactions, list.release().ptr());
        if (PyList_Append(result_.ptr(), o) < 0) throw py::error_already_set();
    }

    py::object result() { return std::move(result_); }

  private:
    PyObject* shared(std::string_view text) { return texts_.get(text, new_str); }
    // The end-to-end reference and the purpose text differ from booking to
    // booking; the other SEPA fields (mandates, creditors, accounts, codes)
    // recur.
    static bool own_text(std::uint8_t sepa_field) {
        return swift::sepa_field_names[sepa_field] == "EREF" || swift::sepa_field_names[sepa_field] == "SVWZ";
    }
    // Only what is there: the copied record holds none (false) for the rest.
    template <class T, class Make>
    static void put_if(PyObject* record, PyObject* key, const std::optional<T>& value, Make make) {
        if (value) put(record, key, make(*value));
    }
    PyObject* decimal(const swift::AmountView& a) {
        return decimals_.get(a.decimal, [](std::string_view text) {
            py::object s = py::reinterpret_steal<py::object>(new_str(text));
            PyObject* arg = s.ptr();
            return checked(PyObject_Vectorcall(zelvora::python::decimal_type().ptr(), &arg, 1, nullptr));
        });
    }
    PyObject* date(const zelvora::core::Date& d) {
        int key = (d.year << 9) | (d.month << 5) | d.day;
        DateSlot& slot = dates_[static_cast<std::size_t>(key) % dates_.size()];
        if (slot.key != key || !slot.object) {
            slot.object = zelvora::python::to_date(d);
            slot.key = key;
        }
        return Py_NewRef(slot.object.ptr());
    }
    PyObject* balance(const swift::BalanceView& b) {
        const Keys& k = keys();
        py::object d = new_dict();
        put(d.ptr(), k.amount, decimal(b.amount));
        put(d.ptr(), k.currency, shared(b.currency));
        put(d.ptr(), k.date, date(b.date));
        return d.release().ptr();
    }
    PyObject* sum(const swift::SumView& s) {
        const Keys& k = keys();
        py::object d = new_dict();
        put(d.ptr(), k.count, integer(s.count));
        put(d.ptr(), k.currency, shared(s.currency));
        put(d.ptr(), k.amount, decimal(s.amount));
        return d.release().ptr();
    }
    // Decimal digits (a count), of any length.
    static PyObject* integer(std::string_view digits) {
        if (digits.size() <= 18) {
            long long value = 0;
            for (char c : digits) value = value * 10 + (c - '0');
            return checked(PyLong_FromLongLong(value));
        }
        return checked(PyLong_FromString(std::string(digits).c_str(), nullptr, 10));
    }
    PyObject* amount(const swift::ForeignAmountView& a) {
        const Keys& k = keys();
        py::object d = new_dict();
        put(d.ptr(), k.currency, shared(a.currency));
        put(d.ptr(), k.amount, decimal(a.amount));
        return d.release().ptr();
    }
    template <class Make>
    static PyObject* list(std::span<const std::string_view> lines, Make make) {
        py::object list = py::reinterpret_steal<py::object>(
            checked(PyList_New(static_cast<Py_ssize_t>(lines.size()))));
        for (std::size_t i = 0; i < lines.size(); ++i)
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), make(lines[i]));
        return list.release().ptr();
    }
    // The text key as the host's int() reads it, with the host's limit on
    // the digits of a long one (leading zeros count).
    static PyObject* textkey(const swift::LineView& t) {
        if (t.textkey_value && t.textkey->size() <= 18)
            return checked(PyLong_FromLongLong(*t.textkey_value));
        py::object text = py::reinterpret_steal<py::object>(new_str(*t.textkey));
        return checked(PyLong_FromUnicodeObject(text.ptr(), 10));
    }
    PyObject* transaction(const swift::LineView& t) {
        const Keys& k = keys();
        const Templates& made = templates();
        py::object d = copy_of(t.numbered.empty() ? made.transaction : made.transaction_head);
        PyObject* o = d.ptr();
        auto shared_text = [this](std::string_view text) { return shared(text); };
        auto amount_of = [this](const swift::ForeignAmountView& a) { return amount(a); };
        put_if(o, k.description, t.description, new_str);
        put(o, k.valuta, date(t.valuta));
        put_if(o, k.date, t.date, [this](const zelvora::core::Date& day) { return date(day); });
        put(o, k.amount, decimal(t.amount));
        if (t.reversal) put(o, k.reversal, Py_NewRef(Py_True));
        put(o, k.booking_key, shared(t.booking_key));
        put_if(o, k.booking_text, t.booking_text, shared_text);
        put(o, k.reference, shared(t.reference));
        put(o, k.bank_reference, new_str(t.bank_reference));
        put_if(o, k.gvcode, t.gvcode, shared_text);
        put_if(o, k.primanota, t.primanota, shared_text);
        put_if(o, k.bankcode, t.bankcode, shared_text);
        put_if(o, k.account, t.account, shared_text);
        put_if(o, k.iban, t.iban, shared_text);
        put_if(o, k.amount_original, t.amount_original, amount_of);
        put_if(o, k.charges, t.charges, amount_of);
        if (t.textkey) put(o, k.textkey, textkey(t));
        put(o, k.name, list(t.name, shared_text));
        put(o, k.purpose, list(t.purpose, new_str));
        for (const auto& [key, value] : t.numbered) put(o, numbered_key(key), new_str(value));
        py::object sepa = new_dict();
        for (const auto& [key, value] : t.sepa)
            put(sepa.ptr(), sepa_key(key), own_text(key) ? new_str(value) : shared(value));
        put(o, k.sepa, sepa.release().ptr());
        return d.release().ptr();
    }

    struct DateSlot {
        int key = 0;
        py::object object;
    };

    py::object result_;
    Shared texts_;
    Shared decimals_;
    std::array<DateSlot, 256> dates_{};
};

void body(py::module_&) {
    using zelvora::python::publish;
    templates();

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
                    Records records(text.size());
                    swift::read_mt940(text, is_bytes, records);
                    return records.result();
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
