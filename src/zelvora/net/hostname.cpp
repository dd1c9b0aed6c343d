#include <zelvora/net/hostname.hpp>

#include <algorithm>

#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>

#include <utf8proc.h>

namespace zelvora::net {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// A partial wildcard label: each "*" stands for any run of characters (the
// label holds no dot), ASCII letters match in either case.
bool glob_match(std::string_view pattern, std::string_view label) {
    std::size_t p = 0, s = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (s < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(label[s])) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string_view before_dot(std::string_view s) { return s.substr(0, s.find('.')); }

bool matches(const PresentedName& name, std::string_view hostname) {
    return name.text && dnsname_match(*name.text, hostname);
}

std::string quoted(const PresentedName& name) {
    return name.text ? core::repr(*name.text) : name.shown;
}

}  // namespace

bool dnsname_match(std::string_view dn, std::string_view hostname, int max_wildcards) {
    if (dn.empty()) return false;
    std::string_view leftmost = before_dot(dn);
    auto wildcards = std::count(leftmost.begin(), leftmost.end(), '*');
    if (wildcards > max_wildcards)
        throw CertificateError("too many wildcards in certificate DNS name: " + core::repr(dn));
    if (wildcards == 0) return core::lower(dn) == core::lower(hostname);

    // The wildcard covers the host's left-most label only; the labels after
    // it must be the certificate's own.
    std::string_view host_first = before_dot(hostname);
    bool dn_has_rest = leftmost.size() < dn.size();
    bool host_has_rest = host_first.size() < hostname.size();
    if (dn_has_rest != host_has_rest) return false;
    if (dn_has_rest &&
        !ascii_iequal(dn.substr(leftmost.size() + 1), hostname.substr(host_first.size() + 1)))
        return false;

    if (leftmost == "*") return !host_first.empty();
    // No partial wildcards in internationalised labels (RFC 6125, 6.4.3).
    if (leftmost.starts_with("xn--") || hostname.starts_with("xn--"))
        return ascii_iequal(leftmost, host_first);
    return glob_match(leftmost, host_first);
}

void match_hostname(const PeerCertificate& cert, std::string_view hostname) {
    if (!cert.present) throw core::ValueError("empty or no certificate");
    std::vector<const PresentedName*> tried;
    for (const auto& [type, value] : cert.subject_alt_name) {
        if (type != "DNS") continue;
        if (matches(value, hostname)) return;
        tried.push_back(&value);
    }
    // Common names count only for a certificate without any DNS name.
    if (tried.empty()) {
        for (const auto& rdn : cert.subject) {
            for (const auto& [key, value] : rdn) {
                if (key != "commonName") continue;
                if (matches(value, hostname)) return;
                tried.push_back(&value);
            }
        }
    }
    if (tried.empty())
        throw CertificateError("no appropriate commonName or subjectAltName fields were found");
    if (tried.size() == 1)
        throw CertificateError("hostname " + core::repr(hostname) + " doesn't match " +
                               quoted(*tried.front()));
    std::string names;
    for (auto name : tried) {
        if (!names.empty()) names += ", ";
        names += quoted(*name);
    }
    throw CertificateError("hostname " + core::repr(hostname) + " doesn't match either of " +
                           names);
}

}  // namespace zelvora::net
