#include <zelvora/ebics/client/key_changes.hpp>

#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>
#include <zelvora/ebics/bank_user/order_data.hpp>
#include <zelvora/ebics/bank_user/signature.hpp>
#include <zelvora/ebics/bank_user/user.hpp>
#include <zelvora/ebics/client/transactions.hpp>
#include <zelvora/ebics/requests/request.hpp>

namespace zelvora::ebics::client {

using core::Text;

namespace {

bank_user::EbicsUser& user_of(EbicsClient& client) {
    if (!client.user()) throw core::RuntimeError("no user available");
    return *client.user();
}

// A new key of the old key's version, certified with the old certificate's
// names when the old key had one.
std::shared_ptr<keys::EbicsKey> renewed(const keys::EbicsKey& old, std::string_view version,
                                        int bitlength) {
    auto key = std::make_shared<keys::EbicsKey>(keys::EbicsKey::generate(version, bitlength));
    if (const auto chain = old.cert_chain(); !chain.empty()) {
        const auto names = chain.front()->distinguished_names();
        key->set_certificates({std::make_shared<const keys::X509>(key->create_certificate(names))});
    }
    return key;
}

// Copies of the keys the order holds, those of the letters renewed: in the
// version given, else in the old key's.
keyring::KeySet renewed_keys(const EbicsClient& client, std::initializer_list<const char*> letters,
                             int bitlength,
                             std::optional<std::string_view> version = std::nullopt) {
    const bank_user::KeySetRef current = client.user_keys();
    keyring::KeySet keys = bank_user::copy_keys(*current);
    for (const char* letter : letters) {
        const auto& old = bank_user::key_of_type(*current, letter);
        bank_user::put_key(keys, letter, renewed(old, version.value_or(old.version()), bitlength));
    }
    return keys;
}

template <class Build>
std::optional<Text> change(EbicsClient& client, std::string_view order_type,
                           keyring::KeySet keys, Build build) {
    auto& user = user_of(client);
    auto& ring = *user.keyring();
    ring.set(pending_keys_name, keys);
    const auto data = build(keys).render();
    std::optional<Text> order_id;
    try {
        order_id = upload(client, order_type, data);
    } catch (...) {
        ring.remove(pending_keys_name);
        throw;
    }
    ring.set(bank_user::backup_set_name(ring, "-", 2), *user.keys());
    user.replace_keys(std::move(keys));
    ring.remove(pending_keys_name);
    return order_id;
}

}  // namespace

std::optional<Text> H3K(EbicsClient& client) {
    if (client.version() < "H004")
        throw core::NotImplementedError("H3K is not available before version H004");
    user_of(client);
    const OrderKeys held(client);
    for (const auto& [letter, key] : *client.user_keys())
        if (key->cert_chain().empty())
            throw core::RuntimeError("no certificate available for key '" + key->version() + "'");
    requests::logger().info("process order type %s", Text("H3K"));
    const auto order_id = client.get_order_id();
    const auto data = bank_user::H3KRequestOrderData(client).render();
    const auto signature = bank_user::UserSignatureData(client, data).render();
    requests::EbicsUnsignedRequest request(client, "H3K", data, signature, order_id);
    const auto response = request.send();
    if (auto id = response.find("*/OrderID"); id && id->text() && !id->text()->empty())
        return id->text();
    return order_id;
}

std::optional<Text> PUB(EbicsClient& client, int bitlength, std::optional<std::string_view> keyversion) {
    user_of(client);
    const OrderKeys held(client);
    return change(
        client, "PUB", renewed_keys(client, {"A"}, bitlength, keyversion),
        [&](const keyring::KeySet& k) { return bank_user::SignaturePubKeyOrderData(client, k); });
}

std::optional<Text> HCA(EbicsClient& client, int bitlength) {
    user_of(client);
    const OrderKeys held(client);
    return change(
        client, "HCA", renewed_keys(client, {"E", "X"}, bitlength),
        [&](const keyring::KeySet& k) { return bank_user::HCARequestOrderData(client, k); });
}

std::optional<Text> HCS(EbicsClient& client, int bitlength) {
    user_of(client);
    const OrderKeys held(client);
    return change(
        client, "HCS", renewed_keys(client, {"A", "E", "X"}, bitlength),
        [&](const keyring::KeySet& k) { return bank_user::HCSRequestOrderData(client, k); });
}

}  // namespace zelvora::ebics::client
