#include <zelvora/sepa/batch.hpp>
#include <zelvora/sepa/transaction.hpp>

namespace zelvora::sepa {

namespace {

// The 29 attributes of a record, in the order construction sets them.
constexpr std::string_view attributes[] = {
    "_id",
    "_account",
    "_bank_reference",
    "_iban",
    "_bic",
    "_name",
    "_country",
    "_address",
    "_ultimate_name",
    "_originator_id",
    "_amount",
    "_purpose",
    "_date",
    "_valuta",
    "_msgid",
    "_kref",
    "_eref",
    "_mref",
    "_purpose_code",
    "_cheque",
    "_status",
    "_reversal",
    "_info",
    "_classification",
    "_return_info",
    "_camt_reference",
    "_local_ultimate_name",
    "_batch",
    "_SEPATransaction__iter_batch",
};

}  // namespace

core::Text transaction_attribute(std::string_view field) {
    core::Text name = field.starts_with("__")  ? "_SEPATransaction" + core::Text(field)
                      : field.starts_with("_") ? core::Text(field)
                                               : "_" + core::Text(field);
    for (auto a : attributes)
        if (a == name) return name;
    throw core::AttributeError("SEPATransaction has no attribute '" + name + "'");
}

std::shared_ptr<Account> Transaction::get_account() {
    if (account) return account;
    // As the constructor's argument check refuses a name that is not text.
    if (!name) throw core::TypeError("'name' must be of type str, got type NoneType: None");
    AccountId identifier = iban.value_or("");
    if (bic && !bic->empty()) identifier = std::vector<core::Text>{iban.value_or(""), *bic};
    auto made = std::make_shared<Account>(identifier, *name, country);
    account = made;
    made->set_ultimate_name(ultimate_name);
    return made;
}

void TransactionList::add(std::shared_ptr<Transaction> transaction) {
    if (transaction->kref != kref_ || transaction->date != due_date_)
        throw core::ValueError("transcation does not match");
    transactions_.push_back(std::move(transaction));
}

std::optional<Amount> TransactionList::total(const AmountSettings& settings) const {
    if (transactions_.empty()) return std::nullopt;
    Amount sum = transactions_.front()->amount;
    for (std::size_t i = 1; i < transactions_.size(); ++i)
        sum = sum.plus(sum.operand(transactions_[i]->amount, "+", false, {}), {}, settings);
    return sum;
}

}  // namespace zelvora::sepa
