#include <zelvora/ebics/transport/urlopen.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <zelvora/core/repr.hpp>
#include <zelvora/ebics/ca_bundle.hpp>

namespace zelvora::ebics::transport {

namespace {

// What the host's TLS layer reports of a failed handshake: the library's
// message after its last colon, untrimmed.
std::string after_last_colon(const std::string& text) {
    auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// Nothing of a request goes out in the clear; the time-out is the host's
// socket time-out, for connecting and for every read.
net::ClientSettings settings_for(std::string_view url, std::optional<double> timeout) {
    if (!url.starts_with("https://"))
        throw core::ValueError("URL must begin with 'https://': " + core::repr(url));
    if (timeout && !(*timeout >= 0 && std::isfinite(*timeout)))
        throw core::ValueError("Timeout value out of range");
    if (timeout && *timeout == 0)
        throw UrlError("[Errno " + std::to_string(EINPROGRESS) + "] " + std::strerror(EINPROGRESS),
                       EINPROGRESS);
    net::ClientSettings settings;
    settings.connect_timeout = settings.read_timeout =
        timeout ? std::optional<net::Seconds>(*timeout) : std::nullopt;
    return settings;
}

net::Response send(const net::ClientSettings& settings, std::string_view url,
                   std::optional<std::string_view> data) {
    static const net::Headers headers = {{"Content-Type", "text/xml"}};
    try {
        return net::Client(settings).request(data ? "POST" : "GET", url, data, headers);
    } catch (const net::TimeoutError& e) {
        throw TimeoutError(e.what());
    }
}

}  // namespace

net::Response VerifiedOpener::open(std::string_view url, std::optional<std::string_view> data,
                                   std::optional<double> timeout) const {
    net::ClientSettings settings = settings_for(url, timeout);
    settings.ca_file = ca_certs_;
    try {
        return send(settings, url, data);
    } catch (const net::CertificateError& e) {
        if (e.library_message().empty()) throw CertificateError(e.what());
        throw CertificateError(after_last_colon(e.library_message()), e.library_message());
    } catch (const net::TlsError& e) {
        // The TLS layer's protocol errors, a failed chain verification among
        // them, reach the caller as certificate errors.
        throw CertificateError(after_last_colon(e.library_message()), e.library_message());
    }
}

const VerifiedOpener& verified_url_opener() {
    static const VerifiedOpener opener(find_ca_bundle(ca_bundle_candidates()).value_or(""));
    return opener;
}

net::Response urlopen(std::string_view url, std::optional<std::string_view> data, bool verified,
                      std::optional<double> timeout) {
    try {
        if (verified) return verified_url_opener().open(url, data, timeout);
        net::ClientSettings settings = settings_for(url, timeout);
        settings.verify = false;
        return send(settings, url, data);
    } catch (const UrlError&) {
        throw;
    } catch (const net::HttpStatusError& e) {
        throw HttpError(e);
    } catch (const net::ConnectionError& e) {
        throw UrlError(std::string(e.message()));
    }
}

}  // namespace zelvora::ebics::transport
