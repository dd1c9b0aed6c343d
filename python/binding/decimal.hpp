// Conversions between the core's decimals and the host's decimal.Decimal,
// the host's current decimal context, and the host's decimal errors.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>
#include <zelvora/core/decimal.hpp>

namespace zelvora::python {

namespace py = pybind11;

// decimal.Decimal.
py::handle decimal_type();
bool is_decimal(py::handle value);
// A decimal.Decimal (or subclass) as a core decimal, exactly.
core::Decimal to_core_decimal(py::handle value);
py::object to_decimal(const core::Decimal& value);
// A decimal, an integer (truth values included) exactly; none for anything
// else.
std::optional<core::Decimal> decimal_operand(py::handle value);
// The host's TypeError of decimal arithmetic with an operand it does not take:
// "unsupported operand type(s) for +: 'decimal.Decimal' and 'float'".
[[noreturn]] void refuse_decimal_operand(std::string_view op, py::handle operand);

// Precision and rounding of decimal.getcontext(); the exponent limits of the
// default context.
core::DecimalContext host_decimal_context();

// Maps the core's decimal errors to decimal.InvalidOperation,
// decimal.DivisionByZero, decimal.Overflow and OverflowError. Called once.
void register_decimal_errors();

}  // namespace zelvora::python
