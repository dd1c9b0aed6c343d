// The extension's entry point: builds the package, then registers each module
// in load order. Nothing else happens here.
#include <binding/package.hpp>

#include "modules.hpp"

namespace {

int exec_package(PyObject* module) {
    return zelvora::python::run_package_startup(module, [](zelvora::python::ModuleTable& modules) {
        init_iban(modules);
        init_sepa(modules);
        init_swift(modules);
        init_datev(modules);
        init_ebics(modules);
    });
}

PyModuleDef_Slot package_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_package)},
    {0, nullptr},
};

PyModuleDef package_def = {
    PyModuleDef_HEAD_INIT, "zelvora", nullptr, 0, nullptr, package_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_zelvora() { return PyModuleDef_Init(&package_def); }
