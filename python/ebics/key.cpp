// EbicsKey: the RSA key of one EBICS key version. Its value mappings and
// certificate tuple are made once, so the properties hand out the same
// objects on every call.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <binding/errors.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/provider.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace keys = zelvora::ebics::keys;
namespace crypto = zelvora::ebics::crypto;

namespace {

struct KeyRef {
    std::shared_ptr<keys::EbicsKey> key;
    py::object exp, mod, hash, chain;
};

py::dict mapping(const keys::ValueMapping& value) {
    py::dict out;
    out["hex"] = to_str(value.hex);
    out["base64"] = to_str(value.base64);
    return out;
}

KeyRef make_ref(std::shared_ptr<keys::EbicsKey> key) {
    py::list chain;
    for (const auto& cert : key->cert_chain()) chain.append(x509_object(cert));
    KeyRef ref{key, mapping(key->exp()), mapping(key->mod()), mapping(key->hash()),
               py::tuple(chain)};
    return ref;
}

core::Bytes latin1(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return bytes(value.attr("encode")("latin-1"));
    return bytes(value);
}

std::optional<core::Bytes> passphrase_bytes(py::handle passphrase) {
    if (passphrase.is_none()) return std::nullopt;
    return latin1(passphrase);
}

keys::EbicsKey construct(py::handle version_arg, py::handle key, py::handle passphrase) {
    std::string version = PyUnicode_Check(version_arg.ptr()) ? text(version_arg) : "";
    if (!PyUnicode_Check(version_arg.ptr()) || !keys::is_key_version(version))
        raise_error(PyExc_ValueError,
                    "Unsupported key version \"" + text(py::str(version_arg)) + "\"");
    if (const crypto::RsaKey* rsa = rsa_key_of(key)) return keys::EbicsKey(version, *rsa);
    if (PyUnicode_Check(key.ptr()) || PyBytes_Check(key.ptr())) {
        auto data = latin1(key);
        auto pass = passphrase_bytes(passphrase);
        return keys::EbicsKey::from_data(version, data,
                                         pass ? std::optional<std::string_view>(*pass)
                                              : std::nullopt);
    }
    if (PyTuple_Check(key.ptr()) || PyList_Check(key.ptr())) {
        std::vector<core::BigInt> numbers;
        for (auto item : key) {
            if (PyBytes_Check(item.ptr()))
                numbers.push_back(core::BigInt::from_bytes(bytes(item)));
            else
                numbers.push_back(big_int(item));
        }
        return keys::EbicsKey::from_numbers(version, numbers);
    }
    throw py::type_error("invalid type '" + text(py::str(py::type::handle_of(key))) +
                         "' for key");
}

// Distinguished names from keyword arguments: text, or ASCII bytes.
keys::DistinguishedNames names_of(const py::dict& kwargs) {
    keys::DistinguishedNames names;
    for (auto [name, value] : kwargs) {
        std::string attribute = text(name);
        if (attribute == "validity_period") continue;
        if (PyBytes_Check(value.ptr()))
            names.emplace_back(attribute, text(value.attr("decode")("ascii")));
        else if (PyUnicode_Check(value.ptr()))
            names.emplace_back(attribute, text(value));
        else
            throw py::type_error("value must be a str");
    }
    return names;
}

double validity_of(const py::dict& kwargs, double fallback) {
    if (!kwargs.contains("validity_period")) return fallback;
    py::object value = kwargs["validity_period"];
    if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
        throw py::type_error("validity_period must be a number");
    return value.cast<double>();
}

py::object create_certificate(const KeyRef& k, double validity, const py::dict& kwargs) {
    auto names = names_of(kwargs);
    if (crypto::cryptography_active() && names.empty())
        throw py::value_error("missing distinguished names");
    auto cert = k.key->create_certificate(names, validity);
    return x509_object(std::make_shared<const keys::X509>(std::move(cert)));
}

}  // namespace

py::object key_object(std::shared_ptr<keys::EbicsKey> key) {
    return new_instance(make_ref(std::move(key)));
}

std::shared_ptr<keys::EbicsKey> key_of(py::handle obj) {
    const KeyRef* ref = value_if<KeyRef>(obj);
    if (!ref) throw py::type_error("expected an EbicsKey, not " +
                                   text(py::str(py::type::handle_of(obj).attr("__name__"))));
    return ref->key;
}

void bind_key(py::module_&) {
    using namespace types;
    if (bound_type<KeyRef>()) return;  // a module loaded again
    Class<KeyRef> cls(module_name, "EbicsKey", "EBICS RSA key representation", {.dict = true});
    py::dict versions;
    for (auto version : keys::key_versions) versions[to_str(version)] = to_str(version);
    cls.attr("_KEY_VERSIONS", versions);

    cls.init()
        .param("version")
        .param("key")
        .param("passphrase", py::none())
        .call([](Self<KeyRef> self, py::object version, py::object key, py::object passphrase) {
            auto made = std::make_shared<keys::EbicsKey>(construct(version, key, passphrase));
            self.emplace(make_ref(std::move(made)));
        });

    cls.property("version", [](const KeyRef& k) { return k.key->version(); });
    cls.property("exp", [](const KeyRef& k) { return k.exp; });
    cls.property("mod", [](const KeyRef& k) { return k.mod; });
    cls.property("hash", [](const KeyRef& k) { return k.hash; });
    cls.property("cert_chain", [](const KeyRef& k) { return k.chain; });
    cls.method("__str__").call([](const KeyRef& k) { return k.key->str(); });

    cls.class_method("new", "Generates a new RSA key pair for the key version.")
        .param("version")
        .param("bitlength", py::int_(2048), Spec{integer()})
        .call([](py::object type, py::object version, int bitlength) {
            if (!PyUnicode_Check(version.ptr()) || !keys::is_key_version(text(version)))
                raise_error(PyExc_ValueError,
                            "unsupported key version \"" + text(py::str(version)) + "\"");
            std::string v = text(version);
            auto key = without_gil([&] { return keys::EbicsKey::generate(v, bitlength); });
            return type(version, rsa_key_object(key.key()));
        });
    cls.method("has_private").call([](const KeyRef& k) { return k.key->has_private(); });
    cls.method("export")
        .param("format", Spec{str()})
        .param("passphrase", py::none(), Spec{str(), types::bytes()})
        .param("pkcs", py::int_(8), Spec{integer()})
        .param("include_certs", py::bool_(false))
        .call([](const KeyRef& k, std::string_view format, py::object passphrase, int pkcs,
                 bool include_certs) -> py::object {
            auto pass = passphrase_bytes(passphrase);
            auto out = k.key->export_key(
                format, pass ? std::optional<std::string_view>(*pass) : std::nullopt, pkcs,
                include_certs);
            if (out.is_text) return to_str(out.data);
            return to_bytes(out.data);
        });
    cls.method("_create_certificate")
        .param("validity_period", py::int_(5))
        .var_keyword("x509_dn")
        .call([](const KeyRef& k, py::object validity, py::dict kwargs) {
            crypto::require_cryptography();
            py::dict period;
            period["validity_period"] = validity;
            return create_certificate(k, validity_of(period, 5), kwargs);
        });
    cls.method("set_certificate")
        .var_positional("x509_chain")
        .var_keyword("x509_dn")
        .call([](KeyRef& k, py::tuple chain, py::dict kwargs) {
            if (chain.size() && kwargs.size())
                throw py::value_error("expected either x509_chain or x509_dn");
            if (chain.size()) {
                py::list objects;
                keys::CertificateChain certs;
                auto add = [&](std::string data) {
                    auto cert = std::make_shared<const keys::X509>(keys::X509::from_data(data));
                    objects.append(x509_object(cert));
                    certs.push_back(std::move(cert));
                };
                for (auto item : chain) {
                    if (auto cert = x509_of(item)) {
                        objects.append(item);
                        certs.push_back(std::move(cert));
                        continue;
                    }
                    if (!PyUnicode_Check(item.ptr()) && !PyBytes_Check(item.ptr()))
                        throw py::type_error("invalid type '" +
                                             text(py::str(py::type::handle_of(item))) +
                                             "' for certificate");
                    auto data = latin1(item);
                    if (data.find("-----BEGIN ") != std::string::npos) {
                        for (const auto& block : keys::certificate_blocks(data)) add(block);
                    } else {
                        add(data);
                    }
                }
                k.key->set_certificates(std::move(certs));
                k.chain = py::tuple(objects);
            } else if (kwargs.size()) {
                crypto::require_cryptography();
                py::object cert = create_certificate(k, validity_of(kwargs, 5), kwargs);
                k.key->set_certificates({x509_of(cert)});
                k.chain = py::make_tuple(cert);
            } else {
                k.key->clear_certificates();
                k.chain = py::tuple();
            }
        });
    cls.method("create_csr")
        .var_keyword("x509_dn")
        .call([](const KeyRef& k, py::dict kwargs) {
            crypto::require_cryptography();
            return to_bytes(k.key->create_csr(names_of(kwargs)));
        });
    cls.method("sign")
        .param("data", Spec{types::bytes()})
        .param("prehashed", py::bool_(false))
        .call([](const KeyRef& k, std::string data, bool prehashed) {
            return k.key->sign(data, prehashed);
        });
    cls.method("verify")
        .param("data", Spec{types::bytes()})
        .param("signature", Spec{str(), types::bytes()})
        .param("prehashed", py::bool_(false))
        .call([](const KeyRef& k, std::string data, py::object signature, bool prehashed) {
            bool is_text = PyUnicode_Check(signature.ptr());
            std::string raw = is_text ? text(signature) : bytes(signature);
            return k.key->verify(data, raw, prehashed, is_text);
        });
    cls.method("decrypt")
        .param("data", Spec{str(), types::bytes()})
        .call([](const KeyRef& k, py::object data) -> py::object {
            bool is_text = PyUnicode_Check(data.ptr());
            std::string raw = is_text ? text(data) : bytes(data);
            auto out = k.key->decrypt(raw, is_text);
            if (!out) return py::none();
            return to_bytes(*out);
        });
    cls.method("encrypt")
        .param("data", Spec{types::bytes()})
        .call([](const KeyRef& k, std::string data) { return k.key->encrypt(data); });
    keep_unpublished(cls.type());
}

}  // namespace zelvora::python::ebics
