#include <zelvora/net/client.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "test_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace zelvora::net {
namespace {

class ClientTest : public test::PeerTest {
  protected:
    static ClientSettings trusting() {
        ClientSettings s;
        s.ca_file = certs().cert("trusted");
        s.read_timeout = Seconds(10);
        s.connect_timeout = Seconds(10);
        return s;
    }
    static ClientSettings unverified() {
        ClientSettings s;
        s.verify = false;
        return s;
    }
    static std::string where(const std::string& listener) {
        return "localhost:" + std::to_string(server().port(listener));
    }
};

TEST_F(ClientTest, GetAndPostOverVerifiedTls) {
    Client client(trusting());
    Response got = client.get(url("trusted", "/hello"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.reason, "OK");
    EXPECT_EQ(got.body, "hello, world\n");
    EXPECT_EQ(got.header("content-type"), "text/plain");
    EXPECT_EQ(got.url, url("trusted", "/hello"));

    Response posted =
        client.post(url("trusted", "/echo?x=1"), std::string("<a>\0\xff</a>", 9), "text/xml");
    EXPECT_EQ(posted.body,
              "{\"body\": \"<a>\\u0000\\u00ff</a>\", \"content_type\": \"text/xml\", "
              "\"host\": \"" +
                  where("trusted") + "\", \"method\": \"POST\", \"path\": \"/echo?x=1\"}");
}

TEST_F(ClientTest, BodyForms) {
    Client client(trusting());
    EXPECT_EQ(client.get(url("trusted", "/chunked")).body, "hello, world");
    EXPECT_EQ(client.get(url("trusted", "/chunked?n=70000")).body.size(), 70012u);
    EXPECT_EQ(client.get(url("trusted", "/close?n=100000")).body, std::string(100000, 'y'));
    EXPECT_EQ(client.get(url("trusted", "/big?n=0")).body, "");
}

TEST_F(ClientTest, CertificateFailures) {
    struct Case {
        const char* listener;
        std::string message;
        bool from_library;  // a chain failure rather than the host-name matcher's
    };
    const Case cases[] = {
        {"untrusted", "certificate verify failed: self-signed certificate", true},
        {"expired", "certificate verify failed: certificate has expired", true},
        {"other-host", "hostname 'localhost' doesn't match 'other.example'", false},
    };
    for (const auto& c : cases) {
        ClientSettings settings = trusting();
        // The expired and other-host certificates are trusted themselves.
        if (std::string(c.listener) != "untrusted") settings.ca_file = certs().cert(c.listener);
        try {
            Client(settings).get(url(c.listener, "/hello"));
            ADD_FAILURE() << "no error: " << c.listener;
        } catch (const CertificateError& e) {
            EXPECT_EQ(e.what(), c.message) << c.listener;
            if (c.from_library)
                EXPECT_TRUE(e.library_message().ends_with(":certificate verify failed"))
                    << e.library_message();
            else
                EXPECT_EQ(e.library_message(), "");
        }
        // Only the explicit setting skips the tests.
        EXPECT_EQ(Client(unverified()).get(url(c.listener, "/hello")).body, "hello, world\n");
    }
}

TEST_F(ClientTest, NoCaFileMeansTheSystemStoreNotNoCheck) {
    ClientSettings settings;
    ASSERT_TRUE(settings.verify);
    ASSERT_EQ(settings.ca_file, "");
    test::expect_error<CertificateError>([&] { Client(settings).get(url("trusted", "/hello")); },
                                         "certificate verify failed: self-signed certificate");
    settings.ca_file = certs().dir() + "/missing.pem";
    try {
        Client(settings).get(url("trusted", "/hello"));
        ADD_FAILURE() << "a missing CA file must not pass";
    } catch (const core::IOError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("cannot load CA certificates from '" +
                                                      settings.ca_file + "': "))
            << e.what();
    }
}

TEST_F(ClientTest, OldProtocolRefused) {
    for (const auto& settings : {trusting(), unverified()}) {
        try {
            Client(settings).get(url("tls10", "/hello"));
            ADD_FAILURE() << "TLS 1.0 accepted";
        } catch (const TlsError& e) {
            EXPECT_EQ(std::string(e.what()), "TLS handshake with " + where("tls10") +
                                                 " failed: tlsv1 alert protocol version");
            EXPECT_TRUE(e.library_message().ends_with(":tlsv1 alert protocol version"))
                << e.library_message();
        }
    }
}

TEST_F(ClientTest, PlainHttpOnlyForAnHttpUrl) {
    EXPECT_EQ(Client(trusting()).get(url("plain", "/hello")).body, "hello, world\n");
    // An https:// URL never falls back to plain HTTP.
    std::string https_to_plain =
        "https://localhost:" + std::to_string(server().port("plain")) + "/";
    EXPECT_THROW(Client(trusting()).get(https_to_plain), ConnectionError);
    EXPECT_THROW(Client(unverified()).get(https_to_plain), ConnectionError);
}

TEST_F(ClientTest, Ipv6LiteralHost) {
    if (server().port("ipv6") == 0) GTEST_SKIP() << "no IPv6 loopback";
    std::string address = "https://[::1]:" + std::to_string(server().port("ipv6")) + "/hello";
    // The whole address reaches the matcher, not the text before its first colon.
    test::expect_error<CertificateError>([&] { Client(trusting()).get(address); },
                                         "hostname '::1' doesn't match 'localhost'");
    EXPECT_EQ(Client(unverified()).get(address).body, "hello, world\n");
}

TEST_F(ClientTest, StatusErrors) {
    for (int status : {301, 404, 500, 503}) {
        try {
            Client(trusting()).get(url("trusted", "/status/" + std::to_string(status)));
            ADD_FAILURE() << status;
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(e.body(), "status " + std::to_string(status));
            EXPECT_EQ(std::string(e.what()),
                      "HTTP Error " + std::to_string(status) + ": " + e.reason());
        }
    }
    test::expect_error<HttpStatusError>(
        [&] { Client(trusting()).get(url("trusted", "/status/404")); },
        "HTTP Error 404: Not Found");
}

TEST_F(ClientTest, BodyLimit) {
    ClientSettings settings = trusting();
    settings.max_body = 1000;
    Client client(settings);
    for (const char* path : {"/big?n=1000", "/close?n=1000"})
        EXPECT_EQ(client.get(url("trusted", path)).body.size(), 1000u) << path;
    EXPECT_EQ(client.get(url("trusted", "/chunked?n=988")).body.size(), 1000u);
    for (const char* path : {"/big?n=1001", "/close?n=1001", "/chunked?n=989", "/big?n=50000000"})
        test::expect_error<ResponseTooLargeError>(
            [&] { client.get(url("trusted", path)); },
            "response body from " + where("trusted") + " exceeds 1000 bytes", path);
}

TEST_F(ClientTest, ReadTimeout) {
    ClientSettings settings = trusting();
    settings.read_timeout = Seconds(0.3);
    test::expect_error<TimeoutError>([&] { Client(settings).get(url("trusted", "/slow?s=5")); },
                                     "reading from " + where("trusted") + " timed out");
}

TEST_F(ClientTest, ConnectTimeout) {
    // A listener whose backlog is full drops further connection attempts.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), len), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), len);
        fillers.push_back(fd);
    }
    ClientSettings settings = trusting();
    settings.connect_timeout = Seconds(0.3);
    std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    test::expect_error<TimeoutError>([&] { Client(settings).get("https://" + where + "/"); },
                                     "connecting to " + where + " timed out");
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(ClientTest, ConnectionFailures) {
    // A port nobody listens on: bind one, then let it go.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    ::close(fd);
    std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    test::expect_error<ConnectionError>([&] { Client(trusting()).get("https://" + where + "/"); },
                                        "cannot connect to " + where + ": Connection refused");
    EXPECT_THROW(Client(trusting()).get("https://no-such-host.invalid/"), ConnectionError);
}

TEST_F(ClientTest, BrokenResponses) {
    Client client(trusting());
    test::expect_error<ConnectionError>(
        [&] { client.get(url("trusted", "/truncated")); },
        "connection closed by " + where("trusted") + " before the response was complete");
    test::expect_error<ConnectionError>([&] { client.get(url("trusted", "/garbage")); },
                                        "malformed HTTP response from " + where("trusted") +
                                            ": bad status line 'SSH-2.0-OpenSSH_9.2'");
}

TEST_F(ClientTest, HeadersCannotSplitTheRequest) {
    Client client(trusting());
    test::expect_error<core::ValueError>(
        [&] {
            client.get(url("trusted", "/hello"), {{"X-A", "1\r\nX-B: 2"}});
        },
        "invalid HTTP header value '1\\r\\nX-B: 2'");
    test::expect_error<core::ValueError>(
        [&] {
            client.get(url("trusted", "/hello"), {{"X A", "1"}});
        },
        "invalid HTTP header name 'X A'");
    test::expect_error<core::ValueError>([&] { client.get("file:///etc/passwd"); },
                                         "unsupported URL scheme: 'file'");
}

}  // namespace
}  // namespace zelvora::net
