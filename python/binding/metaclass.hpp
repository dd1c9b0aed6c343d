// A construction hook for classes: every call of the class goes through the
// hook, which may hand out an existing instance instead of a new one.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace zelvora::python {

namespace py = pybind11;

// construct() builds a new instance the ordinary way (with the same arguments).
using ConstructionHook = std::function<py::object(py::handle cls, py::args args, py::kwargs kwargs,
                                                  const std::function<py::object()>& construct)>;

// The metaclass to pass to py::class_ (as py::metaclass(...)) for classes
// that get a construction hook. Instances stay weakly referable.
py::handle hooked_metaclass();

// Gives cls (created with hooked_metaclass()) its construction hook.
void add_metaclass(py::handle cls, ConstructionHook hook);

}  // namespace zelvora::python
