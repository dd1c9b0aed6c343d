// Absolute http:// and https:// addresses, taken apart for a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora::net {

struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // without brackets: "::1" for "[::1]"
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"; the fragment is dropped
    bool ip_literal = false;

    // ValueError for anything but an absolute http(s) address with a host, and
    // for control characters or blanks anywhere (they would split the request).
    static Url parse(std::string_view text);

    bool tls() const { return scheme == "https"; }
    // host[:port] as the Host header names it, brackets around an IPv6 address.
    std::string authority() const;
};

}  // namespace zelvora::net
