// The EBICS HTTPS transport as the module's internal urlopen: the host's
// response object on success, the errors the host's URL opener raises.
#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/declare.hpp>
#include <binding/errors.hpp>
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

[[noreturn]] void raise(py::object error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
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

    // Certificate errors and time-outs reach the host through the mappings of
    // bind_transport, as those of the client's requests do.
    auto urllib_error = [] { return py::module_::import("urllib.error"); };
    try {
        return response(
            without_gil([&] { return transport::urlopen(url, data, verified, timeout); }));
    } catch (const net::HttpStatusError& e) {
        raise(urllib_error().attr("HTTPError")(to_str(e.url()), e.status(), to_str(e.reason()),
                                               host_headers(e.headers()), body_stream(e.body())));
    } catch (const net::ConnectionError& e) {
        raise(urllib_error().attr("URLError")(e.what()));
    }
}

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
    // error (whatever ssl holds then: the host's class, or the package's own)
    // and its time-out.
    register_error_raiser<transport::CertificateError>([](const transport::CertificateError& e) {
        py::object error = py::module_::import("ssl").attr("CertificateError");
        PyErr_SetObject(error.ptr(), error(e.what()).ptr());
    });
    register_error<transport::TimeoutError>(PyExc_TimeoutError);
}

}  // namespace zelvora::python::ebics
