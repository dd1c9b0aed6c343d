#include <zelvora/net/hostname.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <string>

namespace zelvora::net {
namespace {

TEST(DnsNameMatch, Rules) {
    struct Case {
        const char* dn;
        const char* hostname;
        bool matches;
    };
    const Case cases[] = {
        {"*.b.c", "a.b.c", true},
        {"*.b.c", "A.B.C", true},
        {"*.b.c", "b.c", false},  // the wildcard needs a non-empty label
        {"*.b.c", ".b.c", false},
        {"*.b.c", "x.a.b.c", false},  // and covers one label only
        {"*.b.c", "a.b.cd", false},
        {"*.b.c", "a.b.c.", false},
        {"W.B.C", "w.b.c", true},
        {"w.b.c", "w.b.c.", false},  // no trailing-dot normalisation
        {"w*.b.c", "w.b.c", true},   // empty run
        {"w*.b.c", "web.b.c", true},
        {"W*.b.c", "WEB.B.C", true},
        {"w*.b.c", "xw.b.c", false},
        {"w*.b.c", "w.x.b.c", false},
        {"f*o.b.c", "fo.b.c", true},
        {"f*o.b.c", "foo.b.c", true},
        {"f*o.b.c", "fooxo.b.c", true},
        {"f*o.b.c", "f.o.b.c", false},
        {"f*o.b.c", "foob.b.c", false},
        {"*w.b.c", "aw.b.c", true},
        {"a.*.c", "a.*.c", true},  // a star outside the left-most label is literal
        {"a.*.c", "A.*.C", true},
        {"a.*.c", "a.b.c", false},
        {"xn--*.b.c", "xn--*.b.c", true},
        {"xn--*.b.c", "XN--*.B.C", true},
        {"xn--*.b.c", "xn--foo.b.c", false},
        {"x*.b.c", "xn--foo.b.c", false},  // no partial wildcard for an A-label host
        {"x*.b.c", "xy.b.c", true},
        {"*.b.c", "xn--foo.b.c", true},  // a whole-label wildcard still applies
        {"*", "localhost", true},
        {"*", "a.b", false},
        {"w*", "web", true},
        {"", "", false},
        {"", "a.b.c", false},
        {"a.b.c", "", false},
        {"*.", "a.", true},
        {"b\xc3\x89.c", "b\xc3\xa9.c", true},       // exact names compare lower-cased
        {"*.b\xc3\x89.c", "a.b\xc3\xa9.c", false},  // patterns fold ASCII letters only
    };
    for (const auto& c : cases)
        EXPECT_EQ(dnsname_match(c.dn, c.hostname), c.matches) << c.dn << " vs " << c.hostname;
}

TEST(DnsNameMatch, TooManyWildcards) {
    test::expect_error<CertificateError>([] { dnsname_match("**.b.c", "a.b.c"); },
                                         "too many wildcards in certificate DNS name: '**.b.c'");
    EXPECT_TRUE(dnsname_match("**.b.c", "ab.b.c", 2));
    EXPECT_TRUE(dnsname_match("a**b.b.c", "ab.b.c", 2));
    EXPECT_FALSE(dnsname_match("**.b.c", "a.x.c", 2));
    EXPECT_THROW(dnsname_match("a*b*c.d", "abc.d"), CertificateError);
    // Stars elsewhere are not counted.
    EXPECT_FALSE(dnsname_match("*.*.c", "a.b.c"));
}

PeerCertificate certificate(std::vector<std::pair<std::string, std::string>> alt_names,
                            std::vector<std::string> common_names) {
    PeerCertificate cert;
    cert.present = true;
    cert.subject_alt_name.assign(alt_names.begin(), alt_names.end());
    cert.subject.push_back({{"countryName", "DE"}});
    for (auto& cn : common_names) cert.subject.push_back({{"commonName", std::move(cn)}});
    return cert;
}

std::string refusal(const PeerCertificate& cert, const std::string& hostname) {
    try {
        match_hostname(cert, hostname);
    } catch (const CertificateError& e) {
        return e.what();
    }
    return "matched";
}

TEST(MatchHostname, AlternativeNamesBeforeCommonNames) {
    auto both = certificate({{"DNS", "a.b.c"}, {"DNS", "d.b.c"}}, {"e.b.c"});
    EXPECT_EQ(refusal(both, "d.b.c"), "matched");
    EXPECT_EQ(refusal(both, "e.b.c"), "hostname 'e.b.c' doesn't match either of 'a.b.c', 'd.b.c'");
    EXPECT_EQ(refusal(certificate({}, {"e.b.c"}), "e.b.c"), "matched");

    // Addresses and mail addresses are no DNS names: the common names decide.
    auto others = certificate({{"IP Address", "10.0.0.1"}, {"email", "a@b.c"}}, {"x.b.c", "e.b.c"});
    EXPECT_EQ(refusal(others, "e.b.c"), "matched");
    EXPECT_EQ(refusal(others, "10.0.0.1"),
              "hostname '10.0.0.1' doesn't match either of 'x.b.c', 'e.b.c'");

    EXPECT_EQ(refusal(certificate({{"DNS", "*.b.c"}}, {}), "b.c"),
              "hostname 'b.c' doesn't match '*.b.c'");
    EXPECT_EQ(refusal(certificate({}, {}), "b.c"),
              "no appropriate commonName or subjectAltName fields were found");
    EXPECT_EQ(refusal(certificate({{"IP Address", "10.0.0.1"}}, {}), "b.c"),
              "no appropriate commonName or subjectAltName fields were found");
    // A quote in a name shows as the host would show it.
    EXPECT_EQ(refusal(certificate({{"DNS", "it's.b.c"}}, {}), "a\nb"),
              "hostname 'a\\nb' doesn't match \"it's.b.c\"");
}

TEST(MatchHostname, WildcardErrorEndsTheSearch) {
    auto cert = certificate({{"DNS", "**.b.c"}, {"DNS", "a.b.c"}}, {});
    EXPECT_EQ(refusal(cert, "a.b.c"), "too many wildcards in certificate DNS name: '**.b.c'");
}

TEST(MatchHostname, MissingCertificateIsAValueErrorOnly) {
    try {
        match_hostname(PeerCertificate{}, "a.b.c");
        ADD_FAILURE();
    } catch (const CertificateError&) {
        ADD_FAILURE() << "not a certificate error";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "empty or no certificate");
    }
}

}  // namespace
}  // namespace zelvora::net
