// The TLS host-name check, installed into the host's ssl module where it lacks one.
#pragma once

namespace zelvora::python {

// When ssl has no match_hostname: sets ssl._dnsname_match and
// ssl.match_hostname, backed by the core's matcher, and ssl.CertificateError
// when ssl has none (the functions raise whichever ssl then holds). Otherwise
// does nothing.
void install_tls_hostname_check();

}  // namespace zelvora::python
