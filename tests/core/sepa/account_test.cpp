#include <gtest/gtest.h>

#include <expect_error.hpp>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandate.hpp>

#include "../iban/fake_bankdata.hpp"

namespace {

namespace sepa = zelvora::sepa;
namespace core = zelvora::core;
using sepa::Account;
using zelvora::test::expect_error;

constexpr const char* de_iban = "DE89370400440532013000";
constexpr const char* cid = "DE98ZZZ09999999999";

sepa::Clock on(int y, int m, int d) {
    return [=] { return core::DateTime::make(y, m, d, 12, 0, 0); };
}

TEST(Account, Fields) {
    Account a(de_iban, "Müller & Söhne", "DE", "Köln", "", std::nullopt);
    EXPECT_EQ(a.iban(), de_iban);
    EXPECT_EQ(a.bic(), std::nullopt);
    EXPECT_EQ(a.name(), "Mueller  Soehne");
    EXPECT_EQ(a.country(), "DE");
    EXPECT_EQ(a.city(), "Koeln");
    EXPECT_EQ(a.postcode(), "");
    EXPECT_EQ(a.street(), std::nullopt);
    EXPECT_EQ(a.ultimate_name(), std::nullopt);
    EXPECT_EQ(a.cid(), std::nullopt);
    EXPECT_EQ(a.mandate(), nullptr);
}

TEST(Account, KeepsIbanBicAndCountryAsGiven) {
    Account lower("de89370400440532013000", "X", "de");
    EXPECT_EQ(lower.iban(), "de89370400440532013000");
    EXPECT_EQ(lower.country(), "de");
    Account pair(std::vector<core::Text>{de_iban, "cobadeff"}, "X");
    EXPECT_EQ(pair.bic(), "cobadeff");
    Account empty_bic(std::vector<core::Text>{de_iban, ""}, "X");
    EXPECT_EQ(empty_bic.bic(), "");
    Account street(de_iban, "X", std::nullopt, std::nullopt, std::nullopt, std::string(200, 's'));
    EXPECT_EQ(street.street()->size(), 200u);
}

TEST(Account, ConstructionErrors) {
    using V = std::vector<core::Text>;
    struct Case {
        sepa::AccountId id;
        std::string name;
        std::optional<core::Text> country;
        std::string message;
    };
    const Case value_errors[] = {
        {de_iban, "€&_", std::nullopt, "missing name"},
        {de_iban, "   ", std::nullopt, "missing name"},
        {de_iban, std::string(71, 'x'), std::nullopt, "max length of name exceeded"},
        {de_iban, std::string(36 * 2, '\0'), std::nullopt, "missing name"},
        {de_iban, "X", "DEU", "invalid country code"},
        {de_iban, "X", "AT", "invalid iban or bic"},
        {"DE89 3704 0044 0532 0130 00", "X", std::nullopt, "invalid iban or bic"},
        {"DE89370400440532013001", "X", std::nullopt, "invalid iban or bic"},
        {V{de_iban, "BNPAFRPP"}, "X", std::nullopt, "invalid iban or bic"},
        {V{de_iban, "a", "b"}, "X", std::nullopt, "too many values to unpack (expected 2)"},
        {V{de_iban}, "X", std::nullopt, "not enough values to unpack (expected 2, got 1)"},
        {V{"0532 013000", "37040044"}, "X", std::nullopt, "invalid iban or bic"},
    };
    for (const auto& c : value_errors)
        expect_error<core::ValueError>([&] { Account(c.id, c.name, c.country); }, c.message,
                                       c.message);
    expect_error<core::IndexError>([] { Account(V{}, "X"); }, "sequence index out of range");
    expect_error<core::IndexError>([] { Account(V{"532013000"}, "X"); },
                                   "sequence index out of range");
    expect_error<core::RuntimeError>(
        [] {
            Account(V{"532013000", "37040044"}, "X");
        },
        "kontocheck library not loaded");
}

TEST(Account, NameLimitCountsTheEncodedText) {
    EXPECT_EQ(Account(de_iban, std::string(70, 'x')).name().size(), 70u);
    std::string umlauts;
    for (int i = 0; i < 36; ++i) umlauts += "ä";
    expect_error<core::ValueError>([&] { Account(de_iban, umlauts); },
                                   "max length of name exceeded");
    EXPECT_EQ(Account(de_iban, "X", "").country(), "");
}

TEST(Account, BankDataCreatesIbanAndLooksUpBic) {
    zelvora::iban::testing::WithBankData bank;
    bank.library->bics[de_iban] = "COBADEFFXXX";
    Account created(std::vector<core::Text>{"0532013000", "37040044"}, "X");
    EXPECT_EQ(created.iban(), "DE89370400440532013000");
    EXPECT_EQ(created.bic(), "COBADEFFXXX");
    EXPECT_EQ(Account(de_iban, "X").bic(), "COBADEFFXXX");
    // Only an IBAN stored with "DE" in upper case is looked up.
    EXPECT_EQ(Account("de89370400440532013000", "X").bic(), std::nullopt);
    EXPECT_EQ(Account(std::vector<core::Text>{de_iban, "cobadeffxxx"}, "X").bic(), "cobadeffxxx");
}

TEST(Account, UltimateName) {
    Account a(de_iban, "X");
    a.set_ultimate_name("Straße");
    EXPECT_EQ(a.ultimate_name(), "Strasse");
    a.set_ultimate_name("€");
    EXPECT_EQ(a.ultimate_name(), "");
    expect_error<core::ValueError>([&] { a.set_ultimate_name(std::string(71, 'u')); },
                                   "max length of name exceeded");
    EXPECT_EQ(a.ultimate_name(), "");
    a.set_ultimate_name(std::nullopt);
    EXPECT_EQ(a.ultimate_name(), std::nullopt);
}

TEST(Account, CreditorId) {
    Account a(de_iban, "X", "DE");
    a.set_creditor_id("de98zzz09999999999");
    EXPECT_EQ(a.cid(), cid);
    expect_error<core::ValueError>([&] { a.set_creditor_id("at61zzz01234567890"); },
                                   "invalid creditor id 'AT61ZZZ01234567890'");
    EXPECT_EQ(a.cid(), cid);
    a.set_creditor_id(std::nullopt);
    EXPECT_EQ(a.cid(), std::nullopt);
    // Without a country the identifier is checked alone.
    Account nowhere(de_iban, "X");
    nowhere.set_creditor_id("AT61ZZZ01234567890");
    EXPECT_EQ(nowhere.cid(), "AT61ZZZ01234567890");
}

// A country given in lower case still belongs to the identifier's country.
TEST(Account, CreditorIdOfLowerCaseCountry) {
    Account a(de_iban, "X", "de");
    a.set_creditor_id(cid);
    EXPECT_EQ(a.cid(), cid);
    expect_error<core::ValueError>([&] { a.set_creditor_id("AT61ZZZ01234567890"); },
                                   "invalid creditor id 'AT61ZZZ01234567890'");
}

TEST(Account, Roles) {
    Account creditor(de_iban, "X");
    creditor.set_creditor_id(cid);
    expect_error<core::RuntimeError>(
        [&] { creditor.set_mandate("bad ref ", std::string("2024-01-01"), false, on(2024, 6, 1)); },
        "cannot set mandate for creditor account");

    Account debtor(de_iban, "Y");
    auto first = debtor.set_mandate("M1", std::string("2024-01-01"), false, on(2024, 6, 1));
    EXPECT_EQ(debtor.mandate(), first);
    expect_error<core::RuntimeError>([&] { debtor.set_creditor_id(cid); },
                                     "cannot set creditor-id for debtor account");
    debtor.set_creditor_id(std::nullopt);
    auto second = debtor.set_mandate("M2", core::Date{2024, 2, 1}, true, on(2024, 6, 1));
    EXPECT_EQ(debtor.mandate(), second);
    EXPECT_EQ(second->mref(), "M2");
    EXPECT_EQ(second->recurrent(), true);
}

TEST(Account, SetMandate) {
    Account a(de_iban, "X");
    auto today = on(2024, 6, 3);
    auto m =
        a.set_mandate(std::string(35, 'R'), core::DateTime::make(2024, 6, 3, 23, 59), false, today);
    EXPECT_EQ(m->signed_on(), core::DateValue(core::Date{2024, 6, 3}));
    EXPECT_EQ(m->recurrent(), false);
    EXPECT_EQ(m->b2b(), nullptr);
    EXPECT_EQ(m->cid(), std::nullopt);
    EXPECT_EQ(m->debtor(), nullptr);
    EXPECT_EQ(m->pdf_path(), std::nullopt);
    EXPECT_TRUE(m->is_valid(today));
    EXPECT_EQ(a.set_mandate("", std::string("2024-06-03T10:00:00"), false, today)->mref(), "");

    const std::pair<std::string, std::string> refused[] = {
        {std::string(36, 'R'), "max length of mref exceeded"},
        {" M1", "mref contains invalid characters"},
        {"Mä", "mref contains invalid characters"},
        {"M&1", "mref contains invalid characters"},
        {"M_1", "mref contains invalid characters"},
    };
    for (const auto& [mref, message] : refused)
        expect_error<core::ValueError>(
            [&] { a.set_mandate(mref, std::string("2024-01-01"), false, today); }, message, mref);
    expect_error<core::ValueError>(
        [&] {
            a.set_mandate("M", core::Date{2024, 6, 4}, false, today);
        },
        "invalid date of signature");
    expect_error<core::TypeError>(
        [&] { a.set_mandate("M", std::string(""), false, today); },
        "'>' not supported between instances of 'NoneType' and 'datetime.date'");
    expect_error<core::ValueError>(
        [&] { a.set_mandate("M", std::string("2024-13-01"), false, today); },
        "month must be in 1..12");
}

}  // namespace
