#include <zelvora/net/url.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <zelvora/core/error.hpp>

namespace zelvora::net {
namespace {

TEST(Url, Parts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* authority;
        bool ip_literal;
    };
    const Case cases[] = {
        {"https://bank.example/ebicsweb", "https", "bank.example", 443, "/ebicsweb", "bank.example",
         false},
        {"HTTPS://Bank.Example:8443/p?q=1#frag", "https", "Bank.Example", 8443, "/p?q=1",
         "Bank.Example:8443", false},
        {"http://feed.example", "http", "feed.example", 80, "/", "feed.example", false},
        {"http://feed.example:80?x", "http", "feed.example", 80, "/?x", "feed.example", false},
        {"https://h:443/", "https", "h", 443, "/", "h", false},
        {"https://h:/", "https", "h", 443, "/", "h", false},
        {"https://127.0.0.1:8443/a", "https", "127.0.0.1", 8443, "/a", "127.0.0.1:8443", true},
        // An IPv6 address keeps its colons; the port follows the bracket.
        {"https://[::1]:8443/a", "https", "::1", 8443, "/a", "[::1]:8443", true},
        {"https://[2001:db8::7]/", "https", "2001:db8::7", 443, "/", "[2001:db8::7]", true},
    };
    for (const auto& c : cases) {
        Url url = Url::parse(c.text);
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.target, c.target) << c.text;
        EXPECT_EQ(url.authority(), c.authority) << c.text;
        EXPECT_EQ(url.ip_literal, c.ip_literal) << c.text;
    }
}

TEST(Url, Refused) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"ftp://h/", "unsupported URL scheme: 'ftp'"},
        {"bank.example/ebicsweb", "not an absolute http or https URL: 'bank.example/ebicsweb'"},
        {"https:///p", "no host given in URL: 'https:///p'"},
        {"https://:8443/p", "no host given in URL: 'https://:8443/p'"},
        {"https://h:0/", "invalid port in URL: 'https://h:0/'"},
        {"https://h:65536/", "invalid port in URL: 'https://h:65536/'"},
        {"https://h:99999999999999999999/",
         "invalid port in URL: 'https://h:99999999999999999999/'"},
        {"https://h:8a/", "invalid port in URL: 'https://h:8a/'"},
        {"https://fe80::1/", "invalid port in URL: 'https://fe80::1/'"},  // unbracketed IPv6
        {"https://[::1/", "invalid IPv6 address in URL: 'https://[::1/'"},
        {"https://[::g]/", "invalid IPv6 address in URL: 'https://[::g]/'"},
        {"https://[::1]x/", "invalid host in URL: 'https://[::1]x/'"},
        {"https://user:pw@h/", "URL with user information is not supported: 'https://user:pw@h/'"},
        // Anything that would end the request line or add a header.
        {"https://h/a\r\nX-Evil: 1",
         "URL can't contain control characters or blanks: "
         "'https://h/a\\r\\nX-Evil: 1'"},
        {"https://h/a b", "URL can't contain control characters or blanks: 'https://h/a b'"},
        {"https://h\x7f/", "URL can't contain control characters or blanks: 'https://h\\x7f/'"},
    };
    for (const auto& c : cases)
        test::expect_error<core::ValueError>([&] { Url::parse(c.text); }, c.message, c.text);
}

}  // namespace
}  // namespace zelvora::net
