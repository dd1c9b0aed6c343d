// The zelvora.sepa module.
#include "modules.hpp"

namespace py = pybind11;

void init_sepa(zelvora::python::ModuleTable& modules) {
    modules.add({
        "zelvora.sepa",
        "SEPA payment documents, account statements and mandates.",
        {"zelvora.iban"},
        nullptr,
        [](py::module_&) {},
    });
}
