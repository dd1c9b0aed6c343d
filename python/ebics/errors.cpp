// The EBICS error classes: the verification error and the two classes of
// return codes, each with its EBICS_* attributes and its _error_codes table.
// The core's errors of the same kinds reach callers as these classes.
#include <binding/classes.hpp>
#include <binding/errors.hpp>
#include <binding/publication.hpp>
#include <span>
#include <zelvora/ebics/errors.hpp>
#include <zelvora/ebics/return_codes.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace {

// A return-code class: its codes as class attributes, then its table built from
// the attributes it defines itself, then the constructor that reads that table.
py::object return_code_class(const char* name, const char* doc,
                             std::span<const zelvora::ebics::ReturnCode> codes) {
    ExceptionClass cls(module_name, name, PyExc_Exception, doc);
    for (const auto& entry : codes) cls.attr(std::string(entry.name), py::int_(entry.code));

    py::dict table;
    for (auto item : cls.type().attr("__dict__").attr("items")()) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        if (pair[0].cast<std::string>().rfind("EBICS_", 0) == 0) table[pair[1]] = pair[0];
    }
    cls.attr("_error_codes", table);

    cls.init()
        .param("code")
        .param("message", py::none())
        .call([table](py::object self, py::object code, py::object message) {
            int given = PyObject_IsTrue(message.ptr());
            if (given < 0) throw py::error_already_set();
            if (!given) {
                message = table.attr("get")(code);
                if (message.is_none())
                    message = py::str("Unknown error ({})").format(py::str(code));
            }
            self.attr("code") = code;
            self.attr("message") = message;
            self.attr("args") = py::make_tuple(code, message);
        });
    return cls.type();
}

template <class CoreError>
void raise_as(py::object cls) {
    register_error_raiser<CoreError>([cls](const CoreError& e) {
        py::object error = cls(e.code(), py::str(e.message()));
        PyErr_SetObject(cls.ptr(), error.ptr());
    });
}

}  // namespace

void bind_errors(py::module_&) {
    ExceptionClass verification(module_name, "EbicsVerificationError", PyExc_Exception,
                                "The EBICS response could not be verified.");
    publish(verification.type());
    register_error<zelvora::ebics::VerificationError>(verification.type());

    auto technical = return_code_class(
        "EbicsTechnicalError",
        "A technical EBICS return code of 060000 or more, from the response header.",
        zelvora::ebics::technical_return_codes());
    publish(technical);
    raise_as<zelvora::ebics::TechnicalError>(technical);

    auto functional = return_code_class(
        "EbicsFunctionalError",
        "A business-related EBICS return code of 060000 or more, from the response body.",
        zelvora::ebics::functional_return_codes());
    publish(functional);
    raise_as<zelvora::ebics::FunctionalError>(functional);
}

}  // namespace zelvora::python::ebics
