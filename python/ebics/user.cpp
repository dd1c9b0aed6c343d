// EbicsUser: the subscriber's ids, manual approval, keys, certificates and
// the INI and HIA letters.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/publication.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace bank_user = zelvora::ebics::bank_user;

namespace {

struct UserRef {
    std::shared_ptr<bank_user::EbicsUser> user;
    py::object keyring;
};

// Text as the Latin-1 bytes of its characters; bytes unchanged.
core::Bytes latin1(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return bytes(value.attr("encode")("latin-1"));
    return bytes(value);
}

std::optional<std::string_view> view(const std::optional<core::Bytes>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

// Certificates as bytes: text is UTF-8, which leaves PEM unchanged and DER
// carried in text to the certificate reader's own Latin-1 rule.
core::Bytes certificate_data(py::handle value) {
    if (PyUnicode_Check(value.ptr()) && text_view(value).find("-----BEGIN ") != std::string::npos)
        return text(value);
    return latin1(value);
}

}  // namespace

std::shared_ptr<bank_user::EbicsUser> user_of(py::handle obj) {
    const UserRef* ref = value_if<UserRef>(obj);
    return ref ? ref->user : nullptr;
}

void bind_user(py::module_& module) {
    using namespace types;
    if (publish_if_bound<UserRef>()) return;
    Class<UserRef> cls(module_name, "EbicsUser", "EBICS user representation");
    cls.init("Initializes the EBICS user instance.\n\n"
             ":param keyring: An :class:`EbicsKeyRing` instance.\n"
             ":param partnerid: The assigned PartnerID (Kunden-ID).\n"
             ":param userid: The assigned UserID (Teilnehmer-ID).\n"
             ":param systemid: The assigned SystemID (usually unused).")
        .param("keyring", Spec{module.attr("EbicsKeyRing")})
        .param("partnerid", Spec{str()})
        .param("userid", Spec{str()})
        .param("systemid", py::none(), Spec{str()})
        .call([](Self<UserRef> self, py::object keyring, std::string_view partnerid,
                 std::string_view userid, std::optional<std::string_view> systemid) {
            // The ring is waited for without the GIL, as in every call below
            // that reads or stores the user's keys.
            auto user = without_gil([ring = keyring_of(keyring), partnerid, userid, systemid] {
                return std::make_shared<bank_user::EbicsUser>(ring, partnerid, userid, systemid);
            });
            self.emplace(UserRef{std::move(user), keyring});
        });
    cls.property(
        "keyring", [](const UserRef& u) { return u.keyring; },
        "The :class:`EbicsKeyRing` instance (read-only).");
    cls.property(
        "partnerid", [](const UserRef& u) { return u.user->partnerid(); },
        "The PartnerID of the EBICS account (read-only).");
    cls.property(
        "userid", [](const UserRef& u) { return u.user->userid(); },
        "The UserID of the EBICS account (read-only).");
    cls.property(
        "systemid", [](const UserRef& u) { return to_str_or_none(u.user->systemid()); },
        "The SystemID of the EBICS account (read-only).");
    cls.property(
           "manual_approval", [](const UserRef& u) { return u.user->manual_approval(); },
           "If uploaded orders are approved manually via accompanying\n"
           "document, this property must be set to ``True``.")
        .setter()
        .param("value")
        .call([](UserRef& u, bool value) { u.user->set_manual_approval(value); });
    cls.property("_keys", [](const UserRef& u) { return keyset_object(*u.user->keys()); });
    cls.method("__str__").call([](const UserRef& u) { return u.user->str(); });

    cls.method("create_keys",
               "Generates all required keys for a new EBICS user.\n"
               "The key ring will be automatically updated and saved.\n\n"
               ":param keyversion: The key version of the electronic signature.\n"
               "    Supported versions are *A005* (based on RSASSA-PKCS1-v1_5)\n"
               "    and *A006* (based on RSASSA-PSS).\n"
               ":param bitlength: The bit length of the generated keys. The\n"
               "    value must be between 1536 and 4096 (default is 2048).")
        .param("keyversion", py::str("A006"), Spec{py::str("A005"), py::str("A006")})
        .param("bitlength", py::int_(2048), Spec{integer()})
        .call([](UserRef& u, std::string_view keyversion, int bitlength) {
            without_gil([user = u.user, keyversion, bitlength] {
                user->create_keys(keyversion, bitlength);
            });
        });
    cls.method("import_keys",
               "Imports private user keys from a set of keyword arguments.\n"
               "The key ring is automatically updated and saved.\n\n"
               ":param passphrase: The passphrase if the keys are encrypted.\n"
               "    At time only DES or 3TDES encrypted keys are supported.\n"
               ":param **keys: Additional keyword arguments, collected in\n"
               "    *keys*, represent the different private keys to import.\n"
               "    The keyword name stands for the key version and its value\n"
               "    for the byte string of the corresponding key. The keys\n"
               "    can be either in format DER or PEM (PKCS#1 or PKCS#8).\n"
               "    At time the following keywords are supported:\n\n"
               "    - A006: The signature key, based on RSASSA-PSS\n"
               "    - A005: The signature key, based on RSASSA-PKCS1-v1_5\n"
               "    - X002: The authentication key\n"
               "    - E002: The encryption key")
        .param("passphrase", py::none(), Spec{str()})
        .var_keyword("keys", Spec{bytes(), str()})
        .call([](UserRef& u, py::object passphrase, py::dict keys) {
            std::vector<std::pair<core::Text, core::Bytes>> items;
            for (auto [name, value] : keys) items.emplace_back(text(name), latin1(value));
            std::optional<core::Bytes> pass;
            if (!passphrase.is_none()) pass = latin1(passphrase);
            without_gil([user = u.user, &items, &pass] { user->import_keys(items, view(pass)); });
        });
    cls.method("export_keys",
               "Exports the user keys in encrypted PEM format.\n\n"
               ":param passphrase: The passphrase by which all keys are\n"
               "    encrypted. The encryption algorithm depends on the used\n"
               "    cryptography library.\n"
               ":param pkcs: The PKCS version. An integer of either 1 or 8.\n"
               ":returns: A dictionary with pairs of key version and PEM\n"
               "    encoded private key.")
        .param("passphrase", Spec{str()})
        .param("pkcs", py::int_(8), Spec{py::int_(1), py::int_(8)})
        .call([](const UserRef& u, py::object passphrase, int pkcs) {
            py::dict out;
            for (const auto& [version, pem] : u.user->export_keys(latin1(passphrase), pkcs))
                out[to_str(version)] = to_str(pem);
            return out;
        });

    cls.method("create_certificates",
               "Gives every key a new self-signed certificate and stores the\n"
               "keys in the key ring. Only for EBICS accounts whose key\n"
               "management is based on certificates (French banks, for instance).\n\n"
               ":param validity_period: The validity period in years.\n"
               ":param **x509_dn: Keyword arguments, collected in *x509_dn*,\n"
               "    are used as Distinguished Names to create the self-signed\n"
               "    certificates. Possible keyword arguments are:\n\n"
               "    - commonName [CN]\n"
               "    - organizationName [O]\n"
               "    - organizationalUnitName [OU]\n"
               "    - countryName [C]\n"
               "    - stateOrProvinceName [ST]\n"
               "    - localityName [L]\n"
               "    - emailAddress")
        .param("validity_period", py::int_(5), Spec{integer()})
        .var_keyword("x509_dn", Spec{str()})
        .call([](UserRef& u, long validity_period, py::dict names) {
            zelvora::ebics::keys::DistinguishedNames dn;
            for (auto [name, value] : names) dn.emplace_back(text(name), text(value));
            without_gil([user = u.user, &dn, validity_period] {
                user->create_certificates(dn, validity_period);
            });
        });
    cls.method("import_certificates",
               "Imports certificates from a set of keyword arguments. It must\n"
               "be noted that existing certificates are replaced.\n\n"
               ":param **certs: Keyword arguments, collected in *certs*,\n"
               "    represent the certificates to import. The keyword name\n"
               "    stands for the appropriate key type or key version and\n"
               "    its value for the certificate or certificate chain (list\n"
               "    of certificates, the key's own certificate first), in\n"
               "    format DER or PEM.")
        .var_keyword("certs", Spec{bytes(), str()}.containers({list(), tuple()}, Spec{bytes(), str()}))
        .call([](UserRef& u, py::dict certs) {
            std::vector<std::pair<core::Text, std::vector<core::Bytes>>> items;
            for (auto [name, value] : certs) {
                std::vector<core::Bytes> chain;
                if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
                    for (auto item : value) chain.push_back(certificate_data(item));
                } else {
                    chain.push_back(certificate_data(value));
                }
                items.emplace_back(text(name), std::move(chain));
            }
            without_gil([user = u.user, &items] { user->import_certificates(items); });
        });
    cls.method("export_certificates",
               "Exports the user certificates in PEM format.\n\n"
               ":returns: A dictionary with pairs of key version and a list\n"
               "    of PEM encoded certificates.")
        .call([](const UserRef& u) {
            py::dict out;
            for (const auto& [version, pems] : u.user->export_certificates()) {
                py::list chain;
                for (const auto& pem : pems) chain.append(to_str(pem));
                out[to_str(version)] = chain;
            }
            return out;
        });
    cls.method("create_ini_letter",
               "Creates the INI and HIA letters as one PDF document.\n\n"
               ":param bankname: The name of the bank, printed as the recipient.\n"
               ":param path: The destination path of the PDF file. If *path*\n"
               "    is not given, the PDF is returned.\n"
               ":param lang: ISO 639-1 language code of the letters (fr, en\n"
               "    or de). Defaults to the language of the system locale.\n"
               ":returns: The PDF data as bytes if *path* is not given.")
        .param("bankname", Spec{str()})
        .param("path", py::none(), Spec{str()})
        .param("lang", py::none(), Spec{str()})
        .call([](const UserRef& u, std::string_view bankname, std::optional<Path> path,
                 std::optional<std::string> lang) -> py::object {
            auto pdf = u.user->create_ini_letter(bankname, path, lang);
            if (!pdf) return py::none();
            return to_bytes(*pdf);
        });
    publish(cls.type());
}

}  // namespace zelvora::python::ebics
