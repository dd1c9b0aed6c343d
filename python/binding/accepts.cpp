#include <algorithm>
#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <utility>
#include <zelvora/core/codec.hpp>

#if PY_VERSION_HEX < 0x030A0000  // Python 3.9 lacks the new-reference helpers
static inline PyObject* Py_NewRef(PyObject* o) {
    Py_INCREF(o);
    return o;
}
static inline PyObject* Py_XNewRef(PyObject* o) {
    Py_XINCREF(o);
    return o;
}
#endif

namespace zelvora::python {

// ---------------------------------------------------------------------------
// Host types

namespace types {
namespace {
py::object builtin(PyTypeObject& type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&type));
}
py::object from_datetime(const char* name) { return py::module_::import("datetime").attr(name); }
}  // namespace

py::object str() { return builtin(PyUnicode_Type); }
py::object bytes() { return builtin(PyBytes_Type); }
py::object integer() { return builtin(PyLong_Type); }
py::object floating() { return builtin(PyFloat_Type); }
py::object boolean() { return builtin(PyBool_Type); }
py::object none() { return py::type::of(py::none()); }
py::object list() { return builtin(PyList_Type); }
py::object tuple() { return builtin(PyTuple_Type); }
py::object dict() { return builtin(PyDict_Type); }
py::object date() { return from_datetime("date"); }
py::object datetime() { return from_datetime("datetime"); }
}  // namespace types

// ---------------------------------------------------------------------------
// Specifications

Spec::Spec(std::initializer_list<py::object> items) : items_(items) {}

Spec& Spec::containers(std::initializer_list<py::object> container_types, const Spec& element) {
    container_ =
        Container{std::vector<py::object>(container_types), std::make_shared<Spec>(element)};
    return *this;
}

namespace {

bool is_class(py::handle obj) { return PyType_Check(obj.ptr()) != 0; }

bool equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Literal equality of the host: a byte string also equals the text that
// decodes from it.
bool literal_equal(py::handle value, py::handle literal) {
    if (equal(value, literal)) return true;
    if (PyBytes_Check(value.ptr()) && PyUnicode_Check(literal.ptr())) {
        char* data;
        Py_ssize_t size;
        PyBytes_AsStringAndSize(value.ptr(), &data, &size);
        auto text = core::bytes2string(std::string_view(data, static_cast<std::size_t>(size)));
        return equal(py::str(text), literal);
    }
    return false;
}

void add_literal(std::vector<py::object>& values, py::handle literal) {
    if (PyObject_Hash(literal.ptr()) == -1) throw py::error_already_set();
    for (const auto& v : values)
        if (equal(v, literal)) return;
    values.push_back(py::reinterpret_borrow<py::object>(literal));
}

void add_type(std::vector<py::object>& types_list, py::handle type) {
    for (const auto& t : types_list)
        if (t.ptr() == type.ptr()) return;
    types_list.push_back(py::reinterpret_borrow<py::object>(type));
}

void finish(CompiledSpec& c) {
    c.types_tuple = py::tuple(c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
        c.types_tuple[i] = c.types[i];
        auto* t = c.types[i].ptr();
        c.allows_str = c.allows_str || t == reinterpret_cast<PyObject*>(&PyUnicode_Type);
        c.allows_bytes = c.allows_bytes || t == reinterpret_cast<PyObject*>(&PyBytes_Type);
        c.allows_float = c.allows_float || t == reinterpret_cast<PyObject*>(&PyFloat_Type);
    }
}

}  // namespace

std::shared_ptr<CompiledSpec> CompiledSpec::compile(const Spec& spec,
                                                    const py::object* default_value) {
    auto c = std::make_shared<CompiledSpec>();
    // A parameter's own default is always allowed, and is the literal kept.
    if (default_value) add_literal(c->values, *default_value);
    for (const auto& item : spec.items()) {
        if (is_class(item))
            add_type(c->types, item);
        else
            add_literal(c->values, item);
    }
    if (const auto& container = spec.container()) {
        auto element = compile(*container->element, nullptr);
        for (const auto& type : container->types) {
            add_type(c->types, type);
            c->subtypes.emplace_back(type, element);
        }
    }
    finish(*c);
    return c;
}

// ---------------------------------------------------------------------------
// Checking one value

namespace {

std::string type_name(py::handle type) {
    return py::str(type.attr("__name__")).cast<std::string>();
}

std::string literal_text(py::handle literal) {
    if (PyBytes_Check(literal.ptr())) {
        char* data;
        Py_ssize_t size;
        PyBytes_AsStringAndSize(literal.ptr(), &data, &size);
        return core::bytes2string(std::string_view(data, static_cast<std::size_t>(size)));
    }
    return py::str(literal).cast<std::string>();
}

// The value's representation, cut to 12 characters and "[...]" past 16,
// keeping the closing quote of a text or byte string.
std::string shown_value(py::handle value) {
    py::str text = py::repr(value);
    Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (length <= 16) return text.cast<std::string>();
    std::string quote;
    Py_UCS4 first = PyUnicode_ReadChar(text.ptr(), 0);
    Py_UCS4 second = PyUnicode_ReadChar(text.ptr(), 1);
    if (first == '\'' || first == '"')
        quote = static_cast<char>(first);
    else if (second == '\'' || second == '"')
        quote = static_cast<char>(second);
    auto head = py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), 0, 12));
    if (!head) throw py::error_already_set();
    return head.cast<std::string>() + "[...]" + quote;
}

[[noreturn]] void refuse(py::handle value, py::handle key, const CompiledSpec& spec) {
    std::string subject;
    if (PyLong_Check(key.ptr()))
        subject = "item " + std::to_string(key.cast<long long>() + 1) + " of sequence";
    else
        subject = "'" + py::str(key).cast<std::string>() + "'";

    std::string type_list;
    for (std::size_t i = 0; i < spec.types.size(); ++i) {
        if (i) type_list += (i + 1 == spec.types.size()) ? " or " : ", ";
        type_list += type_name(spec.types[i]);
    }
    if (!type_list.empty()) type_list = "of type " + type_list;

    std::vector<std::string> literals;
    for (const auto& literal : spec.values) {
        int r = spec.types.empty() ? 0 : PyObject_IsInstance(literal.ptr(), spec.types_tuple.ptr());
        if (r < 0) throw py::error_already_set();
        if (!r) literals.push_back(literal_text(literal));
    }
    std::string value_list;
    if (literals.size() == 1) {
        value_list = literals[0];
    } else if (literals.size() > 1) {
        value_list = "a value of (";
        for (std::size_t i = 0; i < literals.size(); ++i)
            value_list += (i ? ", " : "") + literals[i];
        value_list += ")";
    }

    std::string allowed;
    if (!value_list.empty() && !type_list.empty())
        allowed = "either " + value_list + " or " + type_list;
    else
        allowed = value_list + type_list;

    std::string message = subject + " must be " + allowed + ", got type " +
                          type_name(py::type::handle_of(value)) + ": " + shown_value(value);
    throw py::type_error(message);
}

// isinstance(value, type). A text, a number or None (whose class is its
// type) is an instance of a class of the plain metaclass exactly when its
// type derives from it: no attribute lookup needed.
int instance_of(PyObject* value, PyObject* type) {
    bool plain_value = PyUnicode_CheckExact(value) || PyBytes_CheckExact(value) ||
                       PyLong_CheckExact(value) || PyFloat_CheckExact(value) || value == Py_None;
    if (plain_value && PyType_CheckExact(type))
        return PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(type));
    return PyObject_IsInstance(value, type);
}

py::object check_container(py::object value, const CompiledSpec& spec) {
    for (const auto& [type, element] : spec.subtypes) {
        int r = instance_of(value.ptr(), type.ptr());
        if (r < 0) throw py::error_already_set();
        if (!r) continue;
        if (PyDict_Check(value.ptr())) {
            // The copy's own items, held while each is checked: a check may
            // run code of the caller's that changes the mapping.
            auto copy = py::reinterpret_steal<py::dict>(PyDict_Copy(value.ptr()));
            if (!copy) throw py::error_already_set();
            for (const auto& [key, item] : owned_items(copy))
                copy[key] = checkarg(item, key, *element);
            return copy;
        }
        if (PyTuple_CheckExact(value.ptr())) {
            // Its items cannot change while they are checked: filled in place.
            Py_ssize_t size = PyTuple_GET_SIZE(value.ptr());
            py::tuple copy(size);
            for (Py_ssize_t i = 0; i < size; ++i) {
                py::object item = checkarg(PyTuple_GET_ITEM(value.ptr(), i), py::int_(i), *element);
                PyTuple_SET_ITEM(copy.ptr(), i, item.release().ptr());
            }
            return copy;
        }
        py::list copy;
        Py_ssize_t index = 0;
        for (auto item : value) copy.append(checkarg(item, py::int_(index++), *element));
        if (PyTuple_Check(value.ptr())) return py::tuple(copy);
        return copy;
    }
    return value;
}

}  // namespace

py::object checkarg(py::handle value, py::handle key, const CompiledSpec& spec) {
    py::object accepted;
    // The common cases first: a value of exactly a declared type, or the
    // very object of a literal (a default passed on).
    auto* exact = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    for (const auto& type : spec.types)
        if (type.ptr() == exact) {
            accepted = py::reinterpret_borrow<py::object>(value);
            break;
        }
    if (!accepted)
        for (const auto& literal : spec.values)
            if (literal.ptr() == value.ptr()) {
                accepted = literal;
                break;
            }
    if (!accepted && !spec.types.empty()) {
        int r = PyObject_IsInstance(value.ptr(), spec.types_tuple.ptr());
        if (r < 0) throw py::error_already_set();
        if (r) accepted = py::reinterpret_borrow<py::object>(value);
    }
    if (!accepted) {
        for (const auto& literal : spec.values) {
            if (literal_equal(value, literal)) {
                accepted = literal;
                break;
            }
        }
    }
    if (accepted) return spec.subtypes.empty() ? accepted : check_container(accepted, spec);

    PyObject* v = value.ptr();
    if (PyUnicode_Check(v) && spec.allows_bytes) {
        PyObject* encoded = PyUnicode_AsLatin1String(v);
        if (!encoded) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(encoded);
    }
    if ((PyBytes_Check(v) || PyByteArray_Check(v)) && spec.allows_str) {
        std::string_view raw =
            PyBytes_Check(v) ? std::string_view(PyBytes_AS_STRING(v),
                                                static_cast<std::size_t>(PyBytes_GET_SIZE(v)))
                             : std::string_view(PyByteArray_AS_STRING(v),
                                                static_cast<std::size_t>(PyByteArray_GET_SIZE(v)));
        return py::str(core::bytes2string(raw));
    }
    if (PyLong_Check(v) && spec.allows_float) {
        double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return py::float_(d);
    }
    refuse(value, key, spec);
}

// ---------------------------------------------------------------------------
// The declared operation

py::handle Arguments::operator[](std::string_view name) const {
    for (std::size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name) return py::handle(named_[i]);
    throw py::key_error(std::string(name));
}

namespace {

struct Check {
    enum class Target { named, var_positional, var_keyword, extra_keyword } target;
    std::size_t index = 0;
    py::object name;
    std::shared_ptr<CompiledSpec> spec;
};

struct Operation {
    std::string qualname;
    std::vector<std::string> names;
    std::vector<py::object> name_objects;  // interned, for fast keyword matching
    std::vector<py::object> defaults;      // null object: no default
    std::optional<std::string> var_positional, var_keyword;
    std::vector<Check> checks;
    Invoke invoke = nullptr;
    std::shared_ptr<const void> state;
    // A private constructor's marker: checked by identity before binding.
    PyObject* guard = nullptr;  // owned by guard_object
    py::object guard_object;
    std::size_t guard_position = 0;
    std::string guard_message;
};

// Room for the named parameters of a call on the stack; longer lists (rare)
// go to the heap.
constexpr std::size_t inline_params = 12;

// A value the check need not look at: the parameter's own default object,
// or a value whose exact type is a declared one (no container to copy).
bool passes_unchecked(PyObject* value, PyObject* default_value, const CompiledSpec& spec) {
    if (value == default_value) return true;
    if (!spec.subtypes.empty()) return false;
    auto* exact = reinterpret_cast<PyObject*>(Py_TYPE(value));
    for (const auto& type : spec.types)
        if (type.ptr() == exact) return true;
    return false;
}

struct OperationObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* signature;
    Operation* op;
};

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

[[noreturn]] void binding_error(const Operation& op, const std::string& what) {
    raise_error(PyExc_TypeError, op.qualname + "() " + what);
}

void missing_error(const Operation& op, const std::vector<std::string>& missing) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i)
            names += (missing.size() == 2) ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        names += "'" + missing[i] + "'";
    }
    binding_error(op, "missing " +
                          plural(missing.size(), "required positional argument",
                                 "required positional arguments") +
                          ": " + names);
}

std::optional<std::size_t> find_name(const Operation& op, PyObject* key) {
    for (std::size_t i = 0; i < op.name_objects.size(); ++i)
        if (op.name_objects[i].ptr() == key) return i;
    for (std::size_t i = 0; i < op.name_objects.size(); ++i)
        if (PyUnicode_Compare(op.name_objects[i].ptr(), key) == 0) return i;
    return std::nullopt;
}

}  // namespace

struct OperationCall {
    static py::object run(const Operation& op, PyObject* const* args, std::size_t nargs,
                          PyObject* kwnames) {
        const std::size_t n = op.names.size();
        // The values of the named parameters: borrowed, or owned (a
        // normalised value) where owned[i] is set. Only n entries are used.
        PyObject* named_inline[inline_params];
        PyObject* owned_inline[inline_params];
        std::unique_ptr<PyObject*[]> heap;
        PyObject** named = named_inline;
        PyObject** owned = owned_inline;
        if (n > inline_params) {
            heap.reset(new PyObject*[2 * n]);
            named = heap.get();
            owned = named + n;
        }
        for (std::size_t i = 0; i < n; ++i) named[i] = owned[i] = nullptr;
        struct Release {
            PyObject** owned;
            std::size_t n;
            ~Release() {
                for (std::size_t i = 0; i < n; ++i) Py_XDECREF(owned[i]);
            }
        } release{owned, n};
        Arguments a;
        a.names_ = &op.names;
        a.qualname_ = &op.qualname;
        a.named_ = named;
        a.size_ = n;
        if (nargs > n) {
            if (!op.var_positional) {
                std::size_t required = 0;
                while (required < n && !op.defaults[required]) ++required;
                std::string takes = required == n
                                        ? plural(n, "positional argument", "positional arguments")
                                        : "from " + std::to_string(required) + " to " +
                                              std::to_string(n) + " positional arguments";
                binding_error(op, "takes " + takes + " but " + std::to_string(nargs) +
                                      (nargs == 1 ? " was given" : " were given"));
            }
            for (std::size_t i = n; i < nargs; ++i)
                a.extra_.push_back(py::reinterpret_borrow<py::object>(args[i]));
        }
        for (std::size_t i = 0; i < std::min(nargs, n); ++i) named[i] = args[i];

        if (kwnames) {
            Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
            for (Py_ssize_t k = 0; k < nkw; ++k) {
                PyObject* key = PyTuple_GET_ITEM(kwnames, k);
                PyObject* value = args[nargs + static_cast<std::size_t>(k)];
                if (auto index = find_name(op, key)) {
                    if (named[*index])
                        binding_error(
                            op, "got multiple values for argument '" + op.names[*index] + "'");
                    named[*index] = value;
                } else if (op.var_keyword) {
                    if (!a.kwargs_) a.kwargs_ = py::dict();
                    a.kwargs_[key] = py::reinterpret_borrow<py::object>(value);
                } else {
                    binding_error(op, "got an unexpected keyword argument '" +
                                          py::reinterpret_borrow<py::str>(key).cast<std::string>() +
                                          "'");
                }
            }
        }

        bool complete = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (named[i]) continue;
            if (op.defaults[i])
                named[i] = op.defaults[i].ptr();
            else
                complete = false;
        }
        if (!complete) {
            std::vector<std::string> missing;
            for (std::size_t i = 0; i < n; ++i)
                if (!named[i]) missing.push_back(op.names[i]);
            missing_error(op, missing);
        }

        for (const auto& check : op.checks) {
            switch (check.target) {
                case Check::Target::named: {
                    PyObject* value = named[check.index];
                    if (passes_unchecked(value, op.defaults[check.index].ptr(), *check.spec)) break;
                    owned[check.index] = checkarg(value, check.name, *check.spec).release().ptr();
                    named[check.index] = owned[check.index];
                    break;
                }
                case Check::Target::var_keyword:
                    if (!a.kwargs_) break;
                    for (const auto& [key, item] : owned_items(a.kwargs_))
                        a.kwargs_[key] = checkarg(item, key, *check.spec);
                    break;
                case Check::Target::var_positional:
                    for (std::size_t i = 0; i < a.extra_.size(); ++i)
                        a.extra_[i] = checkarg(a.extra_[i], py::int_(i), *check.spec);
                    break;
                case Check::Target::extra_keyword:
                    if (a.kwargs_ && a.kwargs_.contains(check.name))
                        a.kwargs_[check.name] =
                            checkarg(a.kwargs_[check.name], check.name, *check.spec);
                    break;
            }
        }
        return op.invoke(op.state.get(), a);
    }

    // A private constructor: the marker must be the very object at its
    // position; the call then goes on without it.
    static py::object run_guarded(const Operation& op, PyObject* const* args, std::size_t nargs,
                                  PyObject* kwnames) {
        if (nargs <= op.guard_position || args[op.guard_position] != op.guard)
            throw std::runtime_error(op.guard_message);
        std::size_t total =
            nargs + (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
        std::vector<PyObject*> rest;
        rest.reserve(total - 1);
        for (std::size_t i = 0; i < total; ++i)
            if (i != op.guard_position) rest.push_back(args[i]);
        return run(op, rest.data(), nargs - 1, kwnames);
    }
};

namespace {

PyObject* operation_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                               PyObject* kwnames) {
    auto* obj = reinterpret_cast<OperationObject*>(self);
    const Operation& op = *obj->op;
    try {
        std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
        py::object result = op.guard ? OperationCall::run_guarded(op, args, nargs, kwnames)
                                     : OperationCall::run(op, args, nargs, kwnames);
        return result.release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

void operation_dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<OperationObject*>(self);
    if (obj->weakrefs) PyObject_ClearWeakRefs(self);
    Py_XDECREF(obj->dict);
    Py_XDECREF(obj->name);
    Py_XDECREF(obj->qualname);
    Py_XDECREF(obj->module);
    Py_XDECREF(obj->doc);
    Py_XDECREF(obj->signature);
    delete obj->op;
    Py_TYPE(self)->tp_free(self);
}

PyObject* operation_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyObject* operation_repr(PyObject* self) {
    auto* obj = reinterpret_cast<OperationObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", obj->qualname, self);
}

PyObject* build_signature(const OperationObject* obj) {
    try {
        const Operation& op = *obj->op;
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::list params;
        for (std::size_t i = 0; i < op.names.size(); ++i) {
            py::dict kw;
            if (op.defaults[i]) kw["default"] = op.defaults[i];
            params.append(parameter(op.names[i], parameter.attr("POSITIONAL_OR_KEYWORD"), **kw));
        }
        if (op.var_positional)
            params.append(parameter(*op.var_positional, parameter.attr("VAR_POSITIONAL")));
        if (op.var_keyword)
            params.append(parameter(*op.var_keyword, parameter.attr("VAR_KEYWORD")));
        return inspect.attr("Signature")(params).release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

PyObject* get_signature(PyObject* self, void*) {
    auto* obj = reinterpret_cast<OperationObject*>(self);
    if (!obj->signature) obj->signature = build_signature(obj);
    return Py_XNewRef(obj->signature);
}

PyObject* get_field(PyObject* self, void* offset) {
    auto** field = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) +
                                                reinterpret_cast<std::ptrdiff_t>(offset));
    return Py_NewRef(*field ? *field : Py_None);
}

int set_field(PyObject* self, PyObject* value, void* offset) {
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete this attribute");
        return -1;
    }
    auto** field = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) +
                                                reinterpret_cast<std::ptrdiff_t>(offset));
    Py_XSETREF(*field, Py_NewRef(value));
    return 0;
}

// Names are text, as for the host's functions (the repr formats them as text).
int set_name(PyObject* self, PyObject* value, void* offset) {
    if (value && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    return set_field(self, value, offset);
}

int set_qualname(PyObject* self, PyObject* value, void* offset) {
    if (value && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    return set_field(self, value, offset);
}

#define ZELVORA_FIELD(name) \
    reinterpret_cast<void*>(static_cast<std::ptrdiff_t>(offsetof(OperationObject, name)))

PyGetSetDef operation_getset[] = {
    {"__name__", get_field, set_name, nullptr, ZELVORA_FIELD(name)},
    {"__qualname__", get_field, set_qualname, nullptr, ZELVORA_FIELD(qualname)},
    {"__module__", get_field, set_field, nullptr, ZELVORA_FIELD(module)},
    {"__doc__", get_field, set_field, nullptr, ZELVORA_FIELD(doc)},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ZELVORA_FIELD

// Pickled by reference, as the host pickles its functions.
PyObject* operation_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(reinterpret_cast<OperationObject*>(self)->qualname);
}

PyMethodDef operation_methods[] = {
    {"__reduce__", operation_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* operation_type() {
    static PyTypeObject* type = [] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        static PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};  // the rest zero, set below
#pragma GCC diagnostic pop
        t.tp_name = "zelvora.function";
        t.tp_basicsize = sizeof(OperationObject);
        t.tp_dealloc = operation_dealloc;
        t.tp_vectorcall_offset = offsetof(OperationObject, vectorcall);
        t.tp_call = PyVectorcall_Call;
        t.tp_repr = operation_repr;
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_descr_get = operation_get;
        t.tp_getset = operation_getset;
        t.tp_methods = operation_methods;
        t.tp_dictoffset = offsetof(OperationObject, dict);
        t.tp_weaklistoffset = offsetof(OperationObject, weakrefs);
        if (PyType_Ready(&t) < 0) throw py::error_already_set();
        return &t;
    }();
    return type;
}

py::object text_or_none(const std::string& s) {
    if (s.empty()) return py::none();
    return py::str(s);
}

}  // namespace

Declaration::Declaration(std::string module, std::string qualname, std::string doc)
    : module_(std::move(module)), qualname_(std::move(qualname)), doc_(std::move(doc)) {}

Declaration& Declaration::param(std::string name, std::optional<Spec> spec) {
    params_.push_back({std::move(name), std::nullopt, std::move(spec)});
    return *this;
}

Declaration& Declaration::param(std::string name, py::object default_value,
                                std::optional<Spec> spec) {
    params_.push_back({std::move(name), std::move(default_value), std::move(spec)});
    return *this;
}

Declaration& Declaration::var_positional(std::string name, std::optional<Spec> spec) {
    var_positional_ = Param{std::move(name), std::nullopt, std::move(spec)};
    return *this;
}

Declaration& Declaration::var_keyword(std::string name, std::optional<Spec> spec) {
    var_keyword_ = Param{std::move(name), std::nullopt, std::move(spec)};
    return *this;
}

Declaration& Declaration::extra(std::string name, Spec spec) {
    extras_.emplace_back(std::move(name), std::move(spec));
    return *this;
}

Declaration& Declaration::attr(std::string name, py::object value) {
    attrs_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Declaration& Declaration::guard(std::size_t position, py::object marker, std::string message) {
    guard_ = Guard{position, std::move(marker), std::move(message)};
    return *this;
}

py::object Declaration::call(Implementation impl) {
    auto state = std::make_shared<const Implementation>(std::move(impl));
    return build(
        [](const void* s, Arguments& a) { return (*static_cast<const Implementation*>(s))(a); },
        std::move(state));
}

py::object Declaration::build(Invoke invoke, std::shared_ptr<const void> state) {
    auto op = std::make_unique<Operation>();
    op->qualname = qualname_;
    bool seen_default = false;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const auto& p = params_[i];
        if (p.default_value) {
            seen_default = true;
        } else if (seen_default) {
            throw py::value_error(qualname_ +
                                  ": parameter without default follows one with default");
        }
        op->names.push_back(p.name);
        py::str name(p.name);
        PyObject* interned = name.release().ptr();
        PyUnicode_InternInPlace(&interned);
        op->name_objects.push_back(py::reinterpret_steal<py::object>(interned));
        op->defaults.push_back(p.default_value ? *p.default_value : py::object());
        if (p.spec)
            op->checks.push_back(
                {Check::Target::named, i, op->name_objects.back(),
                 CompiledSpec::compile(*p.spec, p.default_value ? &*p.default_value : nullptr)});
    }
    if (var_positional_) {
        op->var_positional = var_positional_->name;
        if (var_positional_->spec)
            op->checks.push_back({Check::Target::var_positional, 0, py::str(var_positional_->name),
                                  CompiledSpec::compile(*var_positional_->spec, nullptr)});
    }
    if (var_keyword_) {
        op->var_keyword = var_keyword_->name;
        if (var_keyword_->spec)
            op->checks.push_back({Check::Target::var_keyword, 0, py::str(var_keyword_->name),
                                  CompiledSpec::compile(*var_keyword_->spec, nullptr)});
    }
    for (const auto& [name, spec] : extras_)
        op->checks.push_back(
            {Check::Target::extra_keyword, 0, py::str(name), CompiledSpec::compile(spec, nullptr)});
    op->invoke = invoke;
    op->state = std::move(state);
    if (guard_) {
        op->guard_object = guard_->marker;
        op->guard = op->guard_object.ptr();
        op->guard_position = guard_->position;
        op->guard_message = guard_->message;
    }

    auto* obj = PyObject_New(OperationObject, operation_type());
    if (!obj) throw py::error_already_set();
    obj->vectorcall = operation_vectorcall;
    obj->dict = nullptr;
    obj->weakrefs = nullptr;
    auto dot = qualname_.rfind('.');
    obj->name =
        py::str(dot == std::string::npos ? qualname_ : qualname_.substr(dot + 1)).release().ptr();
    obj->qualname = py::str(qualname_).release().ptr();
    obj->module = py::str(module_).release().ptr();
    obj->doc = text_or_none(doc_).release().ptr();
    obj->signature = nullptr;
    obj->op = op.release();
    auto result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(obj));
    for (const auto& [name, value] : attrs_) result.attr(name.c_str()) = value;
    return result;
}

}  // namespace zelvora::python
