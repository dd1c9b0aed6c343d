// The zelvora.datev module: DatevKNE, the writer of DATEV KNE deliveries.
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>
#include <zelvora/datev/kne.hpp>

#include <datetime.h>  // after Python.h

#include "modules.hpp"

namespace py = pybind11;

namespace {

namespace datev = zelvora::datev;
namespace core = zelvora::core;
using zelvora::python::Class;
using zelvora::python::Self;
using zelvora::python::Spec;
namespace types = zelvora::python::types;

constexpr const char* module_name = "zelvora.datev";

// Text as UTF-8; a lone surrogate, which the host's text may hold, passes as
// its own sequence and becomes "?" in the code page.
core::Text host_text(PyObject* value) {
    Py_ssize_t size;
    if (const char* data = PyUnicode_AsUTF8AndSize(value, &size))
        return core::Text(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    auto encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass"));
    if (!encoded) throw py::error_already_set();
    return zelvora::python::bytes(encoded);
}

// A host integer of any size as the core's integer.
datev::Integer integer(PyObject* value) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow) return datev::Integer(v);
    auto digits = py::reinterpret_steal<py::object>(PyObject_Str(value));
    if (!digits) throw py::error_already_set();
    return datev::Integer::from_decimal(zelvora::python::text(digits));
}

// An id given as text or integer, as the decimal text the core reads.
core::Text id_text(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return host_text(value.ptr());
    return integer(value.ptr()).decimal;
}

// The record's values as accepts left them; a value of an undeclared key,
// which the data file refuses by its name, may be of any kind.
datev::Value value_of(PyObject* v) {
    if (v == Py_None) return {};
    if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
    if (PyLong_Check(v)) return integer(v);
    if (PyUnicode_Check(v)) return host_text(v);
    if (PyDateTime_Check(v))
        return core::DateTime{
            {PyDateTime_GET_YEAR(v), PyDateTime_GET_MONTH(v), PyDateTime_GET_DAY(v)},
            PyDateTime_DATE_GET_HOUR(v),
            PyDateTime_DATE_GET_MINUTE(v),
            PyDateTime_DATE_GET_SECOND(v)};
    if (PyDate_Check(v))
        return core::Date{PyDateTime_GET_YEAR(v), PyDateTime_GET_MONTH(v), PyDateTime_GET_DAY(v)};
    return {};
}

// The declared record keys with their compiled checks.
struct FieldCheck {
    py::object name;  // interned
    std::shared_ptr<zelvora::python::CompiledSpec> spec;
};
std::vector<FieldCheck>* field_checks = nullptr;  // never destroyed, as module state

const FieldCheck* field_check(PyObject* key) {
    for (const auto& check : *field_checks)
        if (check.name.ptr() == key) return &check;
    for (const auto& check : *field_checks)
        if (PyUnicode_Compare(check.name.ptr(), key) == 0) return &check;
    return nullptr;
}

// Every declared key that is present is checked and normalised as accepts
// does it; looking up only the keys given keeps a posting's call short.
datev::Record record_of(const py::dict& kwargs) {
    datev::Record record;
    record.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(kwargs.ptr())));
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
        if (const FieldCheck* check = field_check(key)) {
            py::object checked = zelvora::python::checkarg(value, key, *check->spec);
            record.push_back({host_text(key), value_of(checked.ptr())});
        } else {
            record.push_back({host_text(key), value_of(value)});
        }
    }
    return record;
}

// An accounting number of any size: one outside the machine's range is as
// invalid as any other outside 1 to 69 and 189.
std::optional<long long> accountingno_of(py::handle value) {
    if (value.is_none()) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

// The accepted values of the record keys: those of a posting, then those of
// core data (vatid, in both, is declared alike).
std::vector<std::pair<const char*, Spec>> field_specs() {
    const py::object none = py::none();
    const py::object str = types::str(), integer = types::integer(), floating = types::floating();
    return {
        // Postings
        {"amount", Spec{floating}},
        {"accountingkey", Spec{integer, none}},
        {"creditaccount", Spec{integer}},
        {"voucherfield1", Spec{str, integer, none}},
        {"voucherfield2", Spec{str, integer, none}},
        {"date", Spec{str, types::date(), types::datetime()}},
        {"debitaccount", Spec{integer}},
        {"costcenter1", Spec{integer, none}},
        {"costcenter2", Spec{integer, none}},
        {"discount", Spec{floating, none}},
        {"postingtext", Spec{str, none}},
        {"vatid", Spec{str, none}},
        {"eutaxrate", Spec{floating, none}},
        {"currency", Spec{str, none}},
        {"exchangerate", Spec{floating, none}},
        // Core data
        {"account", Spec{integer}},
        {"name1", Spec{str}},
        {"customerid", Spec{str, integer, none}},
        {"postcode", Spec{str, none}},
        {"city", Spec{str, none}},
        {"street", Spec{str, none}},
        {"title", Spec{py::int_(1), py::int_(2), py::int_(3), py::int_(4), py::int_(5), py::int_(6),
                       py::int_(7), none}},
        {"bankname", Spec{str, none}},
        {"bankaccount", Spec{str, none}},
        {"bankcode", Spec{str, none}},
        {"name2", Spec{str, none}},
        {"postbox", Spec{str, none}},
        {"country", Spec{str, none}},
        {"phone", Spec{str, none}},
        {"fax", Spec{str, none}},
        {"email", Spec{str, none}},
        {"iban", Spec{str, none}},
        {"bic", Spec{str, none}},
    };
}

constexpr const char* add_doc = R"(Adds a data record (a posting or debtor and creditor core data).

:param inputinfo: Some free information string about the data record,
    an alphanumeric value of up to 16 characters. Each different value
    gets data files of its own.
:param accountingno: The accounting number (Abrechnungsnummer) the
    record is assigned to: 1 to 69 for postings (default 1) and 189 for
    debtor and creditor core data.
:param kwargs: The fields of the record.

Postings: amount (Umsatz, required), accountingkey, creditaccount
(Gegenkonto, required), voucherfield1 (Belegfeld 1), voucherfield2
(Belegfeld 2), date (Datum, required), debitaccount (Konto, required),
costcenter1, costcenter2, discount (Skonto), postingtext (Buchungstext),
vatid (USt-ID), eutaxrate (EU-Steuersatz), currency (Waehrung, default
EUR) and exchangerate (Waehrungskurs).

Core data: account (Kontonummer, required), name1 (required), customerid,
postcode, city, street, title (1 Herrn/Frau/Frl./Firma, 2 Herrn, 3 Frau,
4 Frl., 5 Firma, 6 Eheleute, 7 Herrn und Frau), bankname, bankaccount,
bankcode, name2, vatid, postbox, country, phone, fax, email, iban, bic.

The accountingkey is the DATEV accounting key of an adjustment key
(Berichtigungsschlüssel, tens) and a tax key (Steuerschlüssel, units):

====  ======================================================  ======================================
Key   Berichtigungsschlüssel                                  Steuerschlüssel
====  ======================================================  ======================================
1     Steuerschlüssel bei Buchungen mit EU-Tatbestand         Umsatzsteuerfrei (mit Vorsteuerabzug)
2     Generalumkehr                                           Umsatzsteuer 7%
3     Generalumkehr bei aufzuteilender Vorsteuer              Umsatzsteuer 19%
4     Aufhebung der Automatik                                 n/a
5     Individueller Umsatzsteuerschlüssel                     Umsatzsteuer 16%
6     Generalumkehr bei Buchungen mit EU-Tatbestand           n/a
7     Generalumkehr bei individuellem Umsatzsteuerschlüssel   Vorsteuer 16%
8     Generalumkehr bei Aufhebung der Automatik               Vorsteuer 7%
9     Aufzuteilende Vorsteuer                                 Vorsteuer 19%
====  ======================================================  ======================================
)";

void startup(py::module_&) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw py::error_already_set();
    }
}

void body(py::module_&) {
    if (zelvora::python::publish_if_bound<datev::DatevKNE>()) return;
    const Spec text{types::str()};
    const Spec text_or_integer{types::str(), types::integer()};

    Class<datev::DatevKNE> kne(module_name, "DatevKNE", "The DatevKNE class (Postversanddateien)");

    kne.init("Takes the DATEV numbers of the accountant and the client.")
        .param("adviserid", text_or_integer)
        .param("advisername", text)
        .param("clientid", text_or_integer)
        .param("dfv", py::str(""), text)
        .param("kne", py::int_(4),
               Spec{py::int_(4), py::int_(5), py::int_(6), py::int_(7), py::int_(8)})
        .param("mediumid", py::int_(1), text_or_integer)
        .param("password", py::str(""), text)
        .call([](Self<datev::DatevKNE> self, py::object adviserid, std::string_view advisername,
                 py::object clientid, std::string_view dfv, int kne_length, py::object mediumid,
                 std::string_view password) {
            self.emplace(id_text(adviserid), advisername, id_text(clientid), dfv, kne_length,
                         id_text(mediumid), password);
        });

    struct TextSetting {
        const char* name;
        core::Text datev::Settings::*member;
        const char* doc;
    };
    const TextSetting text_settings[] = {
        {"adviserid", &datev::Settings::adviserid, "Datev adviser number (read-only)"},
        {"advisername", &datev::Settings::advisername, "Datev adviser name (read-only)"},
        {"clientid", &datev::Settings::clientid, "Datev client number (read-only)"},
        {"dfv", &datev::Settings::dfv, "Datev DFV label (read-only)"},
        {"mediumid", &datev::Settings::mediumid, "Data medium id (read-only)"},
        {"password", &datev::Settings::password, "Datev password (read-only)"},
    };
    for (const auto& setting : text_settings) {
        auto member = setting.member;
        kne.property(
            setting.name, [member](const datev::DatevKNE& d) { return d.settings().*member; },
            setting.doc);
    }
    kne.property(
        "kne", [](const datev::DatevKNE& d) { return d.settings().kne; },
        "Length of accounting numbers (read-only)");

    if (!field_checks) field_checks = new std::vector<FieldCheck>();
    field_checks->clear();
    for (auto& [name, spec] : field_specs()) {
        PyObject* interned = PyUnicode_InternFromString(name);
        if (!interned) throw py::error_already_set();
        field_checks->push_back({py::reinterpret_steal<py::object>(interned),
                                 zelvora::python::CompiledSpec::compile(spec, nullptr)});
    }
    kne.method("add", add_doc)
        .param("inputinfo", py::str(""), text)
        .param("accountingno", py::none(), Spec{types::integer()})
        .var_keyword("kwargs")
        .call([](datev::DatevKNE& self, py::object inputinfo, py::object accountingno,
                 py::dict kwargs) {
            self.add(host_text(inputinfo.ptr()), accountingno_of(accountingno), record_of(kwargs));
        });

    kne.method("as_dict",
               "Generates the DATEV files and returns them as a dictionary.\n\n"
               "The keys are the file names and the values the file data as bytes.")
        .call([](const datev::DatevKNE& self) {
            py::dict files;
            for (const auto& [name, content] : self.as_dict())
                files[py::str(name)] = zelvora::python::to_bytes(content);
            return files;
        });

    kne.method("save",
               "Generates and saves all DATEV files.\n\n"
               ":param path: If the path ends with the extension *.zip*, all files are\n"
               "    stored in this archive. Otherwise the files are saved in a folder.")
        .param("path", text)
        .call([](const datev::DatevKNE& self, zelvora::python::Path path) { self.save(path); });

    zelvora::python::publish(kne.type());
}

}  // namespace

void init_datev(zelvora::python::ModuleTable& modules) {
    modules.add({
        module_name,
        "DATEV data exchange files (KNE format).",
        {},
        startup,
        body,
    });
}
