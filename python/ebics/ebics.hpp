// The zelvora.ebics module, bound one concept per file; module.cpp runs them
// in load order.
#pragma once

#include <pybind11/pybind11.h>

namespace zelvora::python::ebics {

namespace py = pybind11;

inline constexpr const char* module_name = "zelvora.ebics";

// Set-up half: the CA bundle and the cryptography provider.
void setup_provider(py::module_& module);

// Body, in publication order.
// The HTTPS transport: urlopen(url, data=None, verified=True, timeout=None),
// internal to the module (never published), for the module's requests.
void bind_transport(py::module_& module);
py::object urlopen_function();
void bind_errors(py::module_& module);

}  // namespace zelvora::python::ebics
