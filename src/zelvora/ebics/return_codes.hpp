// The EBICS return codes: technical codes of the response header and business
// codes of the response body, each code with its symbolic name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zelvora::ebics {

struct ReturnCode {
    long code;  // six decimal digits read as an integer: 091002 is 91002
    std::string_view name;
};

// 30 technical codes (header/mutable/ReturnCode).
std::span<const ReturnCode> technical_return_codes();
// 38 business codes (body/ReturnCode).
std::span<const ReturnCode> functional_return_codes();

// The name of code in a table, if it has one.
std::optional<std::string_view> return_code_name(std::span<const ReturnCode> table, long code);

// Codes from 060000 up report errors.
inline constexpr long first_error_code = 60000;

}  // namespace zelvora::ebics
