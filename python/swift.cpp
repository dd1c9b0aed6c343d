// The zelvora.swift module.
#include "modules.hpp"

namespace py = pybind11;

void init_swift(zelvora::python::ModuleTable& modules) {
    modules.add({
        "zelvora.swift",
        "SWIFT MT940 and MT942 account statements.",
        {},
        nullptr,
        [](py::module_&) {},
    });
}
