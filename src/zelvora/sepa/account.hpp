// The account holder of SEPA payments, mandates and statements.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/calendar.hpp>

namespace zelvora::sepa {

class Mandate;

// What identifies the account: an IBAN, or a sequence of texts holding
// (IBAN, BIC) or a German (account number, bank code).
using AccountId = std::variant<core::Text, std::vector<core::Text>>;

// The date of a mandate's signature: ISO 8601 text, a date or a date-time.
using SignatureDate = std::variant<core::Text, core::Date, core::DateTime>;

// An account holder with a checked IBAN, a BIC, a name and postal address in
// the SEPA character set, an optional ultimate name and, by its role, a
// creditor identifier or a mandate. IBAN, BIC and country are kept exactly
// as given. Two accounts are the same only when they are the same object.
class Account {
  public:
    // Errors, in the order they are tested: ValueError "missing name", "max
    // length of name exceeded" (70 characters after encoding), "invalid
    // country code" (a non-empty country that is not two characters);
    // IndexError for an empty sequence or a lone account number; ValueError
    // when an (IBAN, BIC) sequence has not two items; the errors of
    // create_iban and get_bic; ValueError "invalid iban or bic".
    Account(const AccountId& iban, std::string_view name,
            std::optional<core::Text> country = std::nullopt,
            std::optional<core::Text> city = std::nullopt,
            std::optional<core::Text> postcode = std::nullopt,
            std::optional<core::Text> street = std::nullopt);

    // A copy holds the original's mandate as its own.
    Account(const Account& other);
    Account& operator=(const Account& other);
    Account(Account&&) = default;
    Account& operator=(Account&&) = default;

    const core::Text& iban() const noexcept { return iban_; }
    const std::optional<core::Text>& bic() const noexcept { return bic_; }
    const core::Text& name() const noexcept { return name_; }
    const std::optional<core::Text>& country() const noexcept { return country_; }
    const std::optional<core::Text>& city() const noexcept { return city_; }
    const std::optional<core::Text>& postcode() const noexcept { return postcode_; }
    const std::optional<core::Text>& street() const noexcept { return street_; }
    const std::optional<core::Text>& ultimate_name() const noexcept { return ultimate_name_; }
    const std::optional<core::Text>& cid() const noexcept { return cid_; }
    // The debtor's mandate, or null.
    std::shared_ptr<Mandate> mandate() const;

    // None clears it; else encoded, ValueError "max length of name exceeded"
    // beyond 70 characters. Empty text is kept.
    void set_ultimate_name(std::optional<std::string_view> name);

    // None clears it. RuntimeError "cannot set creditor-id for debtor
    // account"; the identifier is upper-cased and checked against the
    // account's country, upper-cased too: ValueError "invalid creditor id
    // '%s'".
    void set_creditor_id(std::optional<std::string_view> cid);

    // A new mandate for this debtor account, replacing one set earlier by
    // this call. RuntimeError "cannot set mandate for creditor account" or
    // "current mandate cannot be replaced" (a stored mandate); ValueError
    // "max length of mref exceeded" (35), "mref contains invalid characters"
    // (encode_sepa would change it), the errors of parse_iso8601, TypeError
    // for empty text, ValueError "invalid date of signature" after today.
    std::shared_ptr<Mandate> set_mandate(std::string_view mref, const SignatureDate& signed_on,
                                         bool recurrent = false, const Clock& clock = local_now);

  private:
    friend class Mandate;

    core::Text iban_;
    std::optional<core::Text> bic_;
    core::Text name_;
    std::optional<core::Text> country_;
    std::optional<core::Text> city_;
    std::optional<core::Text> postcode_;
    std::optional<core::Text> street_;
    std::optional<core::Text> ultimate_name_;
    std::optional<core::Text> cid_;
    // A mandate this account holds: its own, or the stored one of an account
    // copied from a stored mandate's debtor.
    std::shared_ptr<Mandate> mandate_;
    // The stored mandate whose debtor this account is; that mandate owns the
    // account, so the link back must not own it.
    std::weak_ptr<Mandate> stored_mandate_;
};

}  // namespace zelvora::sepa
