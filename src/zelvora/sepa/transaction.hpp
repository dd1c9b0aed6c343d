// The record of one payment (SEPATransaction), made by a payment document
// for each payment it takes and by the camt reader for each booked entry.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/amount.hpp>

namespace zelvora::sepa {

class Transaction;

// The underlying records of a batch booking: how many there are, and a
// factory that makes them anew for every iteration.
struct BatchRecords {
    std::size_t count = 0;
    std::function<std::vector<std::shared_ptr<Transaction>>()> make;
};

// A classification: none, a plain text, or for German banks the four parts
// (SWIFT code, business transaction code, primanota, text key), each
// possibly none.
using Classification =
    std::variant<std::monostate, core::Text, std::array<std::optional<core::Text>, 4>>;

// What only a booked entry of a statement carries.
struct Booking {
    std::optional<core::Text> bank_reference;
    std::vector<core::Text> address;
    std::optional<core::Text> originator_id;
    std::optional<core::Date> valuta;
    std::optional<core::Text> cheque;
    std::optional<bool> reversal;
    std::optional<core::Text> info;
    Classification classification;
    std::optional<std::pair<std::optional<core::Text>, std::optional<core::Text>>> return_info;
    std::optional<std::pair<std::optional<core::Text>, core::Text>> camt_reference;
    bool batch = false;
    std::shared_ptr<const BatchRecords> iter_batch;
};

// Fields hold exactly what the creator gave; none marks a field not given
// (the camt reader completes records by that rule).
class Transaction {
  public:
    // Every record has an amount.
    explicit Transaction(Amount value) : amount(std::move(value)) {}

    std::optional<core::Text> id;      // instruction identifier
    std::shared_ptr<Account> account;  // the remote account, the caller's own object
    std::optional<core::Text> iban;
    std::optional<core::Text> bic;
    std::optional<core::Text> name;
    std::optional<core::Text> country;
    std::optional<core::Text> ultimate_name;
    Amount amount;  // debits negative
    // (text) or (structured reference, text) for a payment of a document;
    // the purpose lines for a booked entry.
    std::vector<core::Text> purpose;
    std::optional<core::Date> date;  // booking or due date
    std::optional<core::Text> msgid;
    std::optional<core::Text> kref;
    std::optional<core::Text> eref;
    std::optional<core::Text> mref;
    std::optional<core::Text> purpose_code;
    std::optional<core::Text> status;  // INFO, PDNG or BOOK
    std::optional<core::Text> local_ultimate_name;

    // The booking fields, made on first write; payments of a document have none.
    Booking& booking() {
        if (!booking_) booking_ = std::make_unique<Booking>();
        return *booking_;
    }
    const Booking& booking() const {
        static const Booking none;
        return booking_ ? *booking_ : none;
    }

    // The remote account: the one kept, else one built once from the IBAN
    // (with the BIC when there is one), name and country, given the ultimate
    // name. The Account constructor's errors propagate and leave nothing
    // stored; a refused ultimate name propagates after the account is stored.
    std::shared_ptr<Account> get_account();

    // The underlying records of a batch booking: their number, and a new
    // list of them (empty for a single payment).
    std::size_t size() const { return booking().iter_batch ? booking().iter_batch->count : 0; }
    std::vector<std::shared_ptr<Transaction>> records() const {
        const auto& source = booking().iter_batch;
        return source && source->make ? source->make()
                                      : std::vector<std::shared_ptr<Transaction>>{};
    }

  private:
    std::unique_ptr<Booking> booking_;
};

// The attribute that a creator's field names: a field with one leading
// underscore names itself, one with two gets "_SEPATransaction" in front
// ("__iter_batch"), any other one underscore ("iban" names "_iban").
// AttributeError "SEPATransaction has no attribute '%s'" with the formed name
// when the record has no such attribute.
core::Text transaction_attribute(std::string_view field);

}  // namespace zelvora::sepa
