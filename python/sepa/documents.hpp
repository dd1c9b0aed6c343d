// The payment records, batches and documents of the zelvora.sepa module.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <zelvora/sepa/batch.hpp>
#include <zelvora/sepa/document.hpp>
#include <zelvora/sepa/transaction.hpp>

namespace zelvora::python::sepa {

namespace py = pybind11;

// The live instance of a payment record, else a new one: a record handed out
// twice (by add_transaction and by its batch) is the same object.
py::object transaction_object(const std::shared_ptr<zelvora::sepa::Transaction>& transaction);
// The record of a SEPATransaction instance, else null.
std::shared_ptr<zelvora::sepa::Transaction> transaction_of(py::handle obj);

// The live instance of a batch, else a new one.
py::object batch_object(const std::shared_ptr<zelvora::sepa::TransactionList>& batch);

// The Amount of an amount value, and the value of an Amount instance (null
// for anything else).
py::object amount_object(const zelvora::sepa::Amount& amount);
const zelvora::sepa::Amount* amount_of(py::handle obj);

// The settings of the amounts that documents and batches make: the module's
// Amount class attributes, read now.
zelvora::sepa::AmountSettings host_amount_settings();

// transaction.cpp: SEPATransaction (published) and SEPATransactionList.
void bind_transaction(py::module_& module);
// document.cpp: SEPADocument, SEPACreditTransfer and SEPADirectDebit.
void bind_documents(py::module_& module);

}  // namespace zelvora::python::sepa
