#include <binding/errors.hpp>
#include <binding/metaclass.hpp>
#include <map>

namespace zelvora::python {

namespace {

std::map<PyObject*, ConstructionHook>& hooks() {
    static auto* map = new std::map<PyObject*, ConstructionHook>();  // lives with the classes
    return *map;
}

PyTypeObject* base_metaclass() { return py::detail::get_internals().default_metaclass; }

const ConstructionHook* find_hook(PyObject* cls) {
    // The hook of the class itself or of the nearest base that has one.
    auto mro = py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(cls)->tp_mro);
    for (auto base : mro) {
        auto it = hooks().find(base.ptr());
        if (it != hooks().end()) return &it->second;
    }
    return nullptr;
}

PyObject* hooked_call(PyObject* cls, PyObject* args, PyObject* kwargs) {
    const ConstructionHook* hook = find_hook(cls);
    if (!hook) return base_metaclass()->tp_call(cls, args, kwargs);
    try {
        auto construct = [&]() -> py::object {
            PyObject* made = base_metaclass()->tp_call(cls, args, kwargs);
            if (!made) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(made);
        };
        py::args a = py::reinterpret_borrow<py::args>(args);
        py::kwargs kw = kwargs ? py::reinterpret_borrow<py::kwargs>(kwargs) : py::kwargs();
        return (*hook)(py::handle(cls), a, kw, construct).release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

}  // namespace

py::handle hooked_metaclass() {
    static PyObject* meta = [] {
        // A subclass of the binding's own metaclass whose call runs the hook.
        auto type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
        py::object created =
            type("hooked_type",
                 py::make_tuple(py::handle(reinterpret_cast<PyObject*>(base_metaclass()))),
                 py::dict(py::arg("__module__") = "zelvora"));
        reinterpret_cast<PyTypeObject*>(created.ptr())->tp_call = hooked_call;
        return created.release().ptr();
    }();
    return meta;
}

void add_metaclass(py::handle cls, ConstructionHook hook) {
    if (Py_TYPE(cls.ptr()) != reinterpret_cast<PyTypeObject*>(hooked_metaclass().ptr()))
        throw py::type_error("class was not created with the hooked metaclass");
    hooks()[cls.ptr()] = std::move(hook);
}

}  // namespace zelvora::python
