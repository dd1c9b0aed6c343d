// Fixtures of the payment document suites: a fixed environment (UUIDs and
// clocks) and the accounts the documents are made of.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/document.hpp>
#include <zelvora/sepa/mandate.hpp>

namespace zelvora::sepa::test {

// Monday 2027-01-04, 10:11:12 local time and UTC.
inline core::DateTime fixed_now() { return core::DateTime{{2027, 1, 4}, 10, 11, 12}; }

// UUIDs ...01, ...02, ... in order and the fixed time.
inline std::shared_ptr<const DocumentEnvironment> fixed_environment() {
    auto env = std::make_shared<DocumentEnvironment>(*default_document_environment());
    auto counter = std::make_shared<int>(0);
    env->new_uuid = [counter] {
        Uuid u{};
        u[15] = static_cast<std::uint8_t>(++*counter);
        u[6] = 0x40;
        u[8] = 0x80;
        return u;
    };
    env->now = [] {
        return std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + std::chrono::hours(10) +
               std::chrono::minutes(11) + std::chrono::seconds(12);
    };
    env->clock = fixed_now;
    return env;
}

inline std::shared_ptr<Account> account(const std::string& iban, const std::string& name,
                                        std::optional<std::string> bic = {},
                                        std::optional<std::string> country = {}) {
    if (bic) return std::make_shared<Account>(std::vector<std::string>{iban, *bic}, name, country);
    return std::make_shared<Account>(iban, name, country);
}

inline std::shared_ptr<Account> with_address(const std::string& iban, const std::string& name,
                                             std::optional<std::string> bic, std::string country,
                                             std::optional<std::string> street,
                                             std::optional<std::string> postcode,
                                             std::optional<std::string> city) {
    AccountId id = iban;
    if (bic) id = std::vector<std::string>{iban, *bic};
    return std::make_shared<Account>(id, name, country, city, postcode, street);
}

inline std::shared_ptr<Account> creditor(const std::string& iban, const std::string& name,
                                         const std::string& cid,
                                         std::optional<std::string> bic = {}) {
    auto a = account(iban, name, bic);
    a->set_creditor_id(cid);
    return a;
}

inline std::shared_ptr<Account> debtor(const std::string& iban, const std::string& name,
                                       const std::string& mref, core::Date signed_on,
                                       bool recurrent, std::optional<std::string> bic = {}) {
    auto a = account(iban, name, bic);
    a->set_mandate(mref, signed_on, recurrent, fixed_now);
    return a;
}

// The debtor account of a stored mandate: its record as a mandate PDF
// carries it, read without the checks of set_mandate.
inline std::shared_ptr<Account> stored_debtor(pdf::SepaInfo mandate, const std::string& iban,
                                              const std::string& name) {
    mandate["debtor"] = {{"iban", iban},       {"bic", nullptr},          {"name", name},
                         {"country", nullptr}, {"city", nullptr},         {"postcode", nullptr},
                         {"street", nullptr},  {"ultimate_name", nullptr}};
    return Mandate::from_record(mandate)->debtor();
}

}  // namespace zelvora::sepa::test
