#include <binding/accepts.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <binding/tls.hpp>
#include <zelvora/net/hostname.hpp>

namespace zelvora::python {

namespace {

std::vector<std::pair<std::string, std::string>> pairs(py::handle sequence) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto item : sequence) {
        auto pair = py::reinterpret_borrow<py::sequence>(item);
        out.emplace_back(py::str(pair[0]).cast<std::string>(),
                         py::str(pair[1]).cast<std::string>());
    }
    return out;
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
            .param("hostname")
            .param("max_wildcards", py::int_(1))
            .call([](Arguments& a) -> py::object {
                if (a[0].is_none() || !truth(a[0])) return py::bool_(false);
                return py::bool_(net::dnsname_match(a[0].cast<std::string>(),
                                                    a[1].cast<std::string>(), a[2].cast<int>()));
            });

    ssl.attr("match_hostname") =
        Declaration("zelvora", "match_hostname")
            .param("cert")
            .param("hostname")
            .call([](Arguments& a) -> py::object {
                net::match_hostname(peer_certificate(a[0]), a[1].cast<std::string>());
                return py::none();
            });
}

}  // namespace zelvora::python
