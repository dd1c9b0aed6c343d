#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/sepa/document.hpp>

#include "../support/expect_error.hpp"
#include "documents.hpp"

namespace zelvora::sepa {
namespace {

using zelvora::test::expect_error;
using namespace test;

const char* de_iban = "DE89370400440532013000";
const char* de_cid = "DE98ZZZ09999999999";

std::shared_ptr<Account> local() { return account(de_iban, "Local GmbH", "COBADEFFXXX"); }
std::shared_ptr<Account> remote() { return account("AT611904300234573201", "Remote", "BKAUATWW"); }

TEST(Document, SchemeNames) {
    struct Case {
        bool debit;
        std::optional<std::string> scheme;
        const char* pain_scheme;  // or the error
        bool ok;
    } cases[] = {
        {false, std::nullopt, "pain.001.001.03", true},
        {false, "", "pain.001.001.03", true},
        {false, "PAIN.001.003.03", "pain.001.003.03", true},
        {false, "pain.001.x.03", "pain.001.x.03", true},
        {false, "pain.001..03", "pain.001..03", true},
        {false, "pain.008.001.02", "invalid pain scheme 'pain.008.001.02'", false},
        {false, "pain.001.001.03.1", "invalid pain scheme 'pain.001.001.03.1'", false},
        {false, "Pain.001.001", "invalid pain scheme 'pain.001.001'", false},
        {false, "pain.001.001.02", "pain scheme version not supported", false},
        {true, std::nullopt, "pain.008.001.02", true},
        {true, "PAIN.008.003.02", "pain.008.003.02", true},
        {true, "pain.008.001.03", "pain scheme version not supported", false},
        {true, "pain.001.001.03", "invalid pain scheme 'pain.001.001.03'", false},
    };
    for (const auto& c : cases) {
        auto make = [&]() -> std::unique_ptr<Document> {
            if (c.debit)
                return std::make_unique<DirectDebit>(creditor(de_iban, "C", de_cid), "CORE", 36,
                                                     true, std::nullopt, c.scheme);
            return std::make_unique<CreditTransfer>(local(), "NORM", 14, true, std::nullopt,
                                                    c.scheme);
        };
        if (c.ok) {
            auto doc = make();
            EXPECT_EQ(doc->pain_scheme(), c.pain_scheme);
            EXPECT_EQ(doc->xml_namespace(),
                      std::string("urn:iso:std:iso:20022:tech:xsd:") + c.pain_scheme);
        } else {
            expect_error<core::ValueError>([&] { make(); }, c.pain_scheme, c.scheme.value_or(""));
        }
    }
}

TEST(Document, Currencies) {
    struct Case {
        const char* iban;
        std::optional<std::string> currency;
        const char* expected;  // or the error
    } cases[] = {
        {"CH9300762011623852957", std::nullopt, "CHF"},
        {"LI21088100002324013AA", std::nullopt, "CHF"},
        {"GB29NWBK60161331926819", std::nullopt, "GBP"},
        {"AT611904300234573201", std::nullopt, "EUR"},
        {de_iban, std::nullopt, "EUR"},
        {de_iban, "usd", "USD"},
        {de_iban, "CHF", "CHF"},
        {de_iban, "EURO", "invalid currency 'EURO'"},
        {de_iban, "EU", "invalid currency 'EU'"},
        {de_iban, "E1R", "invalid currency 'E1R'"},
    };
    for (const auto& c : cases) {
        auto a = creditor(c.iban, "Local", "GB14ZZZ123456");
        auto make = [&] {
            return CreditTransfer(a, "NORM", 14, true, std::nullopt, std::nullopt, c.currency);
        };
        if (std::string(c.expected).size() == 3)
            EXPECT_EQ(make().currency(), c.expected) << c.iban;
        else
            expect_error<core::ValueError>([&] { make(); }, c.expected, c.iban);
    }
}

TEST(Document, CategoryPurposeAndIdentity) {
    CreditTransfer sala(local(), "NORM", 14, true, "SALA");
    EXPECT_EQ(sala.cat_purpose(), "SALA");
    expect_error<core::ValueError>([] { CreditTransfer(local(), "NORM", 14, true, "sala"); },
                                   "unknown purpose code 'sala'");
    CreditTransfer a(local()), b(local());
    EXPECT_EQ(a.cat_purpose(), std::nullopt);
    EXPECT_EQ(a.message_id().size(), 32u);
    EXPECT_EQ(a.message_id().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a.message_id(), b.message_id());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_FALSE(a.scl_check());  // no bank-data library in the core suites
    expect_error<core::RuntimeError>([&] { a.set_scl_check(true); },
                                     "kontocheck library not loaded");
    a.set_scl_check(false);
}

TEST(Document, CreditorIdentifierRequirements) {
    for (auto [iban, cid] : {std::pair{"GB29NWBK60161331926819", "GB14ZZZ123456"},
                             {"IE29AIBK93115212345678", "IE84ZZZ123456"},
                             {"ES9121000418450200051332", "ES97ZZZB12345678"}}) {
        expect_error<core::ValueError>([&] { CreditTransfer(account(iban, "L")); },
                                       "missing creditor-id for account", iban);
        CreditTransfer ok(creditor(iban, "L", cid));
        EXPECT_EQ(ok.type(), "NORM");
    }
    CreditTransfer de(account(de_iban, "L"));
    CreditTransfer fr(account("FR1420041010050500013M02606", "L"));
    expect_error<core::ValueError>([] { DirectDebit(account(de_iban, "L")); },
                                   "missing creditor-id for account");
    expect_error<core::ValueError>([] { CreditTransfer(local(), "high"); }, "invalid type 'high'");
    expect_error<core::ValueError>([] { DirectDebit(creditor(de_iban, "C", de_cid), "COR1"); },
                                   "invalid type 'COR1'");
    expect_error<core::TypeError>([] { CreditTransfer(nullptr); },
                                  "account must be of type 'Account'");
}

TEST(Document, HostTables) {
    // A host's class with a German scheme, a default currency and an
    // organisation identification of the initiating party.
    LocalTables tables{{"pain.001.003.03", "001", {"03"}}, "CHF", 'O'};
    auto make = [&](std::shared_ptr<Account> a) {
        return CreditTransfer(std::move(a), "NORM", 14, true, std::nullopt, std::nullopt,
                              std::nullopt, fixed_environment(), &tables);
    };
    expect_error<core::ValueError>([&] { make(local()); }, "missing creditor-id for account");
    CreditTransfer doc = make(creditor(de_iban, "L", de_cid, "COBADEFFXXX"));
    EXPECT_EQ(doc.pain_scheme(), "pain.001.003.03");
    EXPECT_EQ(doc.currency(), "CHF");
    doc.add_transaction(remote(), 1.0, Purpose{core::Text("x")});
    for (auto [id, element] :
         {std::pair{std::optional<char>('O'), "<OrgId>"}, {std::optional<char>('P'), "<PrvtId>"}}) {
        auto xml = doc.render(id);
        EXPECT_NE(xml.find(std::string(element) + "\n            <Othr>\n              <Id>" +
                           de_cid + "</Id>"),
                  std::string::npos);
    }
    EXPECT_NE(doc.render(std::nullopt).find("<InitgPty>\n        <Nm>L</Nm>\n      </InitgPty>"),
              std::string::npos);
}

TEST(AddTransaction, RefusedPayments) {
    struct Case {
        PaymentAmount amount;
        Purpose purpose;
        std::optional<std::string> eref, ext_purpose;
        const char* message;
    } cases[] = {
        {0.0, "x", {}, {}, "invalid amount '0.00'"},
        {-1.0, "x", {}, {}, "invalid amount '-1.00'"},
        {0.004, "x", {}, {}, "invalid amount '0.00'"},
        {Amount(5.0, "CHF"), "x", {}, {}, "currency does not match: CHF"},
        {1.0,
         std::vector<std::string>{"RF18539007547034"},
         {},
         {},
         "purpose must be of type str or a tuple/list with exactly two items"},
        {1.0,
         std::vector<std::string>{"RF18539007547034", "a", "b"},
         {},
         {},
         "purpose must be of type str or a tuple/list with exactly two items"},
        {1.0,
         std::vector<std::string>{"RF18539007547035", "a"},
         {},
         {},
         "First item of purpose is not a structured reference"},
        {1.0, std::string(141, 'a'), {}, {}, "max length of purpose exceeded"},
        {1.0, std::string(140, 'a') + "\xc3\xa4", {}, {}, "max length of purpose exceeded"},
        {1.0, std::string(36, 'b'), std::string(36, 'e'), {}, "max length of eref exceeded"},
        {1.0, "x", " e", {}, "eref contains invalid characters"},
        {1.0, "x", "e/", {}, "eref contains invalid characters"},
        {1.0, "x", "a//b", {}, "eref contains invalid characters"},
        {1.0, "x", "M\xc3\xbcller", {}, "eref contains invalid characters"},
        {1.0, "x", {}, "gdds", "unknown purpose code 'gdds'"},
    };
    for (const auto& c : cases) {
        CreditTransfer doc(local(), "NORM", 14, true, {}, {}, {}, fixed_environment());
        expect_error<core::ValueError>(
            [&] { doc.add_transaction(remote(), c.amount, c.purpose, c.eref, c.ext_purpose); },
            c.message, c.message);
        EXPECT_EQ(doc.size(), 0u);
    }
    CreditTransfer doc(local(), "NORM", 14, true, {}, {}, {}, fixed_environment());
    expect_error<core::TypeError>(
        [&] { doc.add_transaction(remote(), 1.0, "x", {}, {}, std::int64_t{-1}); },
        "'due_date' must be of type date, datetime, str or int");
    expect_error<core::TypeError>([&] { doc.add_transaction(nullptr, 1.0, "x"); },
                                  "account must be of type 'Account'");
}

TEST(AddTransaction, RecordsAndBatches) {
    CreditTransfer doc(local(), "HIGH", 14, true, {}, {}, {}, fixed_environment());
    auto r = remote();
    auto t =
        doc.add_transaction(r, 0.01, "  Rechnung M\xc3\xbcller & S\xc3\xb6hne  ", "E-1", "GDDS");
    EXPECT_EQ(t->amount.value().to_double(), -0.01);
    EXPECT_EQ(t->purpose, std::vector<std::string>{"Rechnung Mueller  Soehne"});
    EXPECT_EQ(t->account, r);
    EXPECT_EQ(t->status, "INFO");
    EXPECT_EQ(t->msgid, doc.message_id());
    EXPECT_EQ(t->mref, std::nullopt);
    EXPECT_EQ(t->date, (core::Date{2027, 1, 4}));  // before the cut-off at 14:00
    ASSERT_EQ(t->id->size(), 32u);
    EXPECT_EQ(doc.batches().at(0)->modality(), "HIGH");

    // A creditor reference as the whole purpose is the structured reference.
    auto rf = doc.add_transaction(r, 1.0, "rf18539007547034");
    EXPECT_EQ(rf->purpose, (std::vector<std::string>{"RF18539007547034", ""}));
    auto blank = doc.add_transaction(r, 1.5, " RF18539007547034");
    EXPECT_EQ(blank->purpose, std::vector<std::string>{"RF18539007547034"});
    auto pair = doc.add_transaction(r, 2.0, std::vector<std::string>{"rf18539007547034", "Text"});
    EXPECT_EQ(pair->purpose, (std::vector<std::string>{"RF18539007547034", "Text"}));

    // Same due date: one batch, in order of adding; another date opens one.
    EXPECT_EQ(doc.size(), 1u);
    doc.add_transaction(r, 3.0, "later", {}, {}, std::string("2026-12-31T23:00:00"));
    doc.add_transaction(r, 4.0, "later", {}, {}, core::DateTime{{2026, 12, 31}, 8, 0, 0});
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc.batches()[0]->count(), 4u);
    EXPECT_EQ(doc.batches()[0]->transactions()[1], rf);
    EXPECT_EQ(doc.batches()[1]->due_date(), (core::Date{2026, 12, 31}));
    EXPECT_EQ(doc.batches()[0]->total()->value().to_double(), -4.51);
    EXPECT_EQ(doc.batches()[0]->kref(), t->kref);
}

TEST(AddTransaction, Duplicates) {
    CreditTransfer doc(local(), "NORM", 14, true, {}, {}, {}, fixed_environment());
    auto r = remote();
    doc.add_transaction(r, 10.0, "Invoice 1");
    doc.add_transaction(r, 10.0, "Invoice 1", "E1");
    // Blanks, case, due date and purpose code take no part in the identifier.
    struct Case {
        Purpose purpose;
        std::optional<std::string> eref, ext;
        DueDate due;
    } duplicates[] = {
        {"invoice1", std::nullopt, std::nullopt, std::int64_t{3}},
        {"Invoice 1", "NOTPROVIDED", "GDDS", {}},
        {"INVOICE  1", "e1", std::nullopt, core::Date{2020, 1, 1}},
    };
    for (const auto& c : duplicates)
        expect_error<core::ValueError>(
            [&] { doc.add_transaction(r, 10.0, c.purpose, c.eref, c.ext, c.due); },
            "duplicate transaction");
    doc.add_transaction(r, 10.01, "Invoice 1");
    CreditTransfer other(local(), "NORM", 14, true, {}, {}, {}, fixed_environment());
    other.add_transaction(r, 10.0, "Invoice 1");
    EXPECT_EQ(doc.batches()[0]->count(), 3u);
}

TEST(DirectDebit, MandateChecks) {
    auto env = fixed_environment();
    DirectDebit core_doc(creditor(de_iban, "C", de_cid), "CORE", 36, true, {}, {}, {}, env);
    DirectDebit b2b_doc(creditor(de_iban, "C", de_cid), "B2B", 36, true, {}, {}, {}, env);
    auto stored = [](pdf::SepaInfo extra) {
        pdf::SepaInfo record = {{"mref", "M-1"}, {"signed", "2026-05-01"}, {"recurrent", true}};
        for (auto& [k, v] : extra.items()) record[k] = v;
        return stored_debtor(record, "AT611904300234573201", "D");
    };
    expect_error<core::ValueError>([&] { core_doc.add_transaction(remote(), 1.0, "x"); },
                                   "account has no mandate");
    expect_error<core::RuntimeError>(
        [&] {
            core_doc.add_transaction(stored({{"cid", "AT12ZZZ00000000001"}}), 1.0, "x");
        },
        "creditor-id mismatch");
    expect_error<core::RuntimeError>(
        [&] {
            core_doc.add_transaction(stored({{"b2b", true}}), 1.0, "x");
        },
        "mandate 'M-1' is B2B only");
    expect_error<core::RuntimeError>(
        [&] {
            b2b_doc.add_transaction(stored({{"b2b", false}}), 1.0, "x");
        },
        "'M-1' is not a B2B mandate");
    EXPECT_EQ(core_doc.size(), 0u);

    auto same = [] { return debtor("AT611904300234573201", "D", "M-1", {2026, 5, 1}, true); };
    auto recurrent = core_doc.add_transaction(same(), 1.0, "x");
    auto once = core_doc.add_transaction(stored({{"recurrent", false}, {"cid", de_cid}}), 2.0, "x");
    b2b_doc.add_transaction(stored({{"b2b", true}}), 1.0, "x");
    core_doc.add_transaction(stored({{"b2b", nullptr}}), 1.5, "x");
    EXPECT_EQ(recurrent->amount.value().to_double(), 1.0);
    EXPECT_EQ(recurrent->mref, "M-1");
    // None and 0 mean one lead day; with the cut-off of 36 hours before noon
    // that is the second business day (6 January is a bank holiday).
    EXPECT_EQ(recurrent->date, (core::Date{2027, 1, 7}));
    EXPECT_EQ(core_doc.add_transaction(same(), 3.0, "x", {}, {}, std::int64_t{0})->date,
              (core::Date{2027, 1, 7}));
    EXPECT_EQ(core_doc.add_transaction(same(), 4.0, "x", {}, {}, std::int64_t{4})->date,
              (core::Date{2027, 1, 12}));
    ASSERT_EQ(core_doc.size(), 3u);
    EXPECT_EQ(core_doc.batches()[0]->modality(), "RCUR");
    EXPECT_EQ(core_doc.batches()[1]->modality(), "OOFF");
    EXPECT_EQ(once->kref, core_doc.batches()[1]->kref());
}

TEST(Batch, RefusesTransactionsOfOtherBatches) {
    TransactionList batch("K", {2027, 1, 4}, "NORM");
    EXPECT_EQ(batch.total(), std::nullopt);
    auto t = std::make_shared<Transaction>(Amount(-10.0, "EUR"));
    t->kref = "K";
    t->date = core::Date{2027, 1, 4};
    batch.add(t);
    batch.add(t);
    EXPECT_EQ(batch.count(), 2u);
    EXPECT_EQ(batch.total()->value().to_double(), -20.0);
    auto other = std::make_shared<Transaction>(Amount(1.0, "EUR"));
    other->kref = "L";
    other->date = core::Date{2027, 1, 4};
    expect_error<core::ValueError>([&] { batch.add(other); }, "transcation does not match");
    other->kref = "K";
    other->date = core::Date{2027, 1, 5};
    expect_error<core::ValueError>([&] { batch.add(other); }, "transcation does not match");
    EXPECT_EQ(batch.count(), 2u);
}

TEST(Transaction, FieldNamesOfCreators) {
    struct Case {
        const char* field;
        const char* attribute;  // or the error
        bool ok;
    } cases[] = {
        {"iban", "_iban", true},
        {"_iban", "_iban", true},
        {"__iter_batch", "_SEPATransaction__iter_batch", true},
        {"_SEPATransaction__iter_batch", "_SEPATransaction__iter_batch", true},
        {"iter_batch", "SEPATransaction has no attribute '_iter_batch'", false},
        {"__iban", "SEPATransaction has no attribute '_SEPATransaction__iban'", false},
        {"account", "_account", true},
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_EQ(transaction_attribute(c.field), c.attribute);
        else
            expect_error<core::AttributeError>([&] { transaction_attribute(c.field); },
                                               c.attribute);
    }
}

TEST(Transaction, AccountOfARecordWithout) {
    Transaction t(Amount(-1.0, "EUR"));
    t.iban = "AT611904300234573201";
    t.bic = "BKAUATWW";
    t.name = "Remote";
    t.ultimate_name = std::string(71, 'u');
    expect_error<core::ValueError>([&] { t.get_account(); }, "max length of name exceeded");
    auto made = t.get_account();  // kept from the first call, without ultimate name
    EXPECT_EQ(made->bic(), "BKAUATWW");
    EXPECT_EQ(made->ultimate_name(), std::nullopt);
    EXPECT_EQ(t.get_account(), made);
    Transaction nameless(Amount(1.0, "EUR"));
    nameless.iban = "AT611904300234573201";
    expect_error<core::TypeError>([&] { nameless.get_account(); },
                                  "'name' must be of type str, got type NoneType: None");
    EXPECT_EQ(nameless.account, nullptr);
}

}  // namespace
}  // namespace zelvora::sepa
