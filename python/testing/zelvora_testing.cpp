// Test-only extension: declared operations and classes that exercise the
// binding machinery from Python. Never part of the package.
#include <binding/accepts.hpp>
#include <binding/classes.hpp>
#include <binding/errors.hpp>
#include <binding/metaclass.hpp>
#include <binding/publication.hpp>
#include <map>
#include <string>

namespace py = pybind11;
using namespace zelvora::python;

namespace {

constexpr const char* module_name = "_zelvora_testing";

// Returns what the operation received: its named parameters and the
// collected keywords, by name.
py::object received(Arguments& a, const std::vector<std::string>& names) {
    py::dict out;
    for (std::size_t i = 0; i < names.size(); ++i) out[py::str(names[i])] = a[i];
    for (auto item : a.kwargs()) out[item.first] = item.second;
    if (!a.extra().empty()) {
        py::list extra;
        for (const auto& v : a.extra()) extra.append(v);
        out["*"] = extra;
    }
    return out;
}

void define(py::module_& m, Declaration decl, const char* name, std::vector<std::string> names) {
    m.attr(name) = decl.call([names](Arguments& a) { return received(a, names); });
}

struct Pair {
    py::object first, second;
};

struct Ring {
    std::string name, passphrase;
};

}  // namespace

PYBIND11_MODULE(_zelvora_testing, m) {
    install_error_translation();
    using namespace types;
    const py::object none = py::none();

    define(m,
           Declaration(module_name, "versioned")
               .param("version", Spec{py::str("H003"), py::str("H004")}),
           "versioned", {"version"});
    define(
        m,
        Declaration(module_name, "compat").param("version", py::str("H004"), Spec{py::str("H004")}),
        "compat", {"version"});
    define(m, Declaration(module_name, "bank", "Looks up a bank.").param("bic", none, Spec{str()}),
           "bank", {"bic"});
    define(m,
           Declaration(module_name, "scl")
               .param("scl", py::bool_(false),
                      Spec{boolean(), py::str("SCT"), py::str("SDD"), py::str("COR1"),
                           py::str("B2B")}),
           "scl", {"scl"});
    define(m,
           Declaration(module_name, "keygen").param("bitlength", py::int_(2048), Spec{integer()}),
           "keygen", {"bitlength"});
    define(m,
           Declaration(module_name, "camt")
               .param("camt54", none,
                      Spec{str(), bytes()}.containers({list(), tuple(), dict()},
                                                      Spec{str(), bytes()})),
           "camt", {"camt54"});
    define(m,
           Declaration(module_name, "datev")
               .param("kne", Spec{py::int_(4), py::int_(5), py::int_(6), py::int_(7), py::int_(8)}),
           "datev", {"kne"});
    define(m,
           Declaration(module_name, "export")
               .param("pkcs", py::int_(8), Spec{py::int_(1), py::int_(8)}),
           "export", {"pkcs"});
    define(m,
           Declaration(module_name, "upload")
               .param("filetype", Spec{str()})
               .param("data")
               .param("country", none, Spec{str()})
               .var_keyword("params", Spec{str()}),
           "upload", {"filetype", "data", "country"});
    define(m, Declaration(module_name, "raw").param("data", Spec{bytes()}), "raw", {"data"});
    define(m, Declaration(module_name, "text").param("value", Spec{str()}), "text", {"value"});
    define(m, Declaration(module_name, "ratio").param("value", Spec{floating()}), "ratio",
           {"value"});
    define(m,
           Declaration(module_name, "purpose")
               .param("purpose", Spec{str()}.containers({tuple(), list()}, Spec{str()})),
           "purpose", {"purpose"});
    define(m,
           Declaration(module_name, "labels")
               .param("labels", Spec{}.containers({dict()}, Spec{str()})),
           "labels", {"labels"});
    define(m,
           Declaration(module_name, "options")
               .param("name")
               .var_keyword("options")
               .extra("flag", Spec{boolean()})
               .extra("unused", Spec{integer()}),
           "options", {"name"});
    define(m, Declaration(module_name, "anything").param("value"), "anything", {"value"});
    define(m,
           Declaration(module_name, "both")
               .param("first", Spec{integer()})
               .param("second", Spec{integer()}),
           "both", {"first", "second"});
    define(m, Declaration(module_name, "collect").param("head").var_positional("rest", Spec{str()}),
           "collect", {"head"});
    define(m, Declaration(module_name, "tagged").param("value").attr("marker", py::int_(42)),
           "tagged", {"value"});

    m.def(
        "publish", [](py::handle obj) { return publish(obj); }, py::arg("obj"));

    // A bound class with a declared constructor and method.
    py::class_<Pair> pair(m, "Pair", py::dynamic_attr());
    pair.attr("__init__") = Declaration(module_name, "Pair.__init__", "Makes a pair.")
                                .param("self")
                                .param("first", Spec{str()})
                                .param("second", none, Spec{str(), integer()})
                                .call([](Arguments& a) -> py::object {
                                    construct<Pair>(a[0], py::reinterpret_borrow<py::object>(a[1]),
                                                    py::reinterpret_borrow<py::object>(a[2]));
                                    return py::none();
                                });
    pair.attr("describe") =
        Declaration(module_name, "Pair.describe")
            .param("self")
            .param("prefix", py::str(""), Spec{str()})
            .call([](Arguments& a) -> py::object {
                auto& p = a[0].cast<Pair&>();
                return py::str(a[1].cast<std::string>() + py::str(p.first).cast<std::string>() +
                               "/" + py::str(p.second).cast<std::string>());
            });

    // A class whose construction hands out the instance already made for a name.
    py::class_<Ring> ring(m, "Ring", py::metaclass(hooked_metaclass()));
    ring.attr("__init__") =
        Declaration(module_name, "Ring.__init__")
            .param("self")
            .param("name", Spec{str()})
            .param("passphrase", py::str(""), Spec{str()})
            .call([](Arguments& a) -> py::object {
                construct<Ring>(a[0], a[1].cast<std::string>(), a[2].cast<std::string>());
                return py::none();
            });
    ring.def_property_readonly("name", [](const Ring& r) { return r.name; });
    static auto* rings =
        new py::object(py::module_::import("weakref").attr("WeakValueDictionary")());
    add_metaclass(ring,
                  [](py::handle, py::args args, py::kwargs kwargs,
                     const std::function<py::object()>& construct_new) -> py::object {
                      py::object name =
                          args.size() ? py::object(args[0]) : py::object(kwargs["name"]);
                      py::object passphrase = py::str("");
                      if (args.size() > 1)
                          passphrase = args[1];
                      else if (kwargs.contains("passphrase"))
                          passphrase = kwargs["passphrase"];
                      py::object existing = rings->attr("get")(name);
                      if (!existing.is_none()) {
                          if (existing.cast<Ring&>().passphrase != passphrase.cast<std::string>())
                              throw py::value_error("passphrase mismatch with another instance");
                          return existing;
                      }
                      py::object made = construct_new();
                      (*rings)[name] = made;
                      return made;
                  });
}
