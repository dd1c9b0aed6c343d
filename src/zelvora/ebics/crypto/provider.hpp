// The cryptography provider: one of two variants, "pycrypto" and
// "cryptography", both on OpenSSL, chosen once when the EBICS module loads.
// They differ only where callers see it (decryption failures, key-format
// errors, certificate work that only "cryptography" does).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvora::ebics::crypto {

enum class Variant { pycrypto, cryptography };

// What the choice needs to know of one variant's library.
struct Library {
    bool available = false;
    std::string version;        // dotted version text, when available
    std::string missing_error;  // the import error's text, when not available
};

struct Provider {
    Variant variant = Variant::pycrypto;
    std::string version;  // the library's version text
    std::string backend;  // "cryptography" only: the backend's name
};

// The two libraries of this build: both are OpenSSL, with its version text.
Library pycrypto_library();
Library cryptography_library();

// Chooses the variant from the package's cryptolib setting (empty for none):
// an unknown name, a forced variant that is missing or too old, or no usable
// variant at all is an ImportError with the host's texts; a version whose
// first two parts are no whole numbers is a ValueError.
Provider choose_provider(std::string_view cryptolib, const Library& pycrypto,
                         const Library& cryptography);

// Chooses with this build's libraries, logs the choice at DEBUG under
// "zelvora.ebics" and makes it the process's provider.
const Provider& select_provider(std::string_view cryptolib);

// The process's provider; the default choice (no preference) until
// select_provider or use_provider sets one.
const Provider& provider();
// Makes a variant the process's provider (C++ users and tests).
void use_provider(Variant variant);
bool cryptography_active();
// RuntimeError "cryptography package not available" under "pycrypto".
void require_cryptography();

// The certificate name attributes: long names (for example "commonName") and
// the aliases CN, O, OU, C, ST and L, each with its dotted OID.
struct NameAttribute {
    std::string_view name;
    std::string_view oid;
};
std::span<const NameAttribute> dn_map();
// The OID of a name; KeyError with the name's repr for an unknown one.
std::string_view dn_oid(std::string_view name);

}  // namespace zelvora::ebics::crypto
