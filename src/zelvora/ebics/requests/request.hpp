// The EBICS requests: their XML, the authentication signature, sending and
// the verification of the bank's response.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <zelvora/core/log.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/xml/builder.hpp>
#include <zelvora/xml/element.hpp>

namespace zelvora::ebics::requests {

using client::EbicsClient;

// Where a request goes and how its answer is checked.
enum class Kind {
    hev,                  // ebicsHEVRequest, H000
    unsecured,            // INI, HIA
    unsigned_,            // H3K
    no_pubkey_digests,    // HPB
    upload_init,
    upload_transfer,
    download_init,
    download_transfer,
    download_confirm,
};

// SHA-256 over the concatenated inclusive c14n of every element of the tree
// whose attribute authenticate is "true", in document order.
core::Bytes authentication_digest(const xml::Element& root);

// The one element at path (child steps from the root of an answer), none
// when the answer has none; VerificationError when it has several, for a
// second one is what someone on the path adds beside what the bank signed.
std::optional<xml::Element> response_element(const xml::Element& response, std::string_view path);
// Its text ("" for an empty element).
std::optional<core::Text> response_text(const xml::Element& response, std::string_view path);

// The text of every element whose name ends in OrderData or SignatureValue
// replaced by "[...]", on a copy: what the debug log shows of a document.
core::Text masked_text(const xml::Element& root);

struct OrderDetails;

class EbicsRequestBase {
  public:
    explicit EbicsRequestBase(const EbicsClient& client) : client_(client) {}
    virtual ~EbicsRequestBase() = default;

    virtual Kind kind() const = 0;
    // The request document, unsigned.
    virtual xml::Element build() = 0;

    // The document built and, for every kind but HEV and INI/HIA, signed.
    xml::Element document();
    // The rendered document; prettify indents it after signing.
    core::Bytes render(bool prettify = false);
    // Posts the request, parses the response, verifies it where EBICS signs
    // responses and raises return codes of 060000 and more.
    xml::Element send();

    const EbicsClient& client() const { return client_; }

  protected:
    // The builder of the version's namespace, with ds declared.
    xml::ElementMaker maker() const;
    const core::Text& ns() const;
    // Root element with Version and Revision.
    xml::Element root(xml::ElementMaker& E, std::string_view name, xml::List children) const;
    // HostID ... SystemID for static headers; nonce/timestamp when asked.
    xml::List static_identity(xml::ElementMaker& E, bool nonce) const;
    xml::Element product(xml::ElementMaker& E) const;
    xml::Element bank_pubkey_digests(xml::ElementMaker& E) const;
    // The static header of an upload or download initialisation, up to SecurityMedium.
    xml::List transaction_static(xml::ElementMaker& E, const OrderDetails& details) const;
    // The header of INI, HIA, H3K and HPB.
    xml::Element key_management_header(xml::ElementMaker& E, std::string_view order_type,
                                       std::string_view attribute,
                                       const std::optional<core::Text>& order_id, bool nonce) const;
    bool signs() const;
    bool response_signed() const;

  private:
    void sign(xml::Element& root) const;
    void check_places(const xml::Element& response) const;
    void verify(const xml::Element& response) const;
    const EbicsClient& client_;
    std::optional<xml::Element> document_;
};

class EbicsHEVRequest : public EbicsRequestBase {
  public:
    using EbicsRequestBase::EbicsRequestBase;
    Kind kind() const override { return Kind::hev; }
    xml::Element build() override;
};

// INI and HIA: the order data compressed, neither signed nor encrypted.
class EbicsUnsecuredRequest : public EbicsRequestBase {
  public:
    EbicsUnsecuredRequest(const EbicsClient& client, std::string_view order_type,
                          std::string_view order_data, std::optional<core::Text> order_id)
        : EbicsRequestBase(client), order_type_(order_type), data_(order_data),
          order_id_(std::move(order_id)) {}
    Kind kind() const override { return Kind::unsecured; }
    xml::Element build() override;

  private:
    core::Text order_type_;
    core::Bytes data_;
    std::optional<core::Text> order_id_;
};

// H3K: order data and the user's signature, compressed, not encrypted.
class EbicsUnsignedRequest : public EbicsRequestBase {
  public:
    EbicsUnsignedRequest(const EbicsClient& client, std::string_view order_type,
                         std::string_view order_data, std::string_view signature_data,
                         std::optional<core::Text> order_id)
        : EbicsRequestBase(client), order_type_(order_type), data_(order_data),
          signature_(signature_data), order_id_(std::move(order_id)) {}
    Kind kind() const override { return Kind::unsigned_; }
    xml::Element build() override;

  private:
    core::Text order_type_;
    core::Bytes data_, signature_;
    std::optional<core::Text> order_id_;
};

// HPB.
class EbicsNoPubKeyDigestsRequest : public EbicsRequestBase {
  public:
    EbicsNoPubKeyDigestsRequest(const EbicsClient& client, std::string_view order_type)
        : EbicsRequestBase(client), order_type_(order_type) {}
    Kind kind() const override { return Kind::no_pubkey_digests; }
    xml::Element build() override;

  private:
    core::Text order_type_;
};

struct OrderDetails {
    core::Text order_type;
    core::Text order_attribute;
    std::optional<core::Text> order_id;
    xml::Node params;  // children of the "%sOrderParams" element
};

class EbicsRequestUploadInit : public EbicsRequestBase {
  public:
    // transaction_key: encrypted for the bank, Base64; signature_data packed.
    EbicsRequestUploadInit(const EbicsClient& client, OrderDetails details,
                           core::Text transaction_key, core::Text signature_data,
                           std::size_t num_segments)
        : EbicsRequestBase(client), details_(std::move(details)), key_(std::move(transaction_key)),
          signature_(std::move(signature_data)), segments_(num_segments) {}
    Kind kind() const override { return Kind::upload_init; }
    xml::Element build() override;

  private:
    OrderDetails details_;
    core::Text key_, signature_;
    std::size_t segments_;
};

class EbicsRequestUploadTransfer : public EbicsRequestBase {
  public:
    EbicsRequestUploadTransfer(const EbicsClient& client, std::string_view transaction_id,
                               std::string_view segment, std::size_t number, bool last)
        : EbicsRequestBase(client), tid_(transaction_id), segment_(segment), number_(number),
          last_(last) {}
    Kind kind() const override { return Kind::upload_transfer; }
    xml::Element build() override;

  private:
    core::Text tid_;
    std::string_view segment_;
    std::size_t number_;
    bool last_;
};

class EbicsRequestDownloadInit : public EbicsRequestBase {
  public:
    EbicsRequestDownloadInit(const EbicsClient& client, OrderDetails details)
        : EbicsRequestBase(client), details_(std::move(details)) {}
    Kind kind() const override { return Kind::download_init; }
    xml::Element build() override;

  private:
    OrderDetails details_;
};

class EbicsRequestDownloadTransfer : public EbicsRequestBase {
  public:
    EbicsRequestDownloadTransfer(const EbicsClient& client, std::string_view transaction_id,
                                 std::size_t number, bool last)
        : EbicsRequestBase(client), tid_(transaction_id), number_(number), last_(last) {}
    Kind kind() const override { return Kind::download_transfer; }
    xml::Element build() override;

  private:
    core::Text tid_;
    std::size_t number_;
    bool last_;
};

class EbicsRequestDownloadConfirm : public EbicsRequestBase {
  public:
    EbicsRequestDownloadConfirm(const EbicsClient& client, std::string_view transaction_id,
                                bool success)
        : EbicsRequestBase(client), tid_(transaction_id), success_(success) {}
    Kind kind() const override { return Kind::download_confirm; }
    xml::Element build() override;

  private:
    core::Text tid_;
    bool success_;
};

// The logger "zelvora.ebics".
const core::Logger& logger();

}  // namespace zelvora::ebics::requests
