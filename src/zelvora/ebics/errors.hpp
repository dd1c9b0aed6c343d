// The errors of the EBICS protocol and of loading the EBICS module.
#pragma once

#include <string>
#include <string_view>

#include <zelvora/core/error.hpp>

namespace zelvora::ebics {

// A return code of 060000 or more with the server's report text. A missing or
// empty message is replaced by the code's name in the class's table, or by
// "Unknown error (%s)" with the code.
class ReturnCodeError : public core::Error {
  public:
    long code() const { return code_; }
    const std::string& message() const { return message_; }

  protected:
    ReturnCodeError(long code, std::string message);

  private:
    long code_;
    std::string message_;
};

// A technical return code of the response header.
class TechnicalError : public ReturnCodeError {
  public:
    explicit TechnicalError(long code, std::string_view message = {});
};

// A business-related return code of the response body.
class FunctionalError : public ReturnCodeError {
  public:
    explicit FunctionalError(long code, std::string_view message = {});
};

// The EBICS response could not be verified.
class VerificationError : public core::Error {
  public:
    using core::Error::Error;
};

// A facility the EBICS module needs at load is missing or unusable (the
// binding raises the host's import error).
class ImportError : public core::Error {
  public:
    using core::Error::Error;
};

}  // namespace zelvora::ebics
