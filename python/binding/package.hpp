// The package start-up and the table of the package's modules.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::python {

namespace py = pybind11;

// One module of the package, loaded on its first import.
struct ModuleDef {
    std::string name;  // full name, "zelvora.iban"
    std::string doc;
    // Modules the start-up imports before the body runs ("zelvora.iban" for sepa).
    std::vector<std::string> imports;
    // Extra start-up work after "load module %s" was logged, e.g. detecting an
    // optional library. May be empty.
    std::function<void(py::module_&)> startup;
    // Builds the module's tables and publishes its functions and classes.
    std::function<void(py::module_&)> body;
};

class ModuleTable {
  public:
    void add(ModuleDef def);
    const ModuleDef* find(std::string_view name) const;
    const std::vector<ModuleDef>& all() const { return defs_; }

  private:
    std::vector<ModuleDef> defs_;
};

// Runs the package start-up on the package module object; register_modules
// adds the module definitions. Returns 0, or -1 with a Python error set.
int run_package_startup(PyObject* package,
                        const std::function<void(ModuleTable&)>& register_modules);

// The registry of loaded modules: full name to module object ("zelvora" included).
py::dict loaded_modules();

}  // namespace zelvora::python
