// The reader of ISO 20022 bank-to-customer cash management messages:
// camt.052 account reports, camt.053 statements and camt.054 debit and credit
// notifications. A document is parsed and checked once; iterating it yields
// one transaction per booked entry, batch bookings resolved from the entry
// itself or from merged camt.054 documents.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/transaction.hpp>
#include <zelvora/xml/objectify.hpp>

namespace zelvora::sepa {

using core::Text;

class CamtBatch;

// A bank transaction code: none, the code as text, or for the German issuers
// (ZKA, DK) its four parts: SWIFT code, business transaction code, primanota,
// text key, each possibly none.
using CamtClassification = std::variant<std::monostate, Text, std::array<std::optional<Text>, 4>>;

// The fields of a transaction read from a camt document, none where the
// document gives nothing. Also the caller's fields of an iteration.
struct CamtTransaction {
    std::optional<Text> bank_reference;
    std::optional<Text> iban;
    std::optional<Text> bic;
    std::optional<Text> name;
    std::optional<Text> country;
    std::vector<std::optional<Text>> address;
    std::optional<Text> ultimate_name;
    std::optional<Text> originator_id;
    std::optional<Amount> amount;
    std::vector<Text> purpose;
    std::optional<core::Date> date;
    std::optional<core::Date> valuta;
    std::optional<Text> msgid;
    std::optional<Text> kref;
    std::optional<Text> eref;
    std::optional<Text> mref;
    std::optional<Text> purpose_code;
    std::optional<Text> cheque;
    std::optional<Text> status;
    std::optional<bool> reversal;
    std::optional<Text> info;
    CamtClassification classification;
    std::optional<std::pair<std::optional<Text>, std::optional<Text>>> return_info;
    bool batch = false;
    std::optional<std::pair<std::optional<Text>, std::optional<Text>>> camt_reference;
    std::optional<Text> id;
    std::optional<Text> local_ultimate_name;
    // The detail transactions of a batch booking, read anew at every pass.
    std::shared_ptr<const CamtBatch> iter_batch;

    // The number of detail transactions (0 for a single booking).
    std::size_t size() const;
};

// The sepa module's transaction record of a camt transaction; a batch reads
// its details anew at every pass. An address line without text is empty.
std::shared_ptr<Transaction> to_transaction(CamtTransaction t);

// One pass over the detail transactions (TxDtls) of an entry, one element
// read per request.
class CamtDetails {
  public:
    CamtDetails(xml::ObjectifiedElement first, CamtTransaction base, int sign);
    // The next detail transaction; none after the last.
    std::optional<CamtTransaction> next();

  private:
    xml::ObjectifiedElement tree_;  // keeps the tree of the views alive
    xml::ObjectifiedView::iterator at_;
    CamtTransaction base_;
    int sign_;
};

// The detail transactions of a batch booking, bound to the entry's details,
// base record and direction when the batch transaction was made.
class CamtBatch {
  public:
    CamtBatch(xml::ObjectifiedElement details, CamtTransaction base, int sign, std::size_t count)
        : details_(std::move(details)), base_(std::move(base)), sign_(sign), count_(count) {}

    std::size_t count() const { return count_; }
    // A new pass over the details.
    CamtDetails pass() const { return CamtDetails(details_, base_, sign_); }

  private:
    xml::ObjectifiedElement details_;
    CamtTransaction base_;
    int sign_;
    std::size_t count_;
};

// One document given as XML text (UTF-8, encoded as its declaration says
// before parsing) or as bytes.
struct CamtInput {
    std::string_view xml;
    bool is_bytes = true;
};

class CamtDocument {
  public:
    // Parses and checks xml; camt54 documents are merged by message id (not
    // into a camt.054 document itself).
    explicit CamtDocument(CamtInput xml, const std::vector<CamtInput>& camt54 = {});

    const Text& type() const { return type_; }
    const std::optional<Text>& message_id() const { return message_id_; }
    const core::DateValue& created() const { return created_; }
    const std::optional<Text>& reference_id() const { return reference_id_; }
    const std::optional<Text>& sequence_id() const { return sequence_id_; }
    const std::optional<Text>& info() const { return info_; }
    const std::optional<Text>& iban() const { return iban_; }
    const std::optional<Text>& bic() const { return bic_; }
    const std::optional<Text>& name() const { return name_; }
    const std::optional<Text>& currency() const { return currency_; }
    const std::optional<core::Date>& date_from() const { return date_from_; }
    const std::optional<core::Date>& date_to() const { return date_to_; }
    const std::optional<Amount>& balance_open() const { return balance_open_; }
    const std::optional<Amount>& balance_close() const { return balance_close_; }
    // The number of entries over all statements.
    std::size_t size() const { return count_; }

    // One pass over the entries, one read per request. The caller's fields
    // start every entry's record.
    class Entries {
      public:
        std::optional<CamtTransaction> next();

      private:
        friend class CamtDocument;
        Entries(std::shared_ptr<const CamtDocument> document, CamtTransaction base);
        CamtTransaction transaction(xml::ObjectifiedView entry) const;
        void complete(CamtTransaction& t, const std::shared_ptr<const CamtDocument>& notification,
                      const CamtTransaction& base) const;

        std::shared_ptr<const CamtDocument> document_;  // keeps the tree alive
        CamtTransaction caller_;
        xml::ObjectifiedView::iterator sheet_, entry_;
    };
    // The document must be owned by a shared_ptr: the pass and every batch
    // transaction keep it alive.
    static Entries entries(std::shared_ptr<const CamtDocument> document,
                           CamtTransaction caller = {});

  private:
    Text type_;
    std::optional<Text> message_id_;
    core::DateValue created_;
    std::optional<Text> reference_id_, sequence_id_, info_, iban_, bic_, name_, currency_;
    std::optional<core::Date> date_from_, date_to_;
    std::optional<Amount> balance_open_, balance_close_;
    std::size_t count_ = 0;
    std::optional<xml::ObjectifiedElement> root_;  // owns the tree
    xml::ObjectifiedView sheets_;                  // the first statement, or none
    std::map<std::optional<Text>, std::shared_ptr<const CamtDocument>> c54_;
};

}  // namespace zelvora::sepa
