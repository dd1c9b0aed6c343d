// X509: the EBICS module's read-only certificate type, and the provider key
// object that certificates and keys hand out.
#include <binding/classes.hpp>
#include <binding/convert.hpp>
#include <zelvora/ebics/crypto/provider.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace keys = zelvora::ebics::keys;
namespace crypto = zelvora::ebics::crypto;

namespace {

struct X509Ref {
    std::shared_ptr<const keys::X509> cert;
    py::object public_key = {};  // made at the first read, then the same object
};

struct RsaKeyRef {
    crypto::RsaKey key;
};

// Text as the Latin-1 bytes of its characters (the host's encoding error
// beyond U+00FF); bytes unchanged.
core::Bytes latin1(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return bytes(value.attr("encode")("latin-1"));
    return bytes(value);
}

}  // namespace

py::object x509_object(std::shared_ptr<const keys::X509> cert) {
    return new_instance(X509Ref{std::move(cert)});
}

std::shared_ptr<const keys::X509> x509_of(py::handle obj) {
    const X509Ref* ref = value_if<X509Ref>(obj);
    return ref ? ref->cert : nullptr;
}

py::object rsa_key_object(const crypto::RsaKey& key) { return new_instance(RsaKeyRef{key}); }

const crypto::RsaKey* rsa_key_of(py::handle obj) {
    const RsaKeyRef* ref = value_if<RsaKeyRef>(obj);
    return ref ? &ref->key : nullptr;
}

void bind_x509(py::module_&) {
    using namespace types;
    if (bound_type<X509Ref>()) return;  // a module loaded again
    {
        Class<RsaKeyRef> cls(module_name, "_RSAKey", "An RSA key of the cryptography provider.");
        cls.method("__repr__").call([](const RsaKeyRef& k) {
            auto numbers = crypto::key_public_numbers(k.key);
            return std::string("<RSA ") + (k.key.has_private() ? "private" : "public") +
                   " key (" + std::to_string(numbers.n.to_bytes().size() * 8) + " bit)>";
        });
        cls.method("has_private").call([](const RsaKeyRef& k) { return k.key.has_private(); });
        keep_unpublished(cls.type());
    }

    Class<X509Ref> cls(module_name, "X509", "EBICS X509 certificate representation");
    cls.init()
        .param("cert", Spec{str(), types::bytes()})
        .call([](Self<X509Ref> self, py::object cert) {
            auto data = latin1(cert);
            self.emplace(X509Ref{std::make_shared<const keys::X509>(keys::X509::from_data(data))});
        });
    cls.property("version", [](const X509Ref& c) { return c.cert->version(); });
    cls.property("serial", [](const X509Ref& c) { return to_int(c.cert->serial()); });
    cls.property("not_before", [](const X509Ref& c) { return to_datetime(c.cert->not_before()); });
    cls.property("not_after", [](const X509Ref& c) { return to_datetime(c.cert->not_after()); });
    cls.property("public_key", [](X509Ref& c) {
        if (!c.public_key) c.public_key = rsa_key_object(c.cert->public_key());
        return c.public_key;
    });
    cls.property("fingerprint", [](const X509Ref& c) { return c.cert->fingerprint(); });
    cls.method("__str__").call([](const X509Ref& c) { return c.cert->str(); });
    cls.method("export")
        .param("format", Spec{str()})
        .call([](const X509Ref& c, std::string_view format) -> py::object {
            bool is_text = false;
            auto data = c.cert->export_as(format, &is_text);
            if (is_text) return to_str(data);
            return to_bytes(data);
        });
    cls.method("get_distinguished_names").call([](const X509Ref& c) {
        py::dict names;
        for (const auto& [name, value] : c.cert->distinguished_names())
            names[to_str(name)] = to_str(value);
        return names;
    });
    keep_unpublished(cls.type());
}

}  // namespace zelvora::python::ebics
