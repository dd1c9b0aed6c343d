// The zelvora.ebics module.
#include "modules.hpp"

namespace py = pybind11;

void init_ebics(zelvora::python::ModuleTable& modules) {
    modules.add({
        "zelvora.ebics",
        "EBICS client for the protocol versions H003 and H004.",
        {"zelvora.sepa", "zelvora.swift"},
        nullptr,
        [](py::module_&) {},
    });
}
