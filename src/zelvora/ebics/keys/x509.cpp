#include <zelvora/ebics/keys/x509.hpp>

#include <cstdio>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/crypto/digest.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/crypto/x509.hpp>

namespace zelvora::ebics::keys {

namespace {

constexpr std::string_view pem_marker = "-----BEGIN ";

crypto::CertificateFields read_fields(const core::Bytes& der) {
    auto fields = crypto::certificate_from_der(der);
    // The "pycrypto" reader compares the two signature algorithm
    // identifiers; the "cryptography" reader does not.
    if (!crypto::cryptography_active() && !crypto::certificate_algorithms_match(der))
        throw core::ValueError("algorithm identifiers do not match");
    return fields;
}

}  // namespace

X509 X509::from_data(std::string_view data) {
    if (data.find(pem_marker) != std::string_view::npos)
        return X509(crypto::certificate_pem_to_der(data));
    return X509(core::Bytes(data));
}

X509::X509(core::Bytes der) : der_(std::move(der)), public_key_(nullptr, false) {
    auto fields = read_fields(der_);
    version_ = fields.version;
    serial_ = std::move(fields.serial);
    not_before_ = fields.not_before;
    not_after_ = fields.not_after;
    public_key_ = std::move(fields.public_key);
    fingerprint_ = core::hexlify(crypto::sha256(der_));
}

core::Text X509::pem() const { return crypto::certificate_der_to_pem(der_); }

core::Text format_datetime(const core::DateTime& v) {
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", v.date.year, v.date.month,
                  v.date.day, v.hour, v.minute, v.second);
    return out;
}

core::Text X509::str() const {
    const core::Text rule(16, '=');
    return rule + "\nCertificate (v" + std::to_string(version_) + ")\n" + rule + "\n\n" +
           "Not before: " + format_datetime(not_before_) + "\n" +
           "Not after:  " + format_datetime(not_after_) + "\n\n" + "Fingerprint (SHA-256):\n" +
           core::block_format(fingerprint_, 2, " ", 48, "0") + "\n";
}

core::Bytes X509::export_as(std::string_view format, bool* is_text) const {
    core::Text upper = core::upper(format);
    if (upper == "PEM") {
        if (is_text) *is_text = true;
        return pem();
    }
    if (upper == "DER") {
        if (is_text) *is_text = false;
        return der_;
    }
    throw core::ValueError("invalid format '" + upper + "'");
}

std::vector<std::pair<core::Text, core::Text>> X509::distinguished_names() const {
    crypto::require_cryptography();
    std::vector<std::pair<core::Text, core::Text>> out;
    for (auto& [name, value] : crypto::certificate_subject(der_)) {
        bool replaced = false;
        for (auto& entry : out)
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        if (!replaced) out.emplace_back(name, value);
    }
    return out;
}

std::vector<core::Text> certificate_blocks(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<core::Text> out;
    std::size_t pos = 0;
    while ((pos = pem.find(begin, pos)) != std::string_view::npos) {
        std::size_t body = pos + begin.size();
        std::size_t stop = pem.find(end, body);
        if (stop == std::string_view::npos) break;
        std::string_view inner = pem.substr(body, stop - body);
        std::size_t first = 0, last = inner.size();
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                         c == '\v' || c == '\f'; };
        while (first < last && space(inner[first])) ++first;
        while (last > first && space(inner[last - 1])) --last;
        out.push_back(core::Text(begin) + "\n" + core::Text(inner.substr(first, last - first)) +
                      "\n" + core::Text(end));
        pos = stop + end.size();
    }
    return out;
}

}  // namespace zelvora::ebics::keys
