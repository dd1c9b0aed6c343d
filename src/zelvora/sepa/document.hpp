// SEPA payment documents: the credit transfer (pain.001) and the direct
// debit (pain.008). A document belongs to one local account, takes its
// payments one by one through add_transaction, which validates each, fixes
// its due date and identifiers, refuses duplicates and files it into the
// batch of its due date and modality, and renders itself as XML.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/batch.hpp>
#include <zelvora/sepa/calendar.hpp>
#include <zelvora/sepa/identifiers.hpp>
#include <zelvora/sepa/transaction.hpp>

namespace zelvora::sepa {

// What documents take from their surroundings. The host replaces the code
// look-ups by its mutable tables; tests fix the random and clock parts.
struct DocumentEnvironment {
    // A random (version 4) UUID: each document's identity.
    std::function<Uuid()> new_uuid;
    // The current time, for the message's creation time stamp.
    std::function<std::chrono::system_clock::time_point()> now;
    // The local date and time of due dates and mandate validity.
    Clock clock;
    // The settings of the amounts a document makes (the host's Amount class
    // attributes); the currency is always the document's.
    std::function<AmountSettings()> amount_settings;
    // Whether a code is a category purpose (document) or an external
    // purpose (payment), compared exactly.
    std::function<bool(std::string_view)> is_category_purpose;
    std::function<bool(std::string_view)> is_external_purpose;
};

// The library's own: random UUIDs, the system clocks and the stored code
// tables.
std::shared_ptr<const DocumentEnvironment> default_document_environment();

// A version 4 UUID from the system's random source.
Uuid random_uuid();

// The amount of a payment: a number in the document's currency or an Amount.
using PaymentAmount = std::variant<double, Amount>;
// The purpose: a text, or a pair (structured reference, text) given as a
// tuple or list.
using Purpose = std::variant<core::Text, std::vector<core::Text>>;
// The due date: none or a number of lead days, an ISO 8601 text, a date or
// a date-time.
using DueDate = std::variant<std::monostate, std::int64_t, core::Text, core::Date, core::DateTime>;

// The pain scheme table of a document kind.
struct PainSchemes {
    core::Text default_scheme;  // "pain.001.001.03"
    core::Text type;            // "001"
    std::vector<core::Text> versions;
};

// An entry of a class table keyed by the country of an IBAN.
struct CountryEntry {
    std::string_view country;
    std::string_view value;
};

// What the class tables of a document kind give for one local account: the
// scheme table (its default the one of the account's country, if the table
// has one), the default currency and the identification of the initiating
// party ('P' private, 'O' organisation, none). A host whose classes hold
// their own tables reads them there and passes them to the constructor.
struct LocalTables {
    PainSchemes schemes;
    core::Text currency;
    std::optional<char> initiating_party_id;
};

class Document {
  public:
    virtual ~Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // "NORM" or "HIGH" for a credit transfer, "CORE" or "B2B" for a direct debit.
    const core::Text& type() const { return type_; }
    // The message as UTF-8 bytes with an XML declaration.
    virtual core::Bytes render() const = 0;

    const core::Text& pain_scheme() const { return pain_scheme_; }
    // "urn:iso:std:iso:20022:tech:xsd:" and the scheme.
    const core::Text& xml_namespace() const { return namespace_; }
    const Uuid& uuid() const { return uuid_; }
    const core::Text& message_id() const { return message_id_; }
    const std::shared_ptr<Account>& account() const { return account_; }
    std::int64_t cutoff() const { return cutoff_; }
    bool batch() const { return batch_; }
    const std::optional<core::Text>& cat_purpose() const { return cat_purpose_; }
    const core::Text& currency() const { return currency_; }
    const DocumentEnvironment& environment() const { return *environment_; }

    // Whether remote BICs are checked against the SEPA clearing directory;
    // setting it true needs the German bank-data library (RuntimeError
    // "kontocheck library not loaded").
    bool scl_check() const { return scl_check_; }
    void set_scl_check(bool on);

    // The batches, in the order their first payments arrived.
    std::size_t size() const { return batches_.size(); }
    const std::vector<std::shared_ptr<TransactionList>>& batches() const { return batches_; }

    // The country to creditor-identifier kind of the initiating party ('P'
    // private, 'O' organisation), none for other countries.
    static std::optional<char> initiating_party_id_kind(std::string_view iban);
    // The default currency of an IBAN's country.
    static std::string_view default_currency(std::string_view iban);
    // The two country tables above, in their order.
    static std::span<const CountryEntry> initiating_party_ids();
    static std::span<const CountryEntry> currencies();

    // Validates one payment for the remote account and files it into the
    // batch of its due date and modality; every test runs before the first
    // change, so a refused payment leaves the document as it was. A control
    // character in a text the message writes as kept here (structured
    // reference, purpose code) is refused as rendering would refuse it.
    std::shared_ptr<Transaction> add(std::shared_ptr<Account> account, PaymentAmount amount,
                                     Purpose purpose, std::optional<core::Text> eref,
                                     std::optional<core::Text> ext_purpose, DueDate due_date,
                                     const core::Text& modality);

  protected:
    // type is one of the kind's types (ValueError "invalid type '%s'"); the
    // host's tables, else the kind's schemes and the library's country tables.
    Document(const PainSchemes& schemes, const LocalTables* tables, std::string_view type,
             std::initializer_list<std::string_view> types, std::shared_ptr<Account> account,
             std::int64_t cutoff, bool batch, std::optional<core::Text> cat_purpose,
             std::optional<core::Text> scheme, std::optional<core::Text> currency,
             std::shared_ptr<const DocumentEnvironment> environment);

  private:
    core::Text type_;
    core::Text pain_scheme_;
    core::Text namespace_;
    Uuid uuid_{};
    core::Text message_id_;
    std::shared_ptr<Account> account_;
    std::int64_t cutoff_;
    bool batch_;
    std::optional<core::Text> cat_purpose_;
    core::Text currency_;
    std::shared_ptr<const DocumentEnvironment> environment_;
    bool scl_check_ = false;
    std::vector<std::shared_ptr<TransactionList>> batches_;
    std::unordered_map<core::Text, std::size_t> batch_index_;
    struct UuidHash {
        std::size_t operator()(const Uuid& u) const noexcept;
    };
    std::unordered_set<Uuid, UuidHash> txids_;
};

// A SEPA credit transfer: the local account pays remote creditors.
class CreditTransfer : public Document {
  public:
    static const PainSchemes schemes;

    // type "NORM" or "HIGH" (ValueError otherwise); the local account of an
    // IBAN of IE, GB or ES needs a creditor identifier.
    explicit CreditTransfer(
        std::shared_ptr<Account> account, std::string_view type = "NORM", std::int64_t cutoff = 14,
        bool batch = true, std::optional<core::Text> cat_purpose = {},
        std::optional<core::Text> scheme = {}, std::optional<core::Text> currency = {},
        std::shared_ptr<const DocumentEnvironment> environment = default_document_environment(),
        const LocalTables* tables = nullptr);

    std::shared_ptr<Transaction> add_transaction(std::shared_ptr<Account> account,
                                                 PaymentAmount amount, Purpose purpose,
                                                 std::optional<core::Text> eref = {},
                                                 std::optional<core::Text> ext_purpose = {},
                                                 DueDate due_date = {});

    core::Bytes render() const override;
    // With the initiating party identified as a host's class table says.
    core::Bytes render(std::optional<char> initiating_party_id) const;
};

// A SEPA direct debit: the local creditor account collects from debtors
// under their mandates.
class DirectDebit : public Document {
  public:
    static const PainSchemes schemes;

    // type "CORE" or "B2B" (ValueError otherwise); the local account needs a
    // creditor identifier.
    explicit DirectDebit(
        std::shared_ptr<Account> account, std::string_view type = "CORE", std::int64_t cutoff = 36,
        bool batch = true, std::optional<core::Text> cat_purpose = {},
        std::optional<core::Text> scheme = {}, std::optional<core::Text> currency = {},
        std::shared_ptr<const DocumentEnvironment> environment = default_document_environment(),
        const LocalTables* tables = nullptr);

    // Tests the debtor's mandate (its reference without control characters,
    // as the message names it), then adds the debit under the sequence type
    // "RCUR" (recurrent mandate) or "OOFF"; none or 0 lead days mean 1.
    std::shared_ptr<Transaction> add_transaction(std::shared_ptr<Account> account,
                                                 PaymentAmount amount, Purpose purpose,
                                                 std::optional<core::Text> eref = {},
                                                 std::optional<core::Text> ext_purpose = {},
                                                 DueDate due_date = {});

    core::Bytes render() const override;
    core::Bytes render(std::optional<char> initiating_party_id) const;
};

}  // namespace zelvora::sepa
