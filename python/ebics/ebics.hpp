// The zelvora.ebics module, bound one concept per file; module.cpp runs them
// in load order.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <zelvora/ebics/keys/ebics_key.hpp>
#include <zelvora/ebics/keys/x509.hpp>
#include <zelvora/ebics/bank_user/bank.hpp>
#include <zelvora/ebics/bank_user/user.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/ebics/keyring/key_ring.hpp>

namespace zelvora::python {
class ClassBuilder;
}

namespace zelvora::python::ebics {

namespace py = pybind11;

inline constexpr const char* module_name = "zelvora.ebics";

// Set-up half: the CA bundle and the cryptography provider.
void setup_provider(py::module_& module);

// Body, in publication order.
// The HTTPS transport: urlopen(url, data=None, verified=True, timeout=None),
// internal to the module (never published), for the module's requests.
void bind_transport(py::module_& module);
py::object urlopen_function();
void bind_errors(py::module_& module);
// X509 and EbicsKey: not attributes of the module; applications reach them
// through key sets and certificates.
void bind_x509(py::module_& module);
void bind_key(py::module_& module);
// A class the module makes but does not publish, held for the process.
inline void keep_unpublished(py::object type) { type.release(); }
// EbicsKeyRing with its registry, published.
void bind_keyring(py::module_& module);
// EbicsBank, EbicsUser and the settings of EbicsClient, published; the
// order-data builders, internal (the private attribute _order_data).
void bind_bank(py::module_& module);
void bind_user(py::module_& module);
void bind_client(py::module_& module);
// The client's transactions and order methods, on the class being built.
void bind_client_orders(ClassBuilder& cls);
// EbicsClientCompat, published right after EbicsClient.
void bind_client_compat(py::module_& module);
void bind_order_data(py::module_& module);

// A new X509 object over a certificate.
py::object x509_object(std::shared_ptr<const zelvora::ebics::keys::X509> cert);
// The certificate of an X509 object, or null for any other object.
std::shared_ptr<const zelvora::ebics::keys::X509> x509_of(py::handle obj);
// A new EbicsKey object over a key, and the key of one (TypeError otherwise).
py::object key_object(std::shared_ptr<zelvora::ebics::keys::EbicsKey> key);
std::shared_ptr<zelvora::ebics::keys::EbicsKey> key_of(py::handle obj);
// The provider key object of an RSA key.
py::object rsa_key_object(const zelvora::ebics::crypto::RsaKey& key);
const zelvora::ebics::crypto::RsaKey* rsa_key_of(py::handle obj);
// The core object of an EbicsKeyRing, EbicsBank, EbicsUser or EbicsClient
// object, or null for any other object.
std::shared_ptr<zelvora::ebics::keyring::KeyRing> keyring_of(py::handle obj);
std::shared_ptr<zelvora::ebics::bank_user::EbicsBank> bank_of(py::handle obj);
std::shared_ptr<zelvora::ebics::bank_user::EbicsUser> user_of(py::handle obj);
std::shared_ptr<zelvora::ebics::client::EbicsClient> client_of(py::handle obj);
// A key set as the host sees it: a dict of type letter to EbicsKey; and
// back from any mapping of that kind.
py::dict keyset_object(const zelvora::ebics::keyring::KeySet& keys);
zelvora::ebics::keyring::KeySet keyset_of(py::handle mapping);

}  // namespace zelvora::python::ebics
