#include <zelvora/ebics/ca_bundle.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/errors.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace zelvora::ebics::crypto {
namespace {

using test::expect_error;

Library present(std::string version) { return {true, std::move(version), {}}; }
Library missing(std::string error) { return {false, {}, std::move(error)}; }

TEST(ProviderChoice, Variants) {
    struct Case {
        const char* cryptolib;
        Library pycrypto, cryptography;
        Variant expected;
    };
    const Case cases[] = {
        {"", present("2.6.1"), present("1.6"), Variant::pycrypto},
        {"", present("2.6"), present("41.0.7"), Variant::pycrypto},
        {"", present("2.6.0"), present("1.6"), Variant::pycrypto},
        {"", present("3.4"), present("1.6"), Variant::pycrypto},
        {"", present("3"), present("1.6"), Variant::pycrypto},  // (3,) sorts above (2, 6)
        {"", present("2.5"), present("1.6"), Variant::cryptography},
        {"", present("1.9"), present("1.6"), Variant::cryptography},
        {"", missing("No module named 'Crypto'"), present("2.0"), Variant::cryptography},
        {"pycrypto", present("2.6.1"), missing("No module named 'cryptography'"),
         Variant::pycrypto},
        // A forced variant is the only one looked at.
        {"cryptography", present("x.y"), present("1.6.0"), Variant::cryptography},
    };
    for (const auto& c : cases) {
        auto chosen = choose_provider(c.cryptolib, c.pycrypto, c.cryptography);
        EXPECT_EQ(chosen.variant, c.expected) << c.cryptolib << " " << c.pycrypto.version;
        if (chosen.variant == Variant::cryptography) {
            EXPECT_EQ(chosen.backend, "openssl");
            EXPECT_EQ(chosen.version, c.cryptography.version);
        } else {
            EXPECT_EQ(chosen.backend, "");
            EXPECT_EQ(chosen.version, c.pycrypto.version);
        }
    }
}

TEST(ProviderChoice, Refusals) {
    struct Case {
        const char* cryptolib;
        Library pycrypto, cryptography;
        const char* message;
    };
    const Case cases[] = {
        {"PyCrypto", present("2.6"), present("1.6"), "unknown cryptolib 'PyCrypto'"},
        {"pycrypto", present("2.5"), present("1.6"), "PyCrypto>=2.6.1 required"},
        {"pycrypto", missing("No module named 'Crypto'"), present("1.6"),
         "No module named 'Crypto'"},
        {"cryptography", present("2.6"), present("1.5.3"), "cryptography>=1.6 required"},
        {"cryptography", present("2.6"), missing("No module named 'cryptography'"),
         "No module named 'cryptography'"},
        {"", present("2.5"), present("1.5"),
         "either cryptography>=1.6 or PyCrypto>=2.6.1 required"},
        {"", missing("No module named 'Crypto'"), missing("No module named 'cryptography'"),
         "either cryptography>=1.6 or PyCrypto>=2.6.1 required"},
    };
    for (const auto& c : cases)
        expect_error<ImportError>([&] { choose_provider(c.cryptolib, c.pycrypto, c.cryptography); },
                                  c.message, c.cryptolib);
}

TEST(ProviderChoice, MalformedVersionIsAValueErrorAndStopsTheChoice) {
    expect_error<core::ValueError>([] { choose_provider("", present("2.x"), present("1.6")); },
                                   "invalid literal for int() with base 10: 'x'");
}

TEST(ProviderChoice, ThisBuildsLibrariesAreUsable) {
    EXPECT_TRUE(pycrypto_library().available);
    EXPECT_TRUE(cryptography_library().available);
    EXPECT_EQ(choose_provider("", pycrypto_library(), cryptography_library()).variant,
              Variant::pycrypto);
}

TEST(ProviderChoice, CertificateWorkNeedsCryptography) {
    use_provider(Variant::pycrypto);
    expect_error<core::RuntimeError>([] { require_cryptography(); },
                                     "cryptography package not available");
    use_provider(Variant::cryptography);
    EXPECT_NO_THROW(require_cryptography());
    EXPECT_EQ(provider().backend, "openssl");
    use_provider(Variant::pycrypto);
}

TEST(DnMap, AliasesShareTheirLongNamesOid) {
    const std::pair<const char*, const char*> aliases[] = {
        {"CN", "commonName"}, {"O", "organizationName"},     {"OU", "organizationalUnitName"},
        {"C", "countryName"}, {"ST", "stateOrProvinceName"}, {"L", "localityName"},
    };
    for (auto [alias, name] : aliases) EXPECT_EQ(dn_oid(alias), dn_oid(name)) << alias;
    EXPECT_EQ(dn_oid("CN"), "2.5.4.3");
    EXPECT_EQ(dn_oid("emailAddress"), "1.2.840.113549.1.9.1");
    expect_error<core::KeyError>([] { dn_oid("cn"); }, "cn");
}

TEST(CaBundle, FirstReadableRegularFile) {
    auto file = (std::filesystem::temp_directory_path() / "zelvora-ca-bundle-test.pem").string();
    std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
    const std::string candidates[] = {"/nonexistent/ca.pem", "/etc", file};
    EXPECT_EQ(find_ca_bundle(candidates), file);
    std::filesystem::remove(file);
    EXPECT_EQ(find_ca_bundle(std::span(candidates, 2)), std::nullopt);
    // The system's bundle is there (ca-certificates), or the module would not load.
    EXPECT_NO_THROW(ca_bundle_path());
}

}  // namespace
}  // namespace zelvora::ebics::crypto
