#include <zelvora/ebics/transport/urlopen.hpp>

#include <gtest/gtest.h>

#include "../net/test_peer.hpp"
#include "expect_error.hpp"

#include <cmath>

namespace zelvora::ebics::transport {
namespace {

class TransportTest : public test::PeerTest {
  protected:
    // The opener of the process with the test certificate as its CA file.
    static VerifiedOpener opener(const std::string& trusted = "trusted") {
        return VerifiedOpener(certs().cert(trusted));
    }
};

TEST_F(TransportTest, PostsXmlAndGetsWithoutData) {
    std::string expected_host = "\"host\": \"localhost:" + std::to_string(server().port("trusted"));
    net::Response posted = opener().open(url("trusted", "/echo"), "<ebicsRequest/>", 10);
    EXPECT_EQ(posted.body, "{\"body\": \"<ebicsRequest/>\", \"content_type\": \"text/xml\", " +
                               expected_host + "\", \"method\": \"POST\", \"path\": \"/echo\"}");
    net::Response got = opener().open(url("trusted", "/echo"), std::nullopt, std::nullopt);
    EXPECT_EQ(got.body, "{\"body\": \"\", \"content_type\": \"text/xml\", " + expected_host +
                            "\", \"method\": \"GET\", \"path\": \"/echo\"}");
    // Unverified, the same request.
    EXPECT_EQ(urlopen(url("untrusted", "/echo"), "<ebicsRequest/>", false, 10).body.size(),
              posted.body.size());
}

TEST_F(TransportTest, VerificationFailures) {
    struct Case {
        const char* listener;
        const char* trusted;  // the CA file of the opener
        const char* message;
    };
    const Case cases[] = {
        // The TLS library's text after its last colon.
        {"untrusted", "trusted", "certificate verify failed"},
        {"expired", "expired", "certificate verify failed"},
        {"tls10", "trusted", "tlsv1 alert protocol version"},
        // The matcher's own message.
        {"other-host", "other-host", "hostname 'localhost' doesn't match 'other.example'"},
    };
    for (const auto& c : cases) {
        test::expect_error<net::CertificateError>(
            [&] { opener(c.trusted).open(url(c.listener, "/hello"), "<x/>", 10); }, c.message,
            c.listener);
        // Unverified, nothing of the peer is tested; an old protocol still
        // fails, as a URL error.
        if (std::string(c.listener) == "tls10")
            EXPECT_THROW(urlopen(url(c.listener, "/hello"), "<x/>", false, 10), UrlError);
        else
            EXPECT_EQ(urlopen(url(c.listener, "/hello"), "<x/>", false, 10).body, "hello, world\n");
    }
}

TEST_F(TransportTest, TheProcessOpenerUsesTheSystemBundle) {
    EXPECT_FALSE(verified_url_opener().ca_certs().empty());
    EXPECT_EQ(&verified_url_opener(), &verified_url_opener());
    // The test certificate is in no system store: verified means verified.
    test::expect_error<net::CertificateError>(
        [&] { urlopen(url("trusted", "/hello"), "<x/>", true, 10); }, "certificate verify failed");
    test::expect_error<net::CertificateError>(
        [&] { VerifiedOpener("").open(url("trusted", "/hello"), "<x/>", 10); },
        "certificate verify failed");
}

TEST_F(TransportTest, OnlyHttpsAddresses) {
    std::string plain = url("plain", "/hello");
    for (const std::string& address : {plain, std::string("HTTPS://localhost/"),
                                       std::string("ftp://localhost/"), std::string("localhost")})
        for (bool verified : {true, false})
            test::expect_error<core::ValueError>(
                [&] { urlopen(address, "<x/>", verified, 10); },
                "URL must begin with 'https://': '" + address + "'", address);
}

TEST_F(TransportTest, TimeoutsAndStatuses) {
    for (bool verified : {true, false}) {
        auto call = [&](const std::string& path, std::optional<double> timeout) {
            if (verified) return opener().open(url("trusted", path), "<x/>", timeout);
            return urlopen(url("trusted", path), "<x/>", false, timeout);
        };
        EXPECT_THROW(call("/slow?s=5", 0.3), net::TimeoutError);
        EXPECT_EQ(call("/slow?s=0.5", std::nullopt).body, "late");  // no time-out at all
        try {
            call("/status/500", 10);
            ADD_FAILURE() << "no status error";
        } catch (const net::HttpStatusError& e) {
            EXPECT_EQ(e.status(), 500);
        }
        for (double bad : {-1.0, std::nan("")})
            test::expect_error<core::ValueError>([&] { call("/hello", bad); },
                                                 "Timeout value out of range");
        // A socket that does not wait cannot connect: nothing is sent.
        test::expect_error<UrlError>([&] { call("/hello", 0.0); },
                                     "[Errno 115] Operation now in progress");
    }
}

}  // namespace
}  // namespace zelvora::ebics::transport
