// The error kinds of the HTTP(S) client. Each is one of the core's kinds, so
// a caller that only knows those still tells a network failure from bad input.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zelvora/core/error.hpp>

namespace zelvora::net {

// The peer's certificate does not verify or is not issued for the host.
class CertificateError : public core::ValueError {
  public:
    using core::ValueError::ValueError;
    CertificateError(const std::string& message, std::string library_message)
        : core::ValueError(message), library_message_(std::move(library_message)) {}

    // The TLS library's own error text of a failed chain verification
    // ("error:0A000086:SSL routines::certificate verify failed"); empty for a
    // host-name mismatch, which the library's matcher finds.
    const std::string& library_message() const { return library_message_; }

  private:
    std::string library_message_;
};

// The server could not be reached, or the connection broke off.
class ConnectionError : public core::IOError {
  public:
    using core::IOError::IOError;
};

// The TLS handshake failed for another reason than the certificate (no common
// protocol version or cipher, a malformed message).
class TlsError : public ConnectionError {
  public:
    TlsError(const std::string& message, std::string library_message)
        : ConnectionError(message), library_message_(std::move(library_message)) {}

    const std::string& library_message() const { return library_message_; }

  private:
    std::string library_message_;
};

// Connecting or waiting for data took longer than the time-out allows.
class TimeoutError : public core::IOError {
  public:
    using core::IOError::IOError;
};

// The response (or its header) is larger than the client accepts.
class ResponseTooLargeError : public core::IOError {
  public:
    using core::IOError::IOError;
};

// The server answered with a status outside 2xx; the response is kept.
class HttpStatusError : public core::IOError {
  public:
    HttpStatusError(int status, std::string reason,
                    std::vector<std::pair<std::string, std::string>> headers, std::string body,
                    std::string url)
        : core::IOError("HTTP Error " + std::to_string(status) + ": " + reason),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)),
          body_(std::move(body)),
          url_(std::move(url)) {}

    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    const std::string& url() const { return url_; }

  private:
    int status_;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string url_;
};

}  // namespace zelvora::net
