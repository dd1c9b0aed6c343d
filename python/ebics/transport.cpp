// The EBICS HTTPS transport as the module's internal urlopen: the host's
// response object on success, the errors the host's URL opener raises.
#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/declare.hpp>
#include <binding/errors.hpp>
#include <cstring>
#include <zelvora/ebics/transport/urlopen.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace transport = zelvora::ebics::transport;

namespace {

// http.client's header mapping, parsed from the header lines as received.
py::object host_headers(const net::Headers& headers) {
    std::string raw;
    for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
    raw += "\r\n";
    py::object stream = py::module_::import("io").attr("BytesIO")(to_bytes(raw));
    return py::module_::import("http.client").attr("parse_headers")(stream);
}

py::object body_stream(const std::string& body) {
    return py::module_::import("io").attr("BytesIO")(to_bytes(body));
}

py::object response(const net::Response& r) {
    return py::module_::import("urllib.response")
        .attr("addinfourl")(body_stream(r.body), host_headers(r.headers), to_str(r.url),
                            py::int_(r.status));
}

py::object call(py::object url_value, std::optional<std::string> data, bool verified,
                py::object timeout_value) {
    if (!PyUnicode_Check(url_value.ptr())) throw py::type_error("url must be text");
    std::string url = text(url_value);
    std::optional<double> timeout;
    if (!timeout_value.is_none()) {
        timeout = PyFloat_AsDouble(timeout_value.ptr());
        if (*timeout == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }

    // Failures reach the host through the mappings of bind_transport, as
    // those of the client's requests do.
    return response(without_gil([&] { return transport::urlopen(url, data, verified, timeout); }));
}

void set_error(py::object error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

py::object urllib_error(const char* name) { return py::module_::import("urllib.error").attr(name); }

}  // namespace

py::object urlopen_function() {
    static auto* function = new py::object(declare(module_name, "urlopen")
                                               .param("url")
                                               .param("data", py::none())
                                               .param("verified", py::bool_(true))
                                               .param("timeout", py::none())
                                               .call(call));
    return *function;
}

void bind_transport(py::module_&) {
    urlopen_function();
    // urlopen and the requests of the client raise the host's certificate
    // error (whatever ssl holds then: the host's class, or the package's own),
    // its time-out, and its URL opener's URL and HTTP errors.
    register_error_raiser<transport::CertificateError>([](const transport::CertificateError& e) {
        py::object error = py::module_::import("ssl").attr("CertificateError");
        const auto message = message_of(e);
        PyErr_SetObject(error.ptr(), error(py::str(message.data(), message.size())).ptr());
    });
    register_error<transport::TimeoutError>(PyExc_TimeoutError);
    register_error_raiser<transport::UrlError>([](const transport::UrlError& e) {
        const auto message = message_of(e);
        py::object reason = py::str(message.data(), message.size());
        if (e.error_number())
            reason = py::reinterpret_borrow<py::object>(PyExc_OSError)(
                e.error_number(), py::str(std::strerror(e.error_number())));
        set_error(urllib_error("URLError")(reason));
    });
    register_error_raiser<transport::HttpError>([](const transport::HttpError& e) {
        set_error(urllib_error("HTTPError")(to_str(e.url()), e.status(), to_str(e.reason()),
                                            host_headers(e.headers()), body_stream(e.body())));
    });
}

}  // namespace zelvora::python::ebics
