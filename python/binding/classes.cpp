#include <binding/classes.hpp>
#include <binding/errors.hpp>
#include <cstring>
#include <utility>

#include <structmember.h>  // after Python.h

namespace zelvora::python {

namespace detail {

void refuse_instance(py::handle obj, const ClassInfo& info, const Arguments& a,
                     bool uninitialised) {
    std::string method = a.qualname();
    auto dot = method.rfind('.');
    if (dot != std::string::npos) method = method.substr(dot + 1);
    std::string type_name = py::str(py::type::handle_of(obj).attr("__name__"));
    if (uninitialised)
        throw py::type_error("descriptor '" + method + "' for '" + info.name +
                             "' objects doesn't apply to an uninitialised '" + type_name +
                             "' object (its __init__ did not run)");
    throw py::type_error("descriptor '" + method + "' for '" + info.name +
                         "' objects doesn't apply to a '" + type_name + "' object");
}

py::object slot(const Arguments& a, std::size_t index, bool var_positional) {
    if (var_positional && index == a.size()) {
        py::tuple extra(a.extra().size());
        for (std::size_t i = 0; i < a.extra().size(); ++i) extra[i] = a.extra()[i];
        return extra;
    }
    return a.kwargs();
}

namespace {

int traverse_instance(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<InstanceHeader*>(self)->dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear_instance(PyObject* self) {
    Py_CLEAR(reinterpret_cast<InstanceHeader*>(self)->dict);
    return 0;
}

void dealloc_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
    auto* h = reinterpret_cast<InstanceHeader*>(self);
    // The value first: it takes the instance out of the tables that hand it
    // out, before weak-reference callbacks and the dictionary's contents run
    // code that could look it up.
    if (void* value = std::exchange(h->value, nullptr)) h->info->destroy(value);
    if (h->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(h->dict);
    type->tp_free(self);
    Py_DECREF(type);
}

// The member tables that give instances a dictionary and weak references.
PyMemberDef members_dict_weak[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(InstanceHeader, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(InstanceHeader, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
PyMemberDef members_dict[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(InstanceHeader, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
PyMemberDef members_weak[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(InstanceHeader, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef dict_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

py::object make_class_type(const std::string& module, const std::string& name,
                           const std::string& doc, const ClassOptions& options,
                           std::size_t basic_size, PyTypeObject* base) {
    // The type keeps pointers to its name and member table: both live as
    // long as the process, as the type does.
    std::string full = module + "." + name;
    char* type_name = new char[full.size() + 1];
    std::memcpy(type_name, full.c_str(), full.size() + 1);

    // No tp_new of its own: object's allocates a zeroed instance (no value
    // yet), and the signature of the class stays that of its __init__.
    std::vector<PyType_Slot> slots = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance)},
    };
    if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
    PyMemberDef* members = options.dict && options.weakrefs ? members_dict_weak
                           : options.dict                   ? members_dict
                           : options.weakrefs               ? members_weak
                                                            : nullptr;
    if (members) slots.push_back({Py_tp_members, members});
    if (options.dict) slots.push_back({Py_tp_getset, dict_getset});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    // An attribute dictionary can make cycles: the collector must see it.
    if (options.dict || (base && PyType_IS_GC(base))) {
        flags |= Py_TPFLAGS_HAVE_GC;
        slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(traverse_instance)});
        slots.push_back({Py_tp_clear, reinterpret_cast<void*>(clear_instance)});
    }
    slots.push_back({0, nullptr});
    PyType_Spec spec{type_name, static_cast<int>(basic_size), 0, flags, slots.data()};
    PyObject* bases = nullptr;
    if (base) {
        bases = PyTuple_Pack(1, reinterpret_cast<PyObject*>(base));
        if (!bases) throw py::error_already_set();
    }
    PyObject* type = PyType_FromSpecWithBases(&spec, bases);
    Py_XDECREF(bases);
    if (!type) throw py::error_already_set();
    auto result = py::reinterpret_steal<py::object>(type);
    // The plain name, as for a class written in Python: messages show it.
    result.attr("__name__") = py::str(name);
    return result;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Members

void ClassState::set(const std::string& member, py::object value) {
    if (member == "__hash__") hash_declared = true;
    type.attr(member.c_str()) = value;
    // As in a Python class: equality without a hash of its own makes
    // instances unhashable.
    if (member == "__eq__" && !hash_declared) type.attr("__hash__") = py::none();
}

ClassBuilder::ClassBuilder(std::string module, std::string name, py::object type)
    : state_(std::make_shared<ClassState>()) {
    state_->type = type;
    state_->published = std::move(type);
    state_->module = std::move(module);
    state_->name = std::move(name);
}

Declared<1> ClassBuilder::member(const std::string& name, const std::string& doc, const char* first,
                                 std::function<py::object(py::object)> wrap) {
    auto state = state_;
    return Declared<1>(Declaration(state->module, state->name + "." + name, doc).param(first),
                       [state, name, wrap = std::move(wrap)](py::object op) {
                           state->set(name, wrap ? wrap(op) : op);
                           return op;
                       });
}

Declared<1> ClassBuilder::init(std::string doc) { return method("__init__", std::move(doc)); }

Declared<1> ClassBuilder::private_init(py::object marker, std::string doc) {
    auto state = state_;
    return Declared<1>(Declaration(state->module, state->name + ".__init__", std::move(doc))
                           .param("self")
                           .guard(1, std::move(marker),
                                  "class " + state->name + " cannot be instantiated directly"),
                       [state](py::object op) {
                           state->set("__init__", op);
                           return op;
                       });
}

Declared<1> ClassBuilder::method(std::string name, std::string doc) {
    return member(name, doc, "self", nullptr);
}

Declared<1> ClassBuilder::class_method(std::string name, std::string doc) {
    return member(name, doc, "cls", [](py::object op) {
        return py::module_::import("builtins").attr("classmethod")(op);
    });
}

Declared<0> ClassBuilder::static_method(std::string name, std::string doc) {
    auto state = state_;
    return Declared<0>(Declaration(state->module, state->name + "." + name, std::move(doc)),
                       [state, name](py::object op) {
                           state->set(name,
                                      py::module_::import("builtins").attr("staticmethod")(op));
                           return op;
                       });
}

ClassBuilder& ClassBuilder::attr(const std::string& name, py::object value) {
    state_->set(name, std::move(value));
    return *this;
}

Declared<1> Property::setter() {
    auto state = state_;
    auto name = name_, doc = doc_;
    auto fget = getter_;
    return Declared<1>(
        Declaration(state->module, state->name + "." + name, doc).param("self"),
        [state, name, doc, fget](py::object fset) {
            state->set(name,
                       py::module_::import("builtins")
                           .attr("property")(fget, fset, py::none(),
                                             doc.empty() ? py::object(py::none()) : py::str(doc)));
            return fset;
        });
}

// ---------------------------------------------------------------------------
// Construction hook

ClassBuilder& ClassBuilder::construction_hook(const std::string& metaclass_name,
                                              ConstructionHook hook) {
    auto state = state_;
    if (state->published.ptr() != state->type.ptr())
        throw py::type_error(state->name + " has a construction hook already");
    py::object call = Declaration(state->module, metaclass_name + ".__call__")
                          .param("cls")
                          .var_positional("args")
                          .var_keyword("kwargs")
                          .call([hook = std::move(hook)](Arguments& a) -> py::object {
                              py::handle cls = a[0];
                              py::tuple args(a.extra().size());
                              for (std::size_t i = 0; i < a.extra().size(); ++i)
                                  args[i] = a.extra()[i];
                              py::dict kwargs = a.kwargs();
                              auto construct = [&]() -> py::object {
                                  static auto* type_call =
                                      new py::object(py::reinterpret_borrow<py::object>(
                                                         reinterpret_cast<PyObject*>(&PyType_Type))
                                                         .attr("__call__"));
                                  return (*type_call)(cls, *args, **kwargs);
                              };
                              return hook(cls, args, kwargs, construct);
                          });
    py::object type_type =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::dict meta_ns;
    meta_ns["__module__"] = py::str(state->module);
    meta_ns["__call__"] = call;
    py::object meta = type_type(py::str(metaclass_name), py::make_tuple(type_type), meta_ns);

    // The hooked class is made by the metaclass over the bound type, which
    // keeps the members; it adds no slots of its own.
    py::object base = state->type;
    base.attr("__name__") = py::str("_" + state->name);
    base.attr("__qualname__") = py::str("_" + state->name);
    py::dict ns;
    ns["__module__"] = py::str(state->module);
    ns["__qualname__"] = py::str(state->name);
    ns["__doc__"] = base.attr("__doc__");
    ns["__slots__"] = py::tuple();
    state->published = meta(py::str(state->name), py::make_tuple(base), ns);
    if (state->info) state->info->instance_type = py::object(state->published).release().ptr();
    return *this;
}

// ---------------------------------------------------------------------------
// Exception classes

namespace {
py::object make_exception(const std::string& module, const std::string& name, py::handle base,
                          const std::string& doc) {
    std::string full = module + "." + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc.empty() ? nullptr : doc.c_str(),
                                               base.ptr(), nullptr);
    if (!type) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
}
}  // namespace

ExceptionClass::ExceptionClass(std::string module, std::string name, py::handle base,
                               std::string doc)
    : ClassBuilder(module, name, make_exception(module, name, base, doc)) {}

}  // namespace zelvora::python
