#include <zelvora/ebics/client/transactions.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>
#include <zelvora/ebics/bank_user/order_data.hpp>
#include <zelvora/ebics/bank_user/signature.hpp>
#include <zelvora/ebics/client/segments.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/crypto/digest.hpp>
#include <zelvora/ebics/errors.hpp>
#include <zelvora/ebics/requests/request.hpp>
#include <zelvora/net/error.hpp>
#include <zelvora/xml/parser.hpp>

namespace zelvora::ebics::client {

using core::Bytes;
using core::Text;
namespace rq = requests;

namespace {

// SHA-1 digests of the last 100 accepted uploads: order data, host id and
// partner id. A second upload of the same data to the same partner is refused.
struct RecentUploads {
    std::mutex mutex;
    std::deque<Bytes> digests;
};
RecentUploads& recent() {
    static RecentUploads uploads;
    return uploads;
}

Bytes upload_digest(const EbicsClient& client, std::string_view data) {
    return crypto::sha1(Text(data) + client.bank()->hostid() + client.user()->partnerid());
}

const bank_user::EbicsUser& user_of(const EbicsClient& client) {
    if (!client.user()) throw core::RuntimeError("no user available");
    return *client.user();
}

std::optional<Text> text_of(const xml::Element& root, std::string_view path) {
    auto found = root.find(path);
    if (!found) return std::nullopt;
    return found->text().value_or("");
}

// The bank's encryption key, held by the caller; RuntimeError "bank keys not
// available" unless the bank has both of its keys.
std::shared_ptr<const keys::EbicsKey> bank_encryption_key(const EbicsClient& client) {
    const bank_user::KeySetRef keys = client.bank_keys();
    auto key = bank_user::find_key(*keys, "E");
    if (!key || !bank_user::find_key(*keys, "X")) throw core::RuntimeError("bank keys not available");
    return key;
}

Text required(std::optional<Text> text, std::string_view path) {
    if (!text || text->empty())
        throw VerificationError("response without " + Text(path.substr(path.rfind('/') + 1)));
    return *text;
}

Text required_text(const xml::Element& root, std::string_view path) {
    return required(text_of(root, path), path);
}

// A value of a verified answer: from its one place in the schema.
Text required_signed(const xml::Element& root, std::string_view path) {
    return required(rq::response_text(root, path), path);
}

// A transfer that times out is sent once more.
template <class Request, class... Args>
xml::Element send_transfer(EbicsClient& client, Args&&... args) {
    try {
        Request request(client, args...);
        return request.send();
    } catch (const net::TimeoutError&) {
        Request request(client, args...);
        return request.send();
    }
}

// The EBICS transaction key is 16 bytes: with any other, order data would
// be taken unencrypted (none) or under a key of the bank's choosing.
Bytes transaction_key(const EbicsClient& client, std::string_view encrypted) {
    user_of(client);
    const bank_user::KeySetRef keys = client.user_keys();
    const auto& key = bank_user::key_of_type(*keys, "E");
    auto plain = key.decrypt(encrypted, true);
    if (!plain) throw VerificationError("the transaction key could not be decrypted");
    if (plain->size() != 16)
        throw VerificationError("transaction key of " + std::to_string(plain->size()) +
                                " bytes, not 16");
    return *plain;
}

// Whether a download answer carries its last segment; VerificationError
// when it names another segment than number or another transaction.
bool last_segment_of(const xml::Element& reply, std::size_t number, std::string_view tid) {
    if (auto id = rq::response_text(reply, "header/static/TransactionID");
        id && !std::equal(id->begin(), id->end(), tid.begin(), tid.end(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) ==
                   std::toupper(static_cast<unsigned char>(b));
        }))
        throw VerificationError("TransactionID '" + *id + "' where '" + Text(tid) +
                                "' was expected");
    auto segment = rq::response_element(reply, "header/mutable/SegmentNumber");
    if (!segment) return true;
    const Text text = segment->text().value_or("");
    if (segment_number("SegmentNumber", text) != number)
        throw VerificationError("SegmentNumber '" + text + "' where " + std::to_string(number) +
                                " was expected");
    return last_segment(segment->get("lastSegment").value_or("false"));
}

}  // namespace

void clear_recent_uploads() {
    std::lock_guard lock(recent().mutex);
    recent().digests.clear();
}

std::optional<Text> upload(EbicsClient& client, std::string_view order_type, std::string_view data,
                           const xml::Node& params) {
    const auto& user = user_of(client);
    const OrderKeys held(client);
    rq::logger().info("process order type %s", Text(order_type));
    const auto order_id = client.order_id();
    const Bytes digest = upload_digest(client, data);
    {
        std::lock_guard lock(recent().mutex);
        auto& list = recent().digests;
        if (std::find(list.begin(), list.end(), digest) != list.end())
            throw core::ValueError("document already uploaded");
    }
    const auto bank_e = bank_encryption_key(client);
    const Bytes key = core::unhexlify(crypto::nonce(16));
    const Text signature =
        crypto::pack(bank_user::UserSignatureData(client, data).render(), key);
    const Text packed = crypto::pack(data, key);
    const std::size_t segments = std::max<std::size_t>(1, (packed.size() + segment_size - 1) / segment_size);

    rq::OrderDetails details{Text(order_type), user.manual_approval() ? "DZHNN" : "OZHNN", order_id,
                             params};
    rq::EbicsRequestUploadInit init(client, std::move(details), bank_e->encrypt(key), signature,
                                    segments);
    const xml::Element response = init.send();
    const Text tid = required_signed(response, "header/static/TransactionID");
    auto bank_order_id = rq::response_text(response, "header/mutable/OrderID");
    for (std::size_t n = 0; n < segments; ++n) {
        const std::string_view segment =
            std::string_view(packed).substr(n * segment_size, segment_size);
        const xml::Element reply = send_transfer<rq::EbicsRequestUploadTransfer>(
            client, std::string_view(tid), segment, n + 1, n + 1 == segments);
        if (auto id = rq::response_text(reply, "header/mutable/OrderID"); id && !id->empty())
            bank_order_id = id;
    }
    {
        std::lock_guard lock(recent().mutex);
        auto& list = recent().digests;
        list.push_back(digest);
        while (list.size() > 100) list.pop_front();
    }
    if (client.version() == "H003") return order_id;
    if (bank_order_id && !bank_order_id->empty()) return bank_order_id;
    return order_id;
}

std::optional<Text> upload_signature(EbicsClient& client, std::string_view order_type,
                                     std::string_view digest, const xml::Node& params) {
    user_of(client);
    const OrderKeys held(client);
    rq::logger().info("process order type %s", Text(order_type));
    const auto order_id = client.order_id();
    const auto bank_e = bank_encryption_key(client);
    const Bytes key = core::unhexlify(crypto::nonce(16));
    const Text signature =
        crypto::pack(bank_user::UserSignatureData(client, digest, true).render(), key);
    rq::OrderDetails details{Text(order_type), "UZHNN", order_id, params};
    rq::EbicsRequestUploadInit init(client, std::move(details), bank_e->encrypt(key), signature, 0);
    const xml::Element response = init.send();
    if (client.version() != "H003")
        if (auto id = rq::response_text(response, "header/mutable/OrderID"); id && !id->empty())
            return id;
    return order_id;
}

std::optional<Bytes> download(EbicsClient& client, std::string_view order_type,
                              const xml::Node& params) {
    user_of(client);
    const OrderKeys held(client);
    rq::logger().info("process order type %s", Text(order_type));
    client.set_last_trans_id(std::nullopt);
    rq::OrderDetails details{Text(order_type), "DZHNN", std::nullopt, params};
    rq::EbicsRequestDownloadInit init(client, std::move(details));
    xml::Element response = [&] {
        try {
            return init.send();
        } catch (const FunctionalError& error) {
            if (error.code() == 90005 && client.suppress_no_data_error())
                return xml::Element("none");
            throw;
        }
    }();
    if (response.plain_tag() == "none") return std::nullopt;
    const Text tid = required_signed(response, "header/static/TransactionID");
    client.add_trans_id(tid);
    const Bytes key = transaction_key(
        client, required_signed(response, "body/DataTransfer/DataEncryptionInfo/TransactionKey"));
    std::size_t total = 1;
    if (auto n = rq::response_text(response, "header/static/NumSegments"))
        total = segment_number("NumSegments", *n);
    DownloadSegments segments;
    segments.add(1, required_signed(response, "body/DataTransfer/OrderData"));
    bool done = last_segment_of(response, 1, tid);
    for (std::size_t n = 2; !done; ++n) {
        if (n > total) throw VerificationError("segment number exceeded");
        const xml::Element reply = send_transfer<rq::EbicsRequestDownloadTransfer>(
            client, std::string_view(tid), n, n == total);
        segments.add(n, required_signed(reply, "body/DataTransfer/OrderData"));
        done = last_segment_of(reply, n, tid);
    }
    return crypto::unpack(segments.data(), key, true);
}

void confirm_download(EbicsClient& client, std::optional<std::string_view> trans_id, bool success) {
    const OrderKeys held(client);
    std::vector<Text> ids;
    if (trans_id) {
        if (!client.take_trans_id(*trans_id)) throw core::ValueError("trans_id does not exist");
        ids.emplace_back(*trans_id);
    } else {
        ids = client.take_trans_ids();
    }
    for (const auto& id : ids) {
        rq::logger().debug("confirm download %s", id);
        rq::EbicsRequestDownloadConfirm(client, id, success).send();
    }
}

void confirm_all_logged(EbicsClient& client, bool success) {
    const OrderKeys held(client);
    const std::vector<Text> ids = client.take_trans_ids();
    for (const auto& id : ids) {
        try {
            rq::logger().debug("confirm download %s", id);
            rq::EbicsRequestDownloadConfirm(client, id, success).send();
        } catch (const std::exception& error) {
            rq::logger().exception(error.what(), "failed to confirm download (%s)", id);
        }
    }
}

std::vector<std::pair<Text, Text>> HEV(EbicsClient& client) {
    rq::EbicsHEVRequest request(client);
    const xml::Element response = request.send();
    std::vector<std::pair<Text, Text>> versions;
    for (const auto& v : response.findall("*/VersionNumber"))
        versions.emplace_back(v.get("ProtocolVersion").value_or(""), v.text().value_or(""));
    return versions;
}

namespace {

std::optional<Text> key_management(EbicsClient& client, std::string_view order_type,
                                   const xml::Element& order_data) {
    rq::logger().info("process order type %s", Text(order_type));
    const auto order_id = client.order_id();
    rq::EbicsUnsecuredRequest request(client, order_type, order_data.render(), order_id);
    const xml::Element response = request.send();
    if (auto id = text_of(response, "*/OrderID"); id && !id->empty()) return id;
    return order_id;
}

std::shared_ptr<keys::EbicsKey> bank_key_of(const xml::Element& data, std::string_view kind) {
    const Text base = "*/" + Text(kind) + "PubKeyInfo";
    const Text version = required_text(data, base + "/" + Text(kind) + "Version");
    const Text modulus = required_text(data, base + "/*/Modulus");
    const Text exponent = required_text(data, base + "/*/Exponent");
    auto key = std::make_shared<keys::EbicsKey>(keys::EbicsKey::from_numbers(
        version, {core::bytes_to_long(core::b64decode(modulus, true)),
                  core::bytes_to_long(core::b64decode(exponent, true))}));
    if (auto cert = text_of(data, base + "/*/X509Certificate"); cert && !cert->empty())
        key->set_certificates({std::make_shared<keys::X509>(
            keys::X509::from_data(core::b64decode(*cert, true)))});
    return key;
}

}  // namespace

std::optional<Text> INI(EbicsClient& client) {
    user_of(client);
    const OrderKeys held(client);
    return key_management(client, "INI", bank_user::SignaturePubKeyOrderData(client, *client.user_keys()));
}

std::optional<Text> HIA(EbicsClient& client) {
    user_of(client);
    const OrderKeys held(client);
    return key_management(client, "HIA", bank_user::HIARequestOrderData(client));
}

Text HPB(EbicsClient& client) {
    user_of(client);
    const OrderKeys held(client);
    rq::logger().info("process order type %s", Text("HPB"));
    rq::EbicsNoPubKeyDigestsRequest request(client, "HPB");
    const xml::Element response = request.send();
    const Bytes key = transaction_key(client, required_text(response, "*/TransactionKey"));
    const xml::Element data = xml::XML(crypto::unpack(required_text(response, "*/OrderData"), key, true));
    keyring::KeySet keys;
    auto x = bank_key_of(data, "Authentication");
    auto e = bank_key_of(data, "Encryption");
    bank_user::put_key(keys, "X", x);
    bank_user::put_key(keys, "E", e);
    // Stored for activation; the keys in use stay as they are.
    client.bank()->keyring()->set("~" + client.bank()->hostid(), keys);
    return x->str() + "\n" + e->str();
}

}  // namespace zelvora::ebics::client
