#include <zelvora/ebics/errors.hpp>
#include <zelvora/ebics/return_codes.hpp>

#include <utility>

namespace zelvora::ebics {

namespace {

std::string message_or_name(std::span<const ReturnCode> table, long code,
                            std::string_view message) {
    if (!message.empty()) return std::string(message);
    if (auto name = return_code_name(table, code)) return std::string(*name);
    return "Unknown error (" + std::to_string(code) + ")";
}

}  // namespace

ReturnCodeError::ReturnCodeError(long code, std::string message)
    : core::Error(message), code_(code), message_(std::move(message)) {}

TechnicalError::TechnicalError(long code, std::string_view message)
    : ReturnCodeError(code, message_or_name(technical_return_codes(), code, message)) {}

FunctionalError::FunctionalError(long code, std::string_view message)
    : ReturnCodeError(code, message_or_name(functional_return_codes(), code, message)) {}

}  // namespace zelvora::ebics
