#include <binding/package.hpp>
#include <binding/publication.hpp>

namespace zelvora::python {

py::object publish(py::handle obj) {
    py::object module;
    {
        PyObject* name = PyObject_GetAttrString(obj.ptr(), "__module__");
        if (!name) {
            PyErr_Clear();
            return py::none();
        }
        auto module_name = py::reinterpret_steal<py::object>(name);
        py::dict registry = loaded_modules();
        if (!registry.contains(module_name)) return py::none();
        module = registry[module_name];
    }
    // Only the package's own definitions are published.
    std::string full = py::str(module.attr("__name__")).cast<std::string>();
    if (full.substr(0, full.find('.')) != "zelvora") return py::none();

    py::str name = obj.attr("__name__");
    if (!name.cast<std::string>().starts_with("_")) module.attr("__all__").attr("append")(name);
    module.attr(name) = obj;
    return py::reinterpret_borrow<py::object>(obj);
}

}  // namespace zelvora::python
