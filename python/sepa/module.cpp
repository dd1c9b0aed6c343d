// The zelvora.sepa module: its start-up and the index of its concepts, in
// the order of __all__.
#include "../modules.hpp"
#include "documents.hpp"
#include "sepa.hpp"

namespace py = pybind11;

namespace zelvora::python::sepa {

namespace {

// Never destroyed: module objects may outlive the interpreter's teardown.
py::object* image = nullptr;

// The image library is optional: only a missing module counts as absent.
py::object find_image_library() {
    for (const char* name : {"PIL.Image", "Image"}) {
        try {
            return py::module_::import(name);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        }
    }
    return py::none();
}

void startup(py::module_&) {
    py::object found = find_image_library();
    if (!image) image = new py::object();
    *image = std::move(found);
}

// __all__: Account, Amount, SEPATransaction, SEPACreditTransfer,
// SEPADirectDebit, CAMTDocument, Mandate, MandateManager; the tables last.
void body(py::module_& module) {
    bind_account(module);
    bind_amount(module);
    bind_transaction(module);
    bind_documents(module);
    bind_camt(module);
    bind_mandate(module);
    bind_mandates(module);
    bind_tables(module);
}

}  // namespace

py::object image_library() { return image ? *image : py::none(); }


}  // namespace zelvora::python::sepa

void init_sepa(zelvora::python::ModuleTable& modules) {
    namespace sepa = zelvora::python::sepa;
    modules.add({
        sepa::module_name,
        "SEPA payment documents, account statements and mandates.",
        {"zelvora.iban"},
        sepa::startup,
        sepa::body,
    });
}
