#include <algorithm>
#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <binding/tls.hpp>
#include <climits>
#include <zelvora/net/hostname.hpp>

namespace zelvora::python {

namespace {

// Names are text: a value of another kind never matches, and an entry type
// or attribute name of another kind is none the check looks for.
std::vector<std::pair<std::string, net::PresentedName>> pairs(py::handle sequence) {
    std::vector<std::pair<std::string, net::PresentedName>> out;
    for (auto item : sequence) {
        auto pair = py::reinterpret_borrow<py::sequence>(item);
        py::object key = pair[0], value = pair[1];
        out.emplace_back(PyUnicode_Check(key.ptr()) ? text(key) : std::string(),
                         PyUnicode_Check(value.ptr())
                             ? net::PresentedName(text(value))
                             : net::PresentedName::other(text(py::repr(value))));
    }
    return out;
}

// max_wildcards as the host compares it: any integer, however large.
int wildcard_limit(py::handle limit) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return overflow > 0 ? INT_MAX : INT_MIN;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

net::PeerCertificate peer_certificate(py::handle cert) {
    net::PeerCertificate peer;
    peer.present = !cert.is_none() && truth(cert);
    if (!peer.present) return peer;
    py::object get = cert.attr("get");
    peer.subject_alt_name = pairs(get("subjectAltName", py::tuple()));
    for (auto rdn : get("subject", py::tuple())) peer.subject.push_back(pairs(rdn));
    return peer;
}

}  // namespace

void install_tls_hostname_check() {
    py::module_ ssl = py::module_::import("ssl");
    if (py::hasattr(ssl, "match_hostname")) return;

    // A host that keeps its own error class (ssl.SSLCertVerificationError
    // derives from it) keeps it: other code catches that very class.
    py::object error;
    if (py::hasattr(ssl, "CertificateError")) {
        error = ssl.attr("CertificateError");
    } else {
        error = py::reinterpret_steal<py::object>(
            PyErr_NewException("zelvora.CertificateError", PyExc_ValueError, nullptr));
        if (!error) throw py::error_already_set();
        ssl.attr("CertificateError") = error;
    }
    register_error<net::CertificateError>(error);

    ssl.attr("_dnsname_match") =
        Declaration("zelvora", "_dnsname_match")
            .param("dn")
            .param("hostname", Spec{types::str()})
            .param("max_wildcards", py::int_(1), Spec{types::integer()})
            .call([](Arguments& a) -> py::object {
                // The host tests the name's truth first: an empty or absent
                // name never matches, and a failing __len__ is the caller's.
                if (a[0].is_none() || !truth(a[0])) return py::bool_(false);
                std::string_view hostname = text_view(a[1]);
                int limit = wildcard_limit(a[2]);
                if (!PyUnicode_Check(a[0].ptr())) return py::bool_(false);
                return py::bool_(net::dnsname_match(text_view(a[0]), hostname, limit));
            });

    ssl.attr("match_hostname") = Declaration("zelvora", "match_hostname")
                                     .param("cert")
                                     .param("hostname", Spec{types::str()})
                                     .call([](Arguments& a) -> py::object {
                                         std::string_view hostname = text_view(a[1]);
                                         net::match_hostname(peer_certificate(a[0]), hostname);
                                         return py::none();
                                     });
}

}  // namespace zelvora::python
