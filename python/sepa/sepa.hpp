// The zelvora.sepa module, bound one concept per file; module.cpp registers
// them in the order of the module's __all__.
#pragma once

#include <pybind11/pybind11.h>

#include <binding/instance.hpp>
#include <binding/publication.hpp>
#include <memory>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandate.hpp>

namespace zelvora::python::sepa {

namespace py = pybind11;

inline constexpr const char* module_name = "zelvora.sepa";

// The image library of scanned mandates (PIL's Image module), or None when
// it is not installed.
py::object image_library();

// The values of Account and Mandate instances: the core objects are shared
// between a stored mandate and its debtor account.
struct AccountRef {
    explicit AccountRef(std::shared_ptr<zelvora::sepa::Account> a) : account(std::move(a)) {}
    AccountRef(AccountRef&&) noexcept = default;
    AccountRef& operator=(AccountRef&&) noexcept = default;
    ~AccountRef();  // the live instance of its account no more, if it was
    std::shared_ptr<zelvora::sepa::Account> account;
    bool registered = false;
};
struct MandateRef {
    std::shared_ptr<zelvora::sepa::Mandate> mandate;
};

// The live instance that holds the core object, else a new one; None for null.
py::object account_object(const std::shared_ptr<zelvora::sepa::Account>& account);
py::object mandate_object(const std::shared_ptr<zelvora::sepa::Mandate>& mandate);
// The core account of an Account instance (of a subclass too), else null.
std::shared_ptr<zelvora::sepa::Account> account_of(py::handle obj);
// The same, holding the instance itself for as long as the pointer or a copy
// lives: a payment record or a document keeps the very object it was given
// (a subclass, its attributes), and account_object gives that object back.
std::shared_ptr<zelvora::sepa::Account> held_account(py::handle obj);

// The number of an Amount class's decimal_places (by its __index__), passed
// on as given for the core to check; ValueError "invalid decimal_places %d"
// for one beyond an int.
int decimal_places_of(py::handle places);

// One per concept file, each defining and publishing its classes.
void bind_account(py::module_& module);   // account.cpp: Account
void bind_amount(py::module_& module);    // amount.cpp: Amount
void bind_mandate(py::module_& module);   // mandate.cpp: Mandate
void bind_camt(py::module_& module);      // camt.cpp: CAMTDocument
void bind_mandates(py::module_& module);  // mandates.cpp: MandateManager
// scanner.cpp: the reference on a scanned page, (text, rotated) or (None,
// None); module-private.
py::tuple scan_image(py::object img);
// tables.cpp: RETURN_CODES, CATEGORY_PURPOSE_CODES, EXTERNAL_PURPOSE_CODES
// and MANDATE_TEMPLATES, module attributes outside __all__.
void bind_tables(py::module_& module);

}  // namespace zelvora::python::sepa
