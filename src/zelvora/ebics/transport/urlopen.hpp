// The EBICS HTTPS transport: every request document reaches the bank's
// server as one POST of text/xml over TLS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <zelvora/net/client.hpp>

namespace zelvora::ebics::transport {

// The failures of a request that reach the host as the host's own errors (its
// certificate error, its time-out, its URL opener's URL and HTTP errors),
// wherever the request was sent from.
class CertificateError : public net::CertificateError {
  public:
    using net::CertificateError::CertificateError;
};
class TimeoutError : public net::TimeoutError {
  public:
    using net::TimeoutError::TimeoutError;
};
// The server not reached, or the connection broken off: the reason is the
// message, or the system error error_number where there is one.
class UrlError : public net::ConnectionError {
  public:
    explicit UrlError(const std::string& message, int error_number = 0)
        : net::ConnectionError(message), error_number_(error_number) {}
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};
// An HTTP status outside 2xx, with the response.
class HttpError : public net::HttpStatusError {
  public:
    explicit HttpError(const net::HttpStatusError& e) : net::HttpStatusError(e) {}
};

// Sends verified requests: the server's chain must verify against the CA
// file, its certificate must be issued for the URL's host.
class VerifiedOpener {
  public:
    // An empty ca_certs means the system's CA store, never no test at all.
    explicit VerifiedOpener(std::string ca_certs) : ca_certs_(std::move(ca_certs)) {}

    // A failed handshake is a CertificateError whose message is the TLS
    // library's text after its last colon; a host-name mismatch keeps the
    // matcher's message.
    net::Response open(std::string_view url, std::optional<std::string_view> data,
                       std::optional<double> timeout) const;

    const std::string& ca_certs() const { return ca_certs_; }

  private:
    std::string ca_certs_;
};

// The process's opener, made on first use with the system's CA bundle (the
// system's CA store on a system without a bundle file).
const VerifiedOpener& verified_url_opener();

// One request: a POST of data as "text/xml", or a GET without data. Only
// "https://" addresses are sent (ValueError otherwise). Verified through
// verified_url_opener(); with verified false nothing of the peer is tested.
// No timeout means no time-out at all; one that passes is a TimeoutError. A
// negative one is a ValueError, 0 a UrlError at once (as a socket that does
// not wait fails to connect). A server not reached is a UrlError, an HTTP
// status outside 2xx an HttpError; other failures are the net client's errors.
net::Response urlopen(std::string_view url, std::optional<std::string_view> data = std::nullopt,
                      bool verified = true, std::optional<double> timeout = std::nullopt);

}  // namespace zelvora::ebics::transport
