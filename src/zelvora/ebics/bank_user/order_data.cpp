#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/ebics/bank_user/order_data.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/ebics/tables.hpp>
#include <zelvora/xml/builder.hpp>

namespace zelvora::ebics::bank_user {

namespace {

xml::Namespaces all_namespaces() {
    xml::Namespaces nsmap;
    for (const auto& ns : xml_namespaces()) nsmap.emplace(ns.prefix, ns.uri);
    return nsmap;
}

xml::ElementMaker maker(std::vector<core::Text> prefixes) {
    return xml::ElementMaker(all_namespaces(), prefixes);
}

const EbicsUser& user_of(const EbicsClient& client) {
    if (!client.user()) throw core::RuntimeError("no user available");
    return *client.user();
}

// The whole chain in one ds:X509Data, a ds:X509Certificate per certificate:
// the schemas allow a single ds:X509Data per key.
xml::Node certificates(xml::ElementMaker& E, const keys::EbicsKey& key) {
    const auto chain = key.cert_chain();
    if (chain.empty()) return {};
    xml::List certs;
    for (const auto& cert : chain)
        certs.emplace_back(E("ds:X509Certificate", {core::b64encode(cert->der())}));
    return E("ds:X509Data", certs);
}

xml::Element rsa_key_value(xml::ElementMaker& E, const keys::EbicsKey& key) {
    return E("ds:RSAKeyValue", {E("ds:Modulus", {key.mod().base64}), E("ds:Exponent", {key.exp().base64})});
}

xml::Element pub_key_info(const EbicsClient& client, const KeySet& keys, std::string_view root,
                          std::string_view letter, std::string_view version_element) {
    xml::ElementMaker E = maker({client.version(), "ds"});
    const keys::EbicsKey& key = key_of_type(keys, letter);
    return E(root, {certificates(E, key), E("PubKeyValue", {rsa_key_value(E, key)}),
                    E(version_element, {key.version()})});
}

xml::Element certificate_info(xml::ElementMaker& E, const KeySet& keys, std::string_view root,
                              std::string_view letter, std::string_view version_element) {
    const keys::EbicsKey& key = key_of_type(keys, letter);
    return E(root, {certificates(E, key), E(version_element, {key.version()})});
}

}  // namespace

xml::Element SignaturePubKeyInfo(const EbicsClient&, const KeySet& keys) {
    xml::ElementMaker E = maker({"S001", "ds"});
    const keys::EbicsKey& key = key_of_type(keys, "A");
    return E("SignaturePubKeyInfo",
             {certificates(E, key),
              E("PubKeyValue", {rsa_key_value(E, key), E("TimeStamp", {core::iso_timestamp()})}),
              E("SignatureVersion", {key.version()})});
}

xml::Element AuthenticationPubKeyInfo(const EbicsClient& client, const KeySet& keys) {
    return pub_key_info(client, keys, "AuthenticationPubKeyInfo", "X", "AuthenticationVersion");
}

xml::Element EncryptionPubKeyInfo(const EbicsClient& client, const KeySet& keys) {
    return pub_key_info(client, keys, "EncryptionPubKeyInfo", "E", "EncryptionVersion");
}

xml::Element SignaturePubKeyOrderData(const EbicsClient& client, const KeySet& keys) {
    xml::ElementMaker E = maker({"S001", "ds"});
    const EbicsUser& user = user_of(client);
    return E("SignaturePubKeyOrderData", {SignaturePubKeyInfo(client, keys),
                                          E("PartnerID", {user.partnerid()}),
                                          E("UserID", {user.userid()})});
}

xml::Element HIARequestOrderData(const EbicsClient& client) {
    xml::ElementMaker E = maker({client.version(), "ds"});
    const EbicsUser& user = user_of(client);
    const KeySetRef keys = client.user_keys();
    return E("HIARequestOrderData", {AuthenticationPubKeyInfo(client, *keys),
                                     EncryptionPubKeyInfo(client, *keys),
                                     E("PartnerID", {user.partnerid()}),
                                     E("UserID", {user.userid()})});
}

xml::Element H3KRequestOrderData(const EbicsClient& client) {
    xml::ElementMaker E = maker({client.version(), "ds"});
    const EbicsUser& user = user_of(client);
    const KeySetRef held = client.user_keys();
    const KeySet& keys = *held;
    return E("H3KRequestOrderData",
             {certificate_info(E, keys, "SignatureCertificateInfo", "A", "SignatureVersion"),
              certificate_info(E, keys, "AuthenticationCertificateInfo", "X", "AuthenticationVersion"),
              certificate_info(E, keys, "EncryptionCertificateInfo", "E", "EncryptionVersion"),
              E("PartnerID", {user.partnerid()}), E("UserID", {user.userid()})});
}

xml::Element HCARequestOrderData(const EbicsClient& client, const KeySet& keys) {
    xml::ElementMaker E = maker({client.version(), "ds"});
    const EbicsUser& user = user_of(client);
    return E("HCARequestOrderData", {AuthenticationPubKeyInfo(client, keys),
                                     EncryptionPubKeyInfo(client, keys),
                                     E("PartnerID", {user.partnerid()}),
                                     E("UserID", {user.userid()})});
}

xml::Element HCSRequestOrderData(const EbicsClient& client, const KeySet& keys) {
    xml::ElementMaker E = maker({client.version(), "S001", "ds"});
    const EbicsUser& user = user_of(client);
    return E("HCSRequestOrderData", {AuthenticationPubKeyInfo(client, keys),
                                     EncryptionPubKeyInfo(client, keys),
                                     SignaturePubKeyInfo(client, keys),
                                     E("PartnerID", {user.partnerid()}),
                                     E("UserID", {user.userid()})});
}

}  // namespace zelvora::ebics::bank_user
