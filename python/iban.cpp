// The zelvora.iban module.
#include "modules.hpp"

namespace py = pybind11;

void init_iban(zelvora::python::ModuleTable& modules) {
    modules.add({
        "zelvora.iban",
        "IBAN and BIC checks, IBAN parsing and German bank data.",
        {},
        nullptr,
        [](py::module_&) {},
    });
}
