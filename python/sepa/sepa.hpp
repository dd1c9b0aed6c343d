// The zelvora.sepa module, bound one concept per file; module.cpp registers
// them in the order of the module's __all__.
#pragma once

#include <pybind11/pybind11.h>

namespace zelvora::python::sepa {

namespace py = pybind11;

inline constexpr const char* module_name = "zelvora.sepa";

// The image library of scanned mandates (PIL's Image module), or None when
// it is not installed.
py::object image_library();

// One per concept file, each defining and publishing its classes.
void bind_account(py::module_& module);  // account.cpp: Account
void bind_amount(py::module_& module);   // amount.cpp: Amount
void bind_mandate(py::module_& module);  // mandate.cpp: Mandate
void bind_scanner(py::module_& module);  // scanner.cpp: scan_image, not published
// tables.cpp: RETURN_CODES, CATEGORY_PURPOSE_CODES, EXTERNAL_PURPOSE_CODES
// and MANDATE_TEMPLATES, module attributes outside __all__.
void bind_tables(py::module_& module);

}  // namespace zelvora::python::sepa
