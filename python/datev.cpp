// The zelvora.datev module.
#include "modules.hpp"

namespace py = pybind11;

void init_datev(zelvora::python::ModuleTable& modules) {
    modules.add({
        "zelvora.datev",
        "DATEV data exchange files (KNE format).",
        {},
        nullptr,
        [](py::module_&) {},
    });
}
