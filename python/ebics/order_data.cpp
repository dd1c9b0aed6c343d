// The order-data builders of the key-management orders and the subscriber's
// signature document, internal to the module (kept under its private
// attribute _order_data): each returns its document rendered (UTF-8 with an
// XML declaration), as the host has no element type of the XML layer.
#include <binding/convert.hpp>
#include <binding/declare.hpp>
#include <zelvora/ebics/bank_user/order_data.hpp>
#include <zelvora/ebics/bank_user/signature.hpp>

#include "ebics.hpp"

namespace zelvora::python::ebics {

namespace bank_user = zelvora::ebics::bank_user;

namespace {

const zelvora::ebics::client::EbicsClient& client_arg(py::handle obj) {
    auto client = client_of(obj);
    if (!client) throw py::type_error("client must be an EbicsClient");
    return *client;
}

py::bytes rendered(const zelvora::xml::Element& root) { return to_bytes(root.render()); }

}  // namespace

void bind_order_data(py::module_& module) {
    py::object builders = py::module_::import("types").attr("SimpleNamespace")();
    module.attr("_order_data") = builders;
    using Builder = zelvora::xml::Element (*)(const zelvora::ebics::client::EbicsClient&,
                                              const zelvora::ebics::keyring::KeySet&);
    auto with_keys = [&](const char* name, Builder build) {
        builders.attr(name) = declare(module_name, name).param("client").param("keys").call(
            [build](py::object client, py::object keys) {
                return rendered(build(client_arg(client), keyset_of(keys)));
            });
    };
    with_keys("SignaturePubKeyInfo", bank_user::SignaturePubKeyInfo);
    with_keys("AuthenticationPubKeyInfo", bank_user::AuthenticationPubKeyInfo);
    with_keys("EncryptionPubKeyInfo", bank_user::EncryptionPubKeyInfo);
    with_keys("SignaturePubKeyOrderData", bank_user::SignaturePubKeyOrderData);
    with_keys("HCARequestOrderData", bank_user::HCARequestOrderData);
    with_keys("HCSRequestOrderData", bank_user::HCSRequestOrderData);
    builders.attr("HIARequestOrderData") =
        declare(module_name, "HIARequestOrderData").param("client").call([](py::object client) {
            return rendered(bank_user::HIARequestOrderData(client_arg(client)));
        });
    builders.attr("H3KRequestOrderData") =
        declare(module_name, "H3KRequestOrderData").param("client").call([](py::object client) {
            return rendered(bank_user::H3KRequestOrderData(client_arg(client)));
        });
    builders.attr("UserSignatureData") =
        declare(module_name, "UserSignatureData")
            .param("client")
            .param("data", Spec{types::bytes()})
            .param("prehashed", py::bool_(false))
            .call([](py::object client, std::string data, bool prehashed) {
                return rendered(bank_user::UserSignatureData(client_arg(client), data, prehashed));
            });
}

}  // namespace zelvora::python::ebics
