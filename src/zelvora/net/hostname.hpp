// TLS host-name matching of a verified peer certificate (RFC 6125, 6.4.3).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/net/error.hpp>

namespace zelvora::net {

// One name a certificate presents. A certificate a caller decoded may hold a
// value that is no text (none, a number): it never matches, and messages
// quote it as the caller shows it.
struct PresentedName {
    PresentedName(std::string name) : text(std::move(name)) {}
    PresentedName(const char* name) : text(name) {}
    static PresentedName other(std::string shown) {
        PresentedName name{std::string()};
        name.text.reset();
        name.shown = std::move(shown);
        return name;
    }

    std::optional<std::string> text;
    std::string shown;  // for a value that is no text
};

// The parts of a decoded peer certificate that the check reads.
struct PeerCertificate {
    // False for an empty or absent certificate.
    bool present = false;
    // (entry type, value) pairs of "subjectAltName", in certificate order.
    std::vector<std::pair<std::string, PresentedName>> subject_alt_name;
    // Relative distinguished names of "subject", each (attribute name, value) pairs.
    std::vector<std::vector<std::pair<std::string, PresentedName>>> subject;
};

// True when the certificate name dn matches hostname; CertificateError when
// the left-most label of dn holds more than max_wildcards asterisks.
bool dnsname_match(std::string_view dn, std::string_view hostname, int max_wildcards = 1);

// Returns on a match; raises CertificateError otherwise, or ValueError
// "empty or no certificate" for an absent certificate.
void match_hostname(const PeerCertificate& cert, std::string_view hostname);

}  // namespace zelvora::net
