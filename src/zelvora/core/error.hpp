// The error kinds of the zelvora core. Each carries the system's own message;
// the Python binding raises the host error of the same kind with that message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvora::core {

// Base of every error the core raises on purpose.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message)
        : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}
    explicit Error(const char* message) : Error(std::string(message)) {}

    // The whole message: what() ends at the first NUL of a text it quotes.
    std::string_view message() const noexcept { return *message_; }

  private:
    std::shared_ptr<const std::string> message_;  // shared: copies cannot throw
};

class ValueError : public Error {
  public:
    using Error::Error;
};

// Text that cannot be encoded or decoded in the named encoding (a value error).
class UnicodeError : public ValueError {
  public:
    using ValueError::ValueError;
};

class TypeError : public Error {
  public:
    using Error::Error;
};

class RuntimeError : public Error {
  public:
    using Error::Error;
};

class LookupError : public Error {
  public:
    using Error::Error;
};

class KeyError : public LookupError {
  public:
    using LookupError::LookupError;
};

class IndexError : public LookupError {
  public:
    using LookupError::LookupError;
};

class AttributeError : public Error {
  public:
    using Error::Error;
};

// Input/output failures (files, directories, network).
class IOError : public Error {
  public:
    using Error::Error;
};

class NotImplementedError : public Error {
  public:
    using Error::Error;
};

// An MT940 or MT942 text that the statement reader cannot read.
class SWIFTParserError : public Error {
  public:
    using Error::Error;
};

}  // namespace zelvora::core
