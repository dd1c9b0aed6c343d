// The set-up half of the EBICS module: the system's CA bundle must be there,
// then the cryptography provider is chosen from the package's cryptolib.
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <zelvora/ebics/ca_bundle.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/errors.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace {

// The package's cryptolib as text; empty when unset or false.
std::string cryptolib() {
    auto package = py::module_::import("zelvora");
    if (!py::hasattr(package, "cryptolib")) return {};
    py::object value = package.attr("cryptolib");
    if (!PyObject_IsTrue(value.ptr())) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return {};
    }
    return text(py::str(value));
}

}  // namespace

void setup_provider(py::module_&) {
    try {
        zelvora::ebics::ca_bundle_path();
        zelvora::ebics::crypto::select_provider(cryptolib());
    } catch (const zelvora::ebics::ImportError& e) {
        raise_error(PyExc_ImportError, e.message());
    }
}

}  // namespace zelvora::python::ebics
