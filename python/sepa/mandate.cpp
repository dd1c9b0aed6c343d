// Mandate: a SEPA direct-debit mandate from a mandate PDF or a record.
#include <binding/classes.hpp>
#include <binding/publication.hpp>
#include <unordered_map>
#include <vector>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;
using Json = zelvora::pdf::SepaInfo;

namespace {

py::object& instances() {
    static auto* map = new py::object(py::module_::import("weakref").attr("WeakValueDictionary")());
    return *map;
}

// A value of a record given by the caller, as the core reads records: the
// values the mandate store writes (texts, flags, numbers, nested mappings
// and lists). Mappings are read from an owned snapshot of their items: the
// code of a key or value (a subclass's) may change or clear the mapping.
Json to_json(py::handle value, int depth = 0) {
    // A record nested this deep (or one that contains itself) is no mandate.
    if (depth > 500) throw py::value_error("mandate record nested too deeply");
    if (value.is_none()) return nullptr;
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (PyUnicode_Check(value.ptr())) return std::string(text_view(value));
    if (PyLong_Check(value.ptr())) {
        // Read from the int itself, never through a subclass's __float__.
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (!overflow) return v;
        if (overflow > 0) {
            unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
            if (!PyErr_Occurred()) return u;
            PyErr_Clear();
        }
        double d = PyLong_AsDouble(value.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return d;
    }
    if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    if (PyDict_Check(value.ptr())) {
        Json object = Json::object();
        for (const auto& [key, item] : owned_items(value)) {
            if (!PyUnicode_Check(key.ptr()))
                throw py::type_error("keys of a mandate record must be str, not " +
                                     std::string(Py_TYPE(key.ptr())->tp_name));
            object[std::string(text_view(key))] = to_json(item, depth + 1);
        }
        return object;
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        Json array = Json::array();
        for (auto item : value) array.push_back(to_json(item, depth + 1));
        return array;
    }
    throw py::type_error("Object of type " + std::string(Py_TYPE(value.ptr())->tp_name) +
                         " is not JSON serializable");
}

bool is_key(py::handle key, const char* name) {
    return PyUnicode_Check(key.ptr()) && PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0;
}

// The flags of a mandate made from a caller's record, as given: the core
// keeps only whether each is none and its truth. Held while the core mandate
// lives, for whichever instance shows it; a null object is the core's value.
struct GivenFlags {
    std::weak_ptr<const model::Mandate> mandate;
    py::object recurrent, b2b, closed;
};

std::unordered_map<const model::Mandate*, GivenFlags>& given_flags() {
    static auto* flags = new std::unordered_map<const model::Mandate*, GivenFlags>();
    return *flags;
}

GivenFlags* given_flags_of(const std::shared_ptr<model::Mandate>& mandate) {
    auto found = given_flags().find(mandate.get());
    if (found == given_flags().end() || found->second.mandate.lock() != mandate) return nullptr;
    return &found->second;
}

// The entries of mandates gone leave the table when it has doubled since the
// last sweep. The objects are released after the table is changed: their
// release may run code of the caller's that makes mandates.
void keep_given_flags(const std::shared_ptr<model::Mandate>& mandate, GivenFlags flags) {
    static std::size_t swept = 0;
    std::vector<GivenFlags> gone;
    auto& table = given_flags();
    if (table.size() >= 2 * swept + 16) {
        for (auto it = table.begin(); it != table.end();) {
            if (it->second.mandate.expired()) {
                gone.push_back(std::move(it->second));
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        swept = table.size();
    }
    flags.mandate = mandate;
    std::swap(table.try_emplace(mandate.get()).first->second, flags);
}

// A flag as the core keeps it; flags other than none and the booleans are
// kept as given beside the core mandate.
Json flag_value(py::handle value, py::object& given) {
    if (value.is_none() || PyBool_Check(value.ptr())) return to_json(value);
    given = py::reinterpret_borrow<py::object>(value);
    return truth(value);
}

// The record as the core reads it: the keys of a mandate, and of the debtor
// and creditor records the keys of an account; the rest is ignored.
Json record_json(py::handle record, GivenFlags& flags) {
    static const char* const account_keys[] = {"iban", "bic",      "name",   "country",
                                               "city", "postcode", "street", "ultimate_name"};
    static const char* const plain_keys[] = {"mref",    "signed",   "cid",
                                             "created", "modified", "executed"};
    Json out = Json::object();
    for (const auto& [key, value] : owned_items(record)) {
        for (const char* name : plain_keys)
            if (is_key(key, name)) out[name] = to_json(value, 1);
        if (is_key(key, "recurrent")) out["recurrent"] = flag_value(value, flags.recurrent);
        if (is_key(key, "b2b")) out["b2b"] = flag_value(value, flags.b2b);
        if (is_key(key, "closed")) out["closed"] = flag_value(value, flags.closed);
        for (const char* side : {"debtor", "creditor"}) {
            if (!is_key(key, side)) continue;
            if (!PyDict_Check(value.ptr())) {
                out[side] = to_json(value, 1);
                continue;
            }
            // Used only when true, by the mapping's own truth.
            if (!truth(value)) {
                out[side] = nullptr;
                continue;
            }
            Json account = Json::object();
            for (const auto& [field, item] : owned_items(value))
                for (const char* name : account_keys)
                    if (is_key(field, name)) account[name] = to_json(item, 2);
            // A true record of other keys only must stay true, for the core
            // to miss its IBAN: one key of no account's stands for them.
            if (account.empty()) account["other"] = nullptr;
            out[side] = std::move(account);
        }
    }
    return out;
}

void forget(const void* mandate) {
    PyObject_DelItem(instances().ptr(), py::int_(reinterpret_cast<std::uintptr_t>(mandate)).ptr());
    PyErr_Clear();
}

py::object from_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return py::none();
        case Json::value_t::boolean:
            return py::bool_(value.get<bool>());
        case Json::value_t::number_integer:
            return py::int_(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return py::int_(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return py::float_(value.get<double>());
        case Json::value_t::binary: {
            // Only an integer beyond 64 bits is held as binary.
            auto digits = zelvora::pdf::big_integer_text(value);
            if (!digits) throw py::type_error("mandate record holds bytes");
            PyObject* number = PyLong_FromString(std::string(*digits).c_str(), nullptr, 10);
            if (!number) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(number);
        }
        case Json::value_t::string:
            return to_str(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            py::list list;
            for (const auto& item : value) list.append(from_json(item));
            return list;
        }
        default: {
            py::dict dict;
            for (const auto& [key, item] : value.items()) dict[to_str(key)] = from_json(item);
            return dict;
        }
    }
}

// A flag as the record gave it, else as the core holds it.
py::object flag(const MandateRef& m, py::object GivenFlags::*field, const Json& held) {
    if (const GivenFlags* flags = given_flags_of(m.mandate))
        if (flags->*field) return flags->*field;
    return from_json(held);
}

}  // namespace

py::object mandate_object(const std::shared_ptr<model::Mandate>& mandate) {
    if (!mandate) return py::none();
    py::int_ key(reinterpret_cast<std::uintptr_t>(mandate.get()));
    py::object live = instances().attr("get")(key);
    if (!live.is_none()) return live;
    py::object made = new_instance(MandateRef{mandate});
    instances()[key] = made;
    return made;
}

void bind_mandate(py::module_&) {
    using namespace types;
    if (publish_if_bound<MandateRef>()) return;
    Class<MandateRef> cls(module_name, "Mandate", "SEPA mandate class.",
                          {.dict = true, .weakrefs = true});
    cls.init("Initializes the SEPA mandate instance.\n\n:param path: The path to a SEPA PDF file.")
        .param("path", Spec{str(), dict()})
        .call([](Self<MandateRef> self, py::object path) {
            std::shared_ptr<model::Mandate> mandate;
            // Not without the GIL: the accounts' checks may call the bank-data
            // library, which is a Python module.
            GivenFlags flags;
            if (PyUnicode_Check(path.ptr()))
                mandate = model::Mandate::from_pdf(std::string(text_view(path)));
            else
                mandate = model::Mandate::from_record(record_json(path, flags));
            if (flags.recurrent || flags.b2b || flags.closed)
                keep_given_flags(mandate, std::move(flags));
            if (self.ready()) forget(self->mandate.get());
            self.emplace(MandateRef{mandate});
            instances()[py::int_(reinterpret_cast<std::uintptr_t>(mandate.get()))] = self.object();
        });

    auto property = [&](const char* name, auto get, const char* doc) {
        cls.property(
            name, [get](const MandateRef& m) { return get(*m.mandate); }, doc);
    };
    property(
        "mref", [](const model::Mandate& m) { return m.mref(); },
        "The mandate reference (read-only).");
    property(
        "signed", [](const model::Mandate& m) { return to_date_value(m.signed_on()); },
        "The date of signature (read-only).");
    cls.property(
           "recurrent",
           [](const MandateRef& m) {
               return flag(m, &GivenFlags::recurrent, m.mandate->recurrent());
           },
           "Flag whether this mandate is recurrent or not.")
        .setter()
        .param("recurrent")
        .call([](MandateRef& m, bool recurrent) {
            m.mandate->set_recurrent(recurrent);
            py::object given;
            if (GivenFlags* flags = given_flags_of(m.mandate)) given = std::move(flags->recurrent);
        });
    cls.property(
        "b2b", [](const MandateRef& m) { return flag(m, &GivenFlags::b2b, m.mandate->b2b()); },
        "Flag if it is a B2B mandate (read-only).");
    property(
        "cid", [](const model::Mandate& m) { return m.cid(); }, "The creditor id (read-only).");
    property(
        "created", [](const model::Mandate& m) { return to_date_value(m.created()); },
        "The creation date (read-only).");
    property(
        "modified", [](const model::Mandate& m) { return to_date_value(m.modified()); },
        "The last modification date (read-only).");
    property(
        "executed", [](const model::Mandate& m) { return to_date_value(m.executed()); },
        "The last execution date (read-only).");
    cls.property(
        "closed",
        [](const MandateRef& m) { return flag(m, &GivenFlags::closed, m.mandate->closed()); },
        "Flag if the mandate is closed (read-only).");
    property(
        "debtor", [](const model::Mandate& m) { return account_object(m.debtor()); },
        "The debtor account (read-only).");
    property(
        "creditor", [](const model::Mandate& m) { return account_object(m.creditor()); },
        "The creditor account (read-only).");
    property(
        "pdf_path", [](const model::Mandate& m) { return m.pdf_path(); },
        "The path to the PDF file (read-only).");
    cls.method("is_valid", "Checks if this SEPA mandate is still valid.")
        .call([](const MandateRef& m) { return m.mandate->is_valid(); });
    publish(cls.type());
}

}  // namespace zelvora::python::sepa
