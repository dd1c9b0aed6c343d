#include <binding/errors.hpp>
#include <binding/logging.hpp>
#include <binding/package.hpp>
#include <binding/tls.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/version.hpp>

namespace zelvora::python {

void ModuleTable::add(ModuleDef def) { defs_.push_back(std::move(def)); }

const ModuleDef* ModuleTable::find(std::string_view name) const {
    for (const auto& def : defs_)
        if (def.name == name) return &def;
    return nullptr;
}

namespace {

constexpr const char* package_name = "zelvora";

// Finds and loads the package's modules: a meta-path finder that is its own
// loader. It keeps the registry of loaded modules, the package included.
class Importer {
  public:
    Importer(ModuleTable table, py::object package) : table_(std::move(table)) {
        registry_[package_name] = std::move(package);
    }

    py::object find_spec(const std::string& fullname, py::object /*path*/, py::object /*target*/,
                         py::object self) const {
        if (!table_.find(fullname)) return py::none();
        return py::module_::import("importlib.machinery")
            .attr("ModuleSpec")(fullname, self, py::arg("origin") = "<frozen " + fullname + ">",
                                py::arg("is_package") = false);
    }

    static py::object create_module(py::object /*spec*/) { return py::none(); }

    void exec_module(py::module_ module) {
        const std::string name = py::str(module.attr("__name__")).cast<std::string>();
        const ModuleDef* def = table_.find(name);
        if (!def) throw py::import_error("no module named " + name);
        try {
            // The module's root.
            module.attr("__doc__") = py::str(def->doc);
            module.attr("__file__") = py::str("<frozen " + name + ">");
            module.attr("__all__") = py::list();
            registry_[py::str(name)] = module;
            // Its start-up.
            core::get_logger(name).debug("load module %s", name);
            for (const auto& dependency : def->imports) py::module_::import(dependency.c_str());
            if (def->startup) def->startup(module);
            // Its body.
            if (def->body) def->body(module);
        } catch (...) {
            forget(name);
            throw;
        }
    }

    py::dict modules() const { return py::dict(registry_.attr("copy")()); }
    const py::dict& registry() const { return registry_; }

  private:
    // A failed load leaves no trace: the next import starts afresh.
    void forget(const std::string& name) {
        py::str key(name);
        if (registry_.contains(key)) PyDict_DelItem(registry_.ptr(), key.ptr());
        py::dict sys_modules = py::module_::import("sys").attr("modules");
        if (sys_modules.contains(key)) PyDict_DelItem(sys_modules.ptr(), key.ptr());
    }

    ModuleTable table_;
    py::dict registry_;
};

// Never destroyed: the interpreter may still import through it at shutdown.
py::object* current_importer = nullptr;

py::object importer_class() {
    static py::object* cls = [] {
        py::module_ scope = py::reinterpret_steal<py::module_>(PyModule_New(package_name));
        auto c =
            py::class_<Importer>(scope, "Importer",
                                 "Finds and loads the modules of the zelvora package.")
                .def(
                    "find_spec",
                    [](py::object self, const std::string& fullname, py::object path,
                       py::object target) {
                        return self.cast<const Importer&>().find_spec(fullname, path, target, self);
                    },
                    py::arg("fullname"), py::arg("path") = py::none(),
                    py::arg("target") = py::none())
                .def("__repr__", [](const Importer&) { return "<zelvora importer>"; })
                .def_static("create_module", &Importer::create_module, py::arg("spec"))
                .def("exec_module", &Importer::exec_module, py::arg("module"))
                .def_property_readonly("modules", &Importer::modules,
                                       "The loaded modules of the package, by full name.");
        return new py::object(c);
    }();
    return *cls;
}

void install_importer(ModuleTable table, py::object package) {
    py::object cls = importer_class();
    auto instance = py::cast(Importer(std::move(table), std::move(package)));
    py::list meta_path = py::module_::import("sys").attr("meta_path");
    // A re-imported package replaces the importer of its earlier instance.
    for (Py_ssize_t i = py::len(meta_path) - 1; i >= 0; --i)
        if (py::isinstance(meta_path[static_cast<std::size_t>(i)], cls))
            PySequence_DelItem(meta_path.ptr(), i);
    meta_path.insert(0, instance);
    delete current_importer;
    current_importer = new py::object(instance);
}

void set_package_attributes(py::module_& package) {
    package.attr("__doc__") = py::str("\nThe Python ZelVora package\n");
    package.attr("__file__") = py::str("<frozen zelvora>");
    package.attr("__path__") = py::list();
    package.attr("__package__") = py::str(package_name);
    if (py::hasattr(package, "__spec__") && !package.attr("__spec__").is_none())
        package.attr("__spec__").attr("submodule_search_locations") = py::list();
    const auto& v = core::version_info;
    package.attr("__version_info__") = py::make_tuple(v[0], v[1], v[2]);
    package.attr("__version__") = py::str(std::string(core::version));
    package.attr("__all__") = py::list();
}

}  // namespace

int run_package_startup(PyObject* package_object,
                        const std::function<void(ModuleTable&)>& register_modules) {
    try {
        auto package = py::reinterpret_borrow<py::module_>(package_object);
        set_package_attributes(package);

        install_error_translation();
        install_log_bridge();
        py::module_::import("logging").attr("basicConfig")();
        auto log = core::get_logger(package_name);
        log.info("zelvora version %s", std::string(core::version));
        log.debug("load package %s", package_name);

        ModuleTable table;
        register_modules(table);
        install_importer(std::move(table), package);

        install_tls_hostname_check();
        return 0;
    } catch (...) {
        set_python_error_from_current_exception();
        return -1;
    }
}

py::dict loaded_modules() {
    if (current_importer) return current_importer->cast<const Importer&>().registry();
    // Another extension linked with the binding (the test module) reaches the
    // package's registry through the package's importer.
    for (auto finder : py::module_::import("sys").attr("meta_path")) {
        auto type = py::type::handle_of(finder);
        if (py::str(type.attr("__qualname__")).cast<std::string>() == "Importer" &&
            py::str(type.attr("__module__")).cast<std::string>() == package_name)
            return finder.attr("modules");
    }
    return py::dict();
}

}  // namespace zelvora::python
