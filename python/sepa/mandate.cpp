// Mandate: a SEPA direct-debit mandate from a mandate PDF or a record.
#include <binding/classes.hpp>
#include <binding/publication.hpp>

#include "sepa.hpp"

namespace zelvora::python::sepa {

namespace model = zelvora::sepa;
using Json = zelvora::pdf::SepaInfo;

namespace {

py::object& instances() {
    static auto* map = new py::object(py::module_::import("weakref").attr("WeakValueDictionary")());
    return *map;
}

// A record given by the caller, as the core reads records: the values the
// mandate store writes (texts, flags, numbers, nested mappings and lists).
Json to_json(py::handle value, int depth = 0) {
    // A record nested this deep (or one that contains itself) is no mandate.
    if (depth > 500) throw py::value_error("mandate record nested too deeply");
    if (value.is_none()) return nullptr;
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (PyUnicode_Check(value.ptr())) return std::string(text_view(value));
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow) return PyFloat_AsDouble(value.ptr());
        return v;
    }
    if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
    if (PyDict_Check(value.ptr())) {
        Json object = Json::object();
        for (auto item : py::reinterpret_borrow<py::dict>(value)) {
            if (!PyUnicode_Check(item.first.ptr()))
                throw py::type_error("keys of a mandate record must be str, not " +
                                     std::string(Py_TYPE(item.first.ptr())->tp_name));
            object[std::string(text_view(item.first))] = to_json(item.second, depth + 1);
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
            if (PyUnicode_Check(path.ptr()))
                mandate = model::Mandate::from_pdf(std::string(text_view(path)));
            else
                mandate = model::Mandate::from_record(to_json(path));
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
           "recurrent", [](const MandateRef& m) { return from_json(m.mandate->recurrent()); },
           "Flag whether this mandate is recurrent or not.")
        .setter()
        .param("recurrent")
        .call([](MandateRef& m, bool recurrent) { m.mandate->set_recurrent(recurrent); });
    property(
        "b2b", [](const model::Mandate& m) { return from_json(m.b2b()); },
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
    property(
        "closed", [](const model::Mandate& m) { return from_json(m.closed()); },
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
