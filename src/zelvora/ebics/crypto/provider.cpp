#include <zelvora/ebics/crypto/provider.hpp>

#include <openssl/crypto.h>

#include <mutex>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/ebics/errors.hpp>

namespace zelvora::ebics::crypto {

namespace {

// The first two dotted parts as whole numbers, read as int() reads them.
std::vector<std::int64_t> version_parts(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (parts.size() < 2) {
        auto dot = version.find('.', start);
        parts.push_back(core::parse_int64(version.substr(start, dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Compares as tuples do: (3,) is above (2, 6), (2,) below it.
bool at_least(std::string_view version, std::int64_t major, std::int64_t minor) {
    auto parts = version_parts(version);
    if (parts[0] != major) return parts[0] > major;
    return parts.size() > 1 && parts[1] >= minor;
}

constexpr std::string_view either_required = "either cryptography>=1.6 or PyCrypto>=2.6.1 required";
constexpr std::string_view pycrypto_required = "PyCrypto>=2.6.1 required";
constexpr std::string_view cryptography_required = "cryptography>=1.6 required";

// Why a variant cannot be used, or nothing.
std::optional<std::string> refusal(const Library& library, std::int64_t major, std::int64_t minor,
                                   std::string_view too_old) {
    if (!library.available) return library.missing_error;
    if (!at_least(library.version, major, minor)) return std::string(too_old);
    return std::nullopt;
}

std::mutex provider_mutex;
std::optional<Provider> active;

// The table of name attribute types: long names with their OIDs, and the
// aliases the key code accepts as well.
constexpr NameAttribute name_attributes[] = {
    {"commonName", "2.5.4.3"},
    {"countryName", "2.5.4.6"},
    {"localityName", "2.5.4.7"},
    {"stateOrProvinceName", "2.5.4.8"},
    {"streetAddress", "2.5.4.9"},
    {"organizationName", "2.5.4.10"},
    {"organizationalUnitName", "2.5.4.11"},
    {"serialNumber", "2.5.4.5"},
    {"surname", "2.5.4.4"},
    {"givenName", "2.5.4.42"},
    {"title", "2.5.4.12"},
    {"generationQualifier", "2.5.4.44"},
    {"x500UniqueIdentifier", "2.5.4.45"},
    {"dnQualifier", "2.5.4.46"},
    {"pseudonym", "2.5.4.65"},
    {"userId", "0.9.2342.19200300.100.1.1"},
    {"domainComponent", "0.9.2342.19200300.100.1.25"},
    {"emailAddress", "1.2.840.113549.1.9.1"},
    {"jurisdictionCountryName", "1.3.6.1.4.1.311.60.2.1.3"},
    {"jurisdictionLocalityName", "1.3.6.1.4.1.311.60.2.1.1"},
    {"jurisdictionStateOrProvinceName", "1.3.6.1.4.1.311.60.2.1.2"},
    {"businessCategory", "2.5.4.15"},
    {"postalAddress", "2.5.4.16"},
    {"postalCode", "2.5.4.17"},
    {"CN", "2.5.4.3"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"C", "2.5.4.6"},
    {"ST", "2.5.4.8"},
    {"L", "2.5.4.7"},
};

Library openssl_library() { return {true, OpenSSL_version(OPENSSL_VERSION_STRING), {}}; }

}  // namespace

Library pycrypto_library() { return openssl_library(); }
Library cryptography_library() { return openssl_library(); }

Provider choose_provider(std::string_view cryptolib, const Library& pycrypto,
                         const Library& cryptography) {
    if (!cryptolib.empty() && cryptolib != "pycrypto" && cryptolib != "cryptography")
        throw ImportError("unknown cryptolib '" + std::string(cryptolib) + "'");
    if (cryptolib != "cryptography") {
        auto refused = refusal(pycrypto, 2, 6, pycrypto_required);
        if (!refused) return {Variant::pycrypto, pycrypto.version, {}};
        if (cryptolib == "pycrypto") throw ImportError(*refused);
    }
    auto refused = refusal(cryptography, 1, 6, cryptography_required);
    if (!refused) return {Variant::cryptography, cryptography.version, "openssl"};
    if (cryptolib == "cryptography") throw ImportError(*refused);
    throw ImportError(std::string(either_required));
}

const Provider& select_provider(std::string_view cryptolib) {
    auto chosen = choose_provider(cryptolib, pycrypto_library(), cryptography_library());
    static const core::Logger logger("zelvora.ebics");
    if (chosen.variant == Variant::cryptography)
        logger.debug("using crypto package cryptography %s (%s)", chosen.version, chosen.backend);
    else
        logger.debug("using crypto package PyCrypto %s", chosen.version);
    std::lock_guard lock(provider_mutex);
    active = std::move(chosen);
    return *active;
}

const Provider& provider() {
    std::lock_guard lock(provider_mutex);
    if (!active) active = choose_provider({}, pycrypto_library(), cryptography_library());
    return *active;
}

void use_provider(Variant variant) {
    auto library = variant == Variant::pycrypto ? pycrypto_library() : cryptography_library();
    std::lock_guard lock(provider_mutex);
    active = Provider{variant, library.version,
                      variant == Variant::cryptography ? "openssl" : std::string()};
}

bool cryptography_active() { return provider().variant == Variant::cryptography; }

void require_cryptography() {
    if (!cryptography_active()) throw core::RuntimeError("cryptography package not available");
}

std::span<const NameAttribute> dn_map() { return name_attributes; }

std::string_view dn_oid(std::string_view name) {
    for (const auto& entry : name_attributes)
        if (entry.name == name) return entry.oid;
    throw core::KeyError(std::string(name));
}

}  // namespace zelvora::ebics::crypto
