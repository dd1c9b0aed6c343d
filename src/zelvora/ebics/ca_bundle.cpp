#include <zelvora/ebics/ca_bundle.hpp>

#include <openssl/x509.h>

#include <filesystem>
#include <fstream>

#include <zelvora/ebics/errors.hpp>

namespace zelvora::ebics {

std::span<const std::string> ca_bundle_candidates() {
    // OpenSSL's compiled-in default first (on Debian a link to the bundle).
    static const std::string candidates[] = {
        X509_get_default_cert_file(),
        "/etc/ssl/certs/ca-certificates.crt",
    };
    return candidates;
}

std::optional<std::string> find_ca_bundle(std::span<const std::string> candidates) {
    for (const auto& path : candidates) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        if (std::ifstream(path).good()) return path;
    }
    return std::nullopt;
}

std::string ca_bundle_path() {
    auto path = find_ca_bundle(ca_bundle_candidates());
    if (!path) throw ImportError("no CA certificate bundle found");
    return *path;
}

}  // namespace zelvora::ebics
