// A small HTTP/1.1 client for the library's few requests (exchange-rate feed,
// EBICS bank servers): one request per connection, TLS 1.2 or later,
// certificate and host-name verification unless a caller turns it off.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/net/error.hpp>
#include <zelvora/net/url.hpp>

namespace zelvora::net {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Seconds = std::chrono::duration<double>;

struct ClientSettings {
    // Verify the server's chain and host name. Only a caller that explicitly
    // sets this to false talks TLS to an unverified peer.
    bool verify = true;
    // PEM file of trusted CA certificates; empty means the system's CA store.
    std::string ca_file;
    // No value: wait as long as the operating system does.
    std::optional<Seconds> connect_timeout = Seconds(30);
    // The longest wait for any single read or write, the handshake included.
    std::optional<Seconds> read_timeout = Seconds(30);
    // Largest response body accepted; a larger one is ResponseTooLargeError.
    std::size_t max_body = std::size_t{64} << 20;
};

struct Response {
    int status = 0;
    std::string reason;
    Headers headers;  // in the order received, names as sent
    std::string body;
    std::string url;

    // The first header of that name (case-insensitive), or no value.
    std::optional<std::string> header(std::string_view name) const;
};

class Client {
  public:
    explicit Client(ClientSettings settings = {});

    // An https:// URL is fetched over TLS, an http:// URL in the clear (only
    // ever because the caller gave that URL); redirects are not followed.
    // A status outside 2xx raises HttpStatusError.
    Response get(std::string_view url, const Headers& headers = {}) const;
    Response post(std::string_view url, std::string_view body, std::string_view content_type,
                  const Headers& headers = {}) const;
    Response request(std::string_view method, std::string_view url,
                     std::optional<std::string_view> body, const Headers& headers = {}) const;

    const ClientSettings& settings() const { return settings_; }

  private:
    ClientSettings settings_;
};

}  // namespace zelvora::net
