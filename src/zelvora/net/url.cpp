#include <zelvora/net/url.hpp>

#include <arpa/inet.h>

#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>

namespace zelvora::net {

namespace {

[[noreturn]] void invalid(std::string_view why, std::string_view text) {
    throw core::ValueError(std::string(why) + ": " + core::repr(text));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

Url Url::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) invalid("URL can't contain control characters or blanks", text);

    Url url;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) invalid("not an absolute http or https URL", text);
    for (char c : text.substr(0, sep)) url.scheme += lower(c);
    if (url.scheme == "https")
        url.port = 443;
    else if (url.scheme == "http")
        url.port = 80;
    else
        invalid("unsupported URL scheme", url.scheme);

    std::string_view rest = text.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos)
        invalid("URL with user information is not supported", text);

    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) invalid("invalid IPv6 address in URL", text);
        url.host = authority.substr(1, close - 1);
        in6_addr address;
        if (inet_pton(AF_INET6, url.host.c_str(), &address) != 1)
            invalid("invalid IPv6 address in URL", text);
        url.ip_literal = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') invalid("invalid host in URL", text);
        if (!after.empty()) port = after.substr(1);
    } else {
        auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        for (char c : url.host)
            if (!host_char(c)) invalid("invalid host in URL", text);
        in_addr address;
        url.ip_literal = inet_pton(AF_INET, url.host.c_str(), &address) == 1;
    }
    if (url.host.empty()) invalid("no host given in URL", text);
    if (!port.empty()) {
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || value > 65535) invalid("invalid port in URL", text);
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) invalid("invalid port in URL", text);
        url.port = static_cast<std::uint16_t>(value);
    }

    tail = tail.substr(0, tail.find('#'));
    url.target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
    return url;
}

std::string Url::authority() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (tls() ? 443 : 80)) out += ":" + std::to_string(port);
    return out;
}

}  // namespace zelvora::net
