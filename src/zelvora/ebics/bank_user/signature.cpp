#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/signature.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/ebics/crypto/digest.hpp>
#include <zelvora/ebics/tables.hpp>
#include <zelvora/xml/builder.hpp>

namespace zelvora::ebics::bank_user {

xml::Element UserSignatureData(const client::EbicsClient& client, std::string_view data,
                               bool prehashed) {
    if (!client.user()) throw core::RuntimeError("no user available");
    const EbicsUser& user = *client.user();
    const KeySetRef keys = client.user_keys();
    const keys::EbicsKey& key = key_of_type(*keys, "A");
    core::Bytes message;
    if (prehashed) {
        message = data;
    } else {
        // The signature covers the data without line ends and end-of-file marks.
        message.reserve(data.size());
        for (char c : data)
            if (c != '\r' && c != '\n' && c != '\x1a') message.push_back(c);
    }
    if (key.version() == "A006") message = crypto::sha256(message);
    const core::Text signature = key.sign(message, prehashed);
    xml::ElementMaker E(*xml_namespace("S001"));
    return E("UserSignatureData",
             {E("OrderSignatureData", {E("SignatureVersion", {key.version()}),
                                       E("SignatureValue", {signature}),
                                       E("PartnerID", {user.partnerid()}),
                                       E("UserID", {user.userid()})})});
}

}  // namespace zelvora::ebics::bank_user
