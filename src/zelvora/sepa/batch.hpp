// One batch of a payment document (SEPATransactionList): the payments that
// share a batch identifier, and with it a due date and a modality, in the
// order they were added. It becomes one payment block of the message.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/transaction.hpp>

namespace zelvora::sepa {

class TransactionList {
  public:
    TransactionList(core::Text kref, core::Date due_date, core::Text modality)
        : kref_(std::move(kref)), due_date_(due_date), modality_(std::move(modality)) {}

    const core::Text& kref() const { return kref_; }
    const core::Date& due_date() const { return due_date_; }
    // "NORM" or "HIGH" for a credit transfer, "RCUR" or "OOFF" for a direct debit.
    const core::Text& modality() const { return modality_; }

    // Appends a payment of this batch: ValueError "transcation does not
    // match" for another batch identifier or another date.
    void add(std::shared_ptr<Transaction> transaction);

    const std::vector<std::shared_ptr<Transaction>>& transactions() const { return transactions_; }
    std::size_t count() const { return transactions_.size(); }
    // The sum of the amounts, in the first one's currency; none while empty.
    std::optional<Amount> total(const AmountSettings& settings = {}) const;

  private:
    core::Text kref_;
    core::Date due_date_;
    core::Text modality_;
    std::vector<std::shared_ptr<Transaction>> transactions_;
};

}  // namespace zelvora::sepa
