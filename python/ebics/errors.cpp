// The EBICS error classes: the verification error and the two classes of
// return codes, each with its EBICS_* attributes and its _error_codes table.
#include <binding/accepts.hpp>
#include <binding/publication.hpp>
#include <span>
#include <zelvora/ebics/return_codes.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace {

py::object exception_class(const char* name, const char* doc) {
    std::string qualified = std::string(module_name) + "." + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_Exception, nullptr);
    if (!cls) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cls);
}

// A return-code class: its codes as class attributes, then its table built from
// the attributes it defines itself, then the constructor that reads that table.
py::object return_code_class(const char* name, const char* doc,
                             std::span<const zelvora::ebics::ReturnCode> codes) {
    py::object cls = exception_class(name, doc);
    for (const auto& entry : codes)
        cls.attr(py::str(std::string(entry.name))) = py::int_(entry.code);

    py::dict table;
    for (auto item : cls.attr("__dict__").attr("items")()) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        auto key = pair[0].cast<std::string>();
        if (key.rfind("EBICS_", 0) == 0) table[pair[1]] = pair[0];
    }
    cls.attr("_error_codes") = table;

    cls.attr("__init__") = Declaration(module_name, std::string(name) + ".__init__")
                               .param("self")
                               .param("code")
                               .param("message", py::none())
                               .call([table](Arguments& a) -> py::object {
                                   py::handle self = a[0], code = a[1];
                                   py::object message = py::reinterpret_borrow<py::object>(a[2]);
                                   int given = PyObject_IsTrue(message.ptr());
                                   if (given < 0) throw py::error_already_set();
                                   if (!given) {
                                       message = table.attr("get")(code);
                                       if (message.is_none())
                                           message =
                                               py::str("Unknown error ({})").format(py::str(code));
                                   }
                                   self.attr("code") = code;
                                   self.attr("message") = message;
                                   self.attr("args") = py::make_tuple(code, message);
                                   return py::none();
                               });
    return cls;
}

}  // namespace

void bind_errors(py::module_&) {
    auto verification =
        exception_class("EbicsVerificationError", "The EBICS response could not be verified.");
    publish(verification);
    publish(return_code_class("EbicsTechnicalError",
                              "A technical EBICS return code of 060000 or more, from the "
                              "response header.",
                              zelvora::ebics::technical_return_codes()));
    publish(return_code_class("EbicsFunctionalError",
                              "A business-related EBICS return code of 060000 or more, from "
                              "the response body.",
                              zelvora::ebics::functional_return_codes()));
}

}  // namespace zelvora::python::ebics
