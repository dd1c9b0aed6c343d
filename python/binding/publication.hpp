// Publication of a module's public names.
#pragma once

#include <pybind11/pybind11.h>

namespace zelvora::python {

namespace py = pybind11;

// Sets obj as an attribute of the package module named by its __module__ and,
// unless its __name__ begins with "_", appends the name to that module's
// __all__. Returns obj, or None when obj belongs to no loaded module of the
// package.
py::object publish(py::handle obj);

}  // namespace zelvora::python
