// The zelvora.ebics module: its set-up, then its classes in publication order.
#include "../modules.hpp"
#include "ebics.hpp"

namespace py = pybind11;

namespace {

namespace ebics = zelvora::python::ebics;

void startup(py::module_& module) { ebics::setup_provider(module); }

void body(py::module_& module) {
    ebics::bind_transport(module);
    ebics::bind_x509(module);
    ebics::bind_key(module);
    ebics::bind_keyring(module);
    ebics::bind_bank(module);
    ebics::bind_user(module);
    ebics::bind_client(module);
    ebics::bind_order_data(module);
    ebics::bind_errors(module);
}

}  // namespace

void init_ebics(zelvora::python::ModuleTable& modules) {
    modules.add({
        ebics::module_name,
        "EBICS client for the protocol versions H003 and H004.",
        {"zelvora.sepa", "zelvora.swift"},
        startup,
        body,
    });
}
