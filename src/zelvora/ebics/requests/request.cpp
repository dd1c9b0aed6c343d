#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/crypto/digest.hpp>
#include <zelvora/ebics/errors.hpp>
#include <zelvora/ebics/requests/request.hpp>
#include <zelvora/ebics/tables.hpp>
#include <zelvora/ebics/transport/urlopen.hpp>
#include <zelvora/xml/encoding.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/prettify.hpp>

#include <algorithm>
#include <charconv>

namespace zelvora::ebics::requests {

using core::Text;

namespace {

constexpr std::string_view c14n_method = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view rsa_sha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view sha256_method = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr std::string_view all_authenticated = "#xpointer(//*[@authenticate='true'])";

xml::Namespaces namespaces_of(std::string_view version) {
    xml::Namespaces map;
    for (const auto& ns : xml_namespaces()) map.emplace(ns.prefix, ns.uri);
    for (const auto& ns : protocol_versions()) map.emplace(ns.prefix, ns.uri);
    (void)version;
    return map;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

void mask(xml::Element element) {
    for (auto& child : element.children()) {
        if (!child.is_element()) continue;
        const auto name = child.plain_tag();
        if (ends_with(name, "OrderData") || ends_with(name, "SignatureValue")) {
            if (child.text()) child.set_text("[...]");
        }
        mask(child);
    }
}

// The code at path, six decimal digits as the schema has it: an answer
// without it must not pass for EBICS_OK.
long return_code(const xml::Element& response, std::string_view path) {
    auto found = response_element(response, path);
    if (!found) throw VerificationError("response without " + Text(path));
    const std::string text = found->text().value_or("");
    const std::string_view digits = core::strip_host_space(text);
    if (digits.size() != 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw VerificationError("invalid return code '" + text + "'");
    long code = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), code);
    return code;
}

// The element itself or one around it is marked for the digest.
bool authenticated(const xml::Element& element) {
    for (std::optional<xml::Element> e = element; e; e = e->parent())
        if (e->get("authenticate") == "true") return true;
    return false;
}

// Held by the caller: the bank's keys may be replaced meanwhile.
std::shared_ptr<const keys::EbicsKey> bank_key(const EbicsClient& client, std::string_view letter) {
    auto key = bank_user::find_key(*client.bank_keys(), letter);
    if (!key) throw core::RuntimeError("bank keys not available");
    return key;
}

const bank_user::EbicsUser& user_of(const EbicsClient& client) {
    if (!client.user()) throw core::RuntimeError("no user available");
    return *client.user();
}

}  // namespace

const core::Logger& logger() {
    static const core::Logger log("zelvora.ebics");
    return log;
}

core::Bytes authentication_digest(const xml::Element& root) {
    core::Bytes data;
    const auto found = root.xpath("//*[@authenticate='true']");
    if (const auto* nodes = std::get_if<std::vector<xml::XPathNode>>(&found)) {
        for (const auto& node : *nodes)
            if (const auto* element = std::get_if<xml::Element>(&node)) data += element->c14n();
    }
    return crypto::sha256(data);
}

std::optional<xml::Element> response_element(const xml::Element& response, std::string_view path) {
    auto found = response.findall(path);
    if (found.size() > 1) throw VerificationError("response with more than one " + Text(path));
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<Text> response_text(const xml::Element& response, std::string_view path) {
    auto found = response_element(response, path);
    if (!found) return std::nullopt;
    return found->text().value_or("");
}

core::Text masked_text(const xml::Element& root) {
    xml::Element copy = xml::XML(root.render());
    mask(copy);
    return core::bytes2string(copy.render());
}

xml::ElementMaker EbicsRequestBase::maker() const {
    if (kind() == Kind::hev) return xml::ElementMaker(namespaces_of(client_.version()), {"H000"});
    return xml::ElementMaker(namespaces_of(client_.version()), {client_.version(), "ds"});
}

const core::Text& EbicsRequestBase::ns() const { return client_.version(); }

xml::Element EbicsRequestBase::root(xml::ElementMaker& E, std::string_view name,
                                    xml::List children) const {
    return E(name, children, {{"Version", client_.version()}, {"Revision", "1"}});
}

xml::List EbicsRequestBase::static_identity(xml::ElementMaker& E, bool nonce) const {
    const auto& user = user_of(client_);
    xml::List list{E("HostID", {client_.bank()->hostid()})};
    if (nonce) {
        list.emplace_back(E("Nonce", {crypto::nonce()}));
        list.emplace_back(E("Timestamp", {core::iso_timestamp()}));
    }
    list.emplace_back(E("PartnerID", {user.partnerid()}));
    list.emplace_back(E("UserID", {user.userid()}));
    if (user.systemid()) list.emplace_back(E("SystemID", {*user.systemid()}));
    return list;
}

xml::Element EbicsRequestBase::product(xml::ElementMaker& E) const {
    return E("Product", {product_name()}, {{"Language", "en"}});
}

xml::Element EbicsRequestBase::bank_pubkey_digests(xml::ElementMaker& E) const {
    const auto x = bank_key(client_, "X");
    const auto e = bank_key(client_, "E");
    return E("BankPubKeyDigests",
             {E("Authentication", {x->hash().base64},
                {{"Version", x->version()}, {"Algorithm", Text(sha256_method)}}),
              E("Encryption", {e->hash().base64},
                {{"Version", e->version()}, {"Algorithm", Text(sha256_method)}})});
}

bool EbicsRequestBase::signs() const {
    return kind() != Kind::hev && kind() != Kind::unsecured && kind() != Kind::unsigned_;
}

bool EbicsRequestBase::response_signed() const {
    switch (kind()) {
        case Kind::hev:
        case Kind::unsecured:
        case Kind::unsigned_:
        case Kind::no_pubkey_digests: return false;
        default: return true;
    }
}

void EbicsRequestBase::sign(xml::Element& doc) const {
    user_of(client_);
    const bank_user::KeySetRef keys = client_.user_keys();
    const auto& key = bank_user::key_of_type(*keys, "X");
    xml::ElementMaker D(*xml_namespace("ds"));
    const core::Text digest = core::b64encode(authentication_digest(doc));
    xml::Element info = D(
        "SignedInfo",
        {D("CanonicalizationMethod", {}, {{"Algorithm", Text(c14n_method)}}),
         D("SignatureMethod", {}, {{"Algorithm", Text(rsa_sha256)}}),
         D("Reference",
           {D("Transforms", {D("Transform", {}, {{"Algorithm", Text(c14n_method)}})}),
            D("DigestMethod", {}, {{"Algorithm", Text(sha256_method)}}), D("DigestValue", {digest})},
           {{"URI", Text(all_authenticated)}})});
    // AuthSignature stands right after the header; the SignedInfo is signed
    // in its place so that its c14n carries the namespaces of the request.
    auto header = doc.find("header");
    std::ptrdiff_t index = 0;
    for (const auto& child : doc.children()) {
        ++index;
        if (child == *header) break;
    }
    xml::Element auth = doc.insert(index, "{" + core::Text(*xml_namespace(client_.version())) + "}AuthSignature");
    info = auth.append(info);
    const core::Text value = key.sign(info.c14n());
    auth.append(D("SignatureValue", {value}));
}

// The answer's header, AuthSignature and body, each once in its place, and
// every part the client reads from them marked for the digest; only then
// does the digest speak for what the client acts on.
void EbicsRequestBase::check_places(const xml::Element& response) const {
    static constexpr std::string_view places[] = {"header", "AuthSignature", "body"};
    std::size_t n = 0;
    for (const auto& child : response.children()) {
        if (!child.is_element()) continue;
        if (n == std::size(places) || child.plain_tag() != places[n])
            throw VerificationError("unexpected element '" + child.plain_tag() +
                                    "' in the response");
        ++n;
    }
    if (n != std::size(places)) throw VerificationError("response without " + Text(places[n]));
    for (std::string_view path :
         {"header", "body/ReturnCode", "body/DataTransfer/DataEncryptionInfo"}) {
        auto element = response_element(response, path);
        if (element && !authenticated(*element))
            throw VerificationError("the response's " + Text(path) + " is not authenticated");
    }
    response_element(response, "body/DataTransfer/OrderData");
}

void EbicsRequestBase::verify(const xml::Element& response) const {
    auto method = response_element(response, "AuthSignature/SignedInfo/Reference/DigestMethod");
    auto value = response_text(response, "AuthSignature/SignedInfo/Reference/DigestValue");
    auto info = response_element(response, "AuthSignature/SignedInfo");
    auto signature = response_text(response, "AuthSignature/SignatureValue");
    if (!method || !value || !info || !signature)
        throw VerificationError("the response carries no authentication signature");
    if (method->get("Algorithm").value_or("") != sha256_method)
        throw VerificationError("unsupported digest method");
    if (core::b64encode(authentication_digest(response)) != *value)
        throw VerificationError("invalid digest value");
    if (!bank_key(client_, "X")->verify(info->c14n(), *signature))
        throw VerificationError("invalid signature");
}

xml::Element EbicsRequestBase::document() {
    if (!document_) {
        xml::Element doc = build();
        if (signs()) sign(doc);
        document_ = doc;
    }
    return *document_;
}

core::Bytes EbicsRequestBase::render(bool prettify) {
    xml::Element doc = document();
    if (prettify) {
        xml::Element copy = xml::XML(doc.render());
        xml::prettify_xml(copy);
        return copy.render();
    }
    return doc.render();
}

xml::Element EbicsRequestBase::send() {
    const core::Bytes body = render();
    const auto& log = logger();
    if (log.is_enabled_for(core::LogLevel::debug))
        log.debug("EBICS request:\n%s", masked_text(document()));
    // Handed on as it stands: 0 and below fail as the host's opener fails them.
    const auto timeout = static_cast<double>(client_.timeout());
    net::Response reply =
        transport::urlopen(client_.bank()->url(), body, client_.check_ssl_certificates(), timeout);
    xml::Element response = xml::XML(reply.body);
    if (log.is_enabled_for(core::LogLevel::debug))
        log.debug("EBICS response:\n%s", masked_text(response));
    if (kind() == Kind::hev) {
        const long code = return_code(response, "SystemReturnCode/ReturnCode");
        if (code >= 60000)
            throw TechnicalError(
                code, response_text(response, "SystemReturnCode/ReportText").value_or(""));
        return response;
    }
    if (response_signed()) check_places(response);
    const long technical = return_code(response, "header/mutable/ReturnCode");
    if (technical >= 60000)
        throw TechnicalError(technical,
                             response_text(response, "header/mutable/ReportText").value_or(""));
    if (response_signed()) verify(response);
    const long business = return_code(response, "body/ReturnCode");
    // The header's report text describes the technical code: a business
    // error reads as the business code's own name.
    if (business >= 60000) throw FunctionalError(business);
    return response;
}

// --- the request kinds ---

xml::Element EbicsHEVRequest::build() {
    xml::ElementMaker E = maker();
    return E("ebicsHEVRequest", {E("HostID", {client().bank()->hostid()})});
}

namespace {

xml::Element order_details(xml::ElementMaker& E, std::string_view type, std::string_view attribute,
                           const std::optional<core::Text>& order_id) {
    return E("OrderDetails",
             {E("OrderType", {Text(type)}),
              order_id ? xml::Node(E("OrderID", {*order_id})) : xml::Node(),
              E("OrderAttribute", {Text(attribute)})});
}

}  // namespace

xml::Element EbicsRequestBase::key_management_header(xml::ElementMaker& E, std::string_view order_type,
                                                     std::string_view attribute,
                                                     const std::optional<Text>& order_id,
                                                     bool nonce) const {
    xml::List fixed = static_identity(E, nonce);
    fixed.emplace_back(product(E));
    fixed.emplace_back(order_details(E, order_type, attribute, order_id));
    fixed.emplace_back(E("SecurityMedium", {"0000"}));
    return E("header", {E("static", fixed), E("mutable")}, {{"authenticate", "true"}});
}

xml::Element EbicsUnsecuredRequest::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsUnsecuredRequest",
                {key_management_header(E, order_type_, "DZNNN", order_id_, false),
                 E("body", {E("DataTransfer", {E("OrderData", {crypto::pack(data_)})})})});
}

xml::Element EbicsUnsignedRequest::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsUnsignedRequest",
                {key_management_header(E, order_type_, "OZNNN", order_id_, false),
                 E("body", {E("DataTransfer",
                              {E("SignatureData", {crypto::pack(signature_)},
                                 {{"authenticate", "true"}}),
                               E("OrderData", {crypto::pack(data_)})})})});
}

xml::Element EbicsNoPubKeyDigestsRequest::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsNoPubKeyDigestsRequest",
                {key_management_header(E, order_type_, "DZHNN", std::nullopt, true), E("body")});
}

namespace {

xml::Element full_order_details(xml::ElementMaker& E, const OrderDetails& details) {
    const Text params = order_params_prefix(details.order_type) + "OrderParams";
    return E("OrderDetails", {E("OrderType", {details.order_type}),
                              details.order_id ? xml::Node(E("OrderID", {*details.order_id}))
                                               : xml::Node(),
                              E("OrderAttribute", {details.order_attribute}),
                              E(params, {details.params})});
}

}  // namespace

xml::List EbicsRequestBase::transaction_static(xml::ElementMaker& E, const OrderDetails& details) const {
    xml::List fixed = static_identity(E, true);
    fixed.emplace_back(product(E));
    fixed.emplace_back(full_order_details(E, details));
    fixed.emplace_back(bank_pubkey_digests(E));
    fixed.emplace_back(E("SecurityMedium", {"0000"}));
    return fixed;
}

xml::Element EbicsRequestUploadInit::build() {
    xml::ElementMaker E = maker();
    xml::List fixed = transaction_static(E, details_);
    fixed.emplace_back(E("NumSegments", {std::to_string(segments_)}));
    const auto e = bank_key(client(), "E");
    return root(
        E, "ebicsRequest",
        {E("header",
           {E("static", fixed), E("mutable", {E("TransactionPhase", {"Initialisation"})})},
           {{"authenticate", "true"}}),
         E("body",
           {E("DataTransfer",
              {E("DataEncryptionInfo",
                 {E("EncryptionPubKeyDigest", {e->hash().base64},
                    {{"Version", e->version()}, {"Algorithm", Text(sha256_method)}}),
                  E("TransactionKey", {key_})},
                 {{"authenticate", "true"}}),
               E("SignatureData", {signature_}, {{"authenticate", "true"}})})})});
}

namespace {

// The header of a request within a transaction: host and transaction id,
// the phase and, in the transfer phase, the segment.
xml::Element transaction_header(xml::ElementMaker& E, const Text& hostid, const Text& tid,
                                std::string_view phase, std::size_t number = 0, bool last = false) {
    xml::List changing{E("TransactionPhase", {Text(phase)})};
    if (number)
        changing.emplace_back(E("SegmentNumber", {std::to_string(number)},
                                {{"lastSegment", last ? "true" : "false"}}));
    return E("header",
             {E("static", {E("HostID", {hostid}), E("TransactionID", {tid})}), E("mutable", changing)},
             {{"authenticate", "true"}});
}

}  // namespace

xml::Element EbicsRequestUploadTransfer::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsRequest",
                {transaction_header(E, client().bank()->hostid(), tid_, "Transfer", number_, last_),
                 E("body", {E("DataTransfer", {E("OrderData", {Text(segment_)})})})});
}

xml::Element EbicsRequestDownloadInit::build() {
    xml::ElementMaker E = maker();
    xml::List fixed = transaction_static(E, details_);
    return root(E, "ebicsRequest",
                {E("header",
                   {E("static", fixed), E("mutable", {E("TransactionPhase", {"Initialisation"})})},
                   {{"authenticate", "true"}}),
                 E("body")});
}

xml::Element EbicsRequestDownloadTransfer::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsRequest",
                {transaction_header(E, client().bank()->hostid(), tid_, "Transfer", number_, last_),
                 E("body")});
}

xml::Element EbicsRequestDownloadConfirm::build() {
    xml::ElementMaker E = maker();
    return root(E, "ebicsRequest",
                {transaction_header(E, client().bank()->hostid(), tid_, "Receipt"),
                 E("body", {E("TransferReceipt", {E("ReceiptCode", {success_ ? "0" : "1"})},
                              {{"authenticate", "true"}})})});
}

}  // namespace zelvora::ebics::requests
