#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/document.hpp>
#include <zelvora/xml/parser.hpp>

#include "../support/expect_error.hpp"
#include "documents.hpp"

namespace zelvora::sepa {
namespace {

using zelvora::test::expect_error;
using namespace test;

const std::string data = ZELVORA_TEST_DATA;
const char* de_iban = "DE89370400440532013000";
const char* de_cid = "DE98ZZZ09999999999";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// xmllint's verdict on a document against one of the schemas: its output,
// empty when the document validates.
std::string schema_errors(const std::string& xml, const std::string& scheme) {
    std::string path = ::testing::TempDir() + "sepa_render_" + scheme + ".xml";
    std::ofstream(path, std::ios::binary) << xml;
    std::string command =
        "xmllint --noout --schema " + data + "/xsd/" + scheme + ".xsd " + path + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int rc = pclose(pipe);
    if (rc == 0) return {};
    return out.empty() ? "xmllint failed" : out;
}

// Element texts by path (namespace-blind), for the shape checks.
std::vector<std::string> texts(const std::string& xml, const std::string& path) {
    auto root = xml::XML(xml);
    std::vector<std::string> out;
    for (const auto& e : root.findall(path)) out.push_back(e.text().value_or(""));
    return out;
}

std::shared_ptr<Account> local_debtor() {
    return with_address(de_iban, "Zelvora Software GmbH", "COBADEFFXXX", "DE", "Hauptstrasse 1",
                        "10115", "Berlin");
}

std::shared_ptr<Account> local_creditor() {
    auto a = local_debtor();
    a->set_creditor_id(de_cid);
    return a;
}

std::unique_ptr<CreditTransfer> small_credit_transfer() {
    auto doc = std::make_unique<CreditTransfer>(local_debtor(), "NORM", 14, true, std::nullopt,
                                                std::nullopt, std::nullopt, fixed_environment());
    auto creditor_account = with_address("AT611904300234573201", "Hans Gruber", "BKAUATWWXXX", "AT",
                                         "Ringstrasse 5", "1010", "Wien");
    doc->add_transaction(creditor_account, 100.0, "Invoice 2027-001", "E2E-0001", "GDDS");
    doc->add_transaction(account("FR1420041010050500013M02606", "Marie Curie"), 12.5,
                         "RF18539007547034", std::nullopt, std::nullopt, core::Date{2027, 1, 8});
    return doc;
}

std::unique_ptr<DirectDebit> small_direct_debit() {
    auto doc = std::make_unique<DirectDebit>(local_creditor(), "CORE", 36, true, std::nullopt,
                                             std::nullopt, std::nullopt, fixed_environment());
    auto one = debtor("AT611904300234573201", "Hans Gruber", "MANDATE-0001", {2026, 6, 1}, true,
                      "BKAUATWWXXX");
    doc->add_transaction(one, 49.9, "Subscription January", "E2E-0001");
    auto two =
        debtor("FR1420041010050500013M02606", "Marie Curie", "MANDATE-0002", {2026, 11, 30}, false);
    two->set_ultimate_name("Curie Consulting");
    doc->add_transaction(two, 120.0, std::vector<std::string>{"RF18539007547034", "Order 77"});
    return doc;
}

TEST(Render, SmallCreditTransferByteForByte) {
    auto xml = small_credit_transfer()->render();
    EXPECT_EQ(xml, read_file(data + "/sepa/credit_transfer.xml"));
    EXPECT_EQ(schema_errors(xml, "pain.001.001.03"), "");
}

TEST(Render, SmallDirectDebitByteForByte) {
    auto xml = small_direct_debit()->render();
    EXPECT_EQ(xml, read_file(data + "/sepa/direct_debit.xml"));
    EXPECT_EQ(schema_errors(xml, "pain.008.001.02"), "");
}

// Both kinds over every scheme they name, with several batches (dates and
// modalities), category purpose, ultimate names, addresses, agents without
// BIC where the scheme allows them and structured references without text:
// each validates.
TEST(Render, EverySchemeValidates) {
    // The German credit transfer and the EPC direct debit need every BIC.
    auto bic = [](const char* scheme, const char* value) -> std::optional<std::string> {
        std::string s = scheme;
        if (s == "pain.001.003.03" || s == "pain.008.002.02") return value;
        return std::nullopt;
    };
    for (const char* scheme : {"pain.001.001.03", "pain.001.003.03"})
        for (const char* type : {"NORM", "HIGH"})
            for (bool batch : {true, false}) {
                auto debtor_account = local_debtor();
                debtor_account->set_ultimate_name("Zelvora Holding");
                CreditTransfer doc(debtor_account, type, 14, batch, "SALA", scheme, std::nullopt,
                                   fixed_environment());
                auto c =
                    with_address("AT611904300234573201", "Hans Gruber", bic(scheme, "BKAUATWW"),
                                 "at", std::nullopt, "1010", std::nullopt);
                c->set_ultimate_name("Gruber Holding");
                doc.add_transaction(c, 1.0, "Salary", "E/1", "SALA");
                doc.add_transaction(account("FR1420041010050500013M02606", "M", "bnpafrpp"), 2.0,
                                    "RF18539007547034", {}, {}, std::int64_t{3});
                doc.add_transaction(account("NL91ABNA0417164300", "N", bic(scheme, "ABNANL2A")),
                                    99999999.99, std::vector<std::string>{"RF18539007547034", ""});
                auto xml = doc.render();
                EXPECT_EQ(schema_errors(xml, scheme), "") << scheme << type << batch;
                EXPECT_EQ(texts(xml, ".//PmtInf").size(), 2u);
            }
    for (const char* scheme : {"pain.008.001.02", "pain.008.002.02", "pain.008.003.02"})
        for (const char* type : {"CORE", "B2B"}) {
            auto creditor_account = local_creditor();
            creditor_account->set_ultimate_name("Zelvora Holding");
            DirectDebit doc(creditor_account, type, 36, false, "CASH", scheme, std::nullopt,
                            fixed_environment());
            auto d1 = with_address("AT611904300234573201", "Hans Gruber", bic(scheme, "BKAUATWW"),
                                   "AT", "Ringstrasse 5", std::nullopt, "Wien");
            d1->set_mandate("M-1", core::Date{2026, 6, 1}, true, fixed_now);
            d1->set_ultimate_name("Gruber Holding");
            doc.add_transaction(d1, 1.0, "Fee", "E-1", "CASH");
            doc.add_transaction(debtor("FR1420041010050500013M02606", "M", "M-2", {2026, 6, 1},
                                       false, "BNPAFRPPXXX"),
                                2.0, "RF18539007547034");
            doc.add_transaction(debtor("NL91ABNA0417164300", "N", "M-3", {2026, 6, 1}, true,
                                       bic(scheme, "ABNANL2A")),
                                3.0, "Fee", {}, {}, std::int64_t{4});
            auto xml = doc.render();
            EXPECT_EQ(schema_errors(xml, scheme), "") << scheme << type;
            EXPECT_EQ(texts(xml, ".//PmtInf/PmtTpInf/SeqTp"),
                      (std::vector<std::string>{"RCUR", "OOFF", "RCUR"}));
            EXPECT_EQ(texts(xml, ".//LclInstrm/Cd"), std::vector<std::string>(3, type));
        }
}

// The German and EPC schemas take no text beside a structured reference;
// the ISO schemas do. The library writes both as given.
TEST(Render, StructuredReferenceWithTextAndTheGermanSchemas) {
    for (auto [scheme, restricted] :
         {std::pair{"pain.001.001.03", false}, {"pain.001.003.03", true}}) {
        CreditTransfer doc(local_debtor(), "NORM", 14, true, {}, scheme, {}, fixed_environment());
        doc.add_transaction(account("AT611904300234573201", "H", "BKAUATWW"), 1.0,
                            std::vector<std::string>{"RF18539007547034", "Invoice 1"});
        auto xml = doc.render();
        EXPECT_EQ(texts(xml, ".//Strd/AddtlRmtInf"), std::vector<std::string>{"Invoice 1"});
        EXPECT_EQ(schema_errors(xml, scheme).empty(), !restricted) << scheme;
    }
    for (auto [scheme, restricted] : {std::pair{"pain.008.001.02", false},
                                      {"pain.008.002.02", true},
                                      {"pain.008.003.02", true}}) {
        DirectDebit doc(local_creditor(), "CORE", 36, true, {}, scheme, {}, fixed_environment());
        doc.add_transaction(
            debtor("AT611904300234573201", "H", "M", {2026, 1, 1}, true, "BKAUATWW"), 1.0,
            std::vector<std::string>{"RF18539007547034", "Invoice 1"});
        EXPECT_EQ(schema_errors(doc.render(), scheme).empty(), !restricted) << scheme;
    }
}

TEST(Render, InitiatingPartyByCountry) {
    struct Case {
        const char* iban;
        const char* id_path;  // none: Nm only
    } cases[] = {
        {"GB29NWBK60161331926819", "PrvtId"},
        {"IE29AIBK93115212345678", "PrvtId"},
        {"ES9121000418450200051332", "OrgId"},
        {de_iban, nullptr},
    };
    for (const auto& c : cases) {
        auto a = creditor(c.iban, "Local", "GB14ZZZ123456");
        CreditTransfer doc(a, "NORM", 14, true, {}, {}, "EUR", fixed_environment());
        doc.add_transaction(account("AT611904300234573201", "H"), 1.0, "x");
        auto xml = doc.render();
        std::vector<std::string> expected;
        if (c.id_path) expected.push_back("GB14ZZZ123456");
        EXPECT_EQ(texts(xml, std::string(".//GrpHdr/InitgPty/Id/") + (c.id_path ? c.id_path : "*") +
                                 "/Othr/Id"),
                  expected)
            << c.iban;
        EXPECT_EQ(texts(xml, ".//GrpHdr/InitgPty/Nm"), std::vector<std::string>{"Local"});
        // Cleared after the document was made: refused, not written empty.
        a->set_creditor_id(std::nullopt);
        if (c.id_path)
            expect_error<core::ValueError>([&] { doc.render(); },
                                           "missing creditor-id for account");
        else
            doc.render();
    }
    DirectDebit debit(local_creditor(), "CORE", 36, true, {}, {}, {}, fixed_environment());
    debit.add_transaction(debtor("AT611904300234573201", "H", "M", {2026, 1, 1}, true), 1.0, "x");
    debit.account()->set_creditor_id(std::nullopt);
    expect_error<core::ValueError>([&] { debit.render(); }, "missing creditor-id for account");
}

TEST(Render, AddressesAgentsAndRemittance) {
    CreditTransfer doc(local_debtor(), "NORM", 14, true, {}, {}, {}, fixed_environment());
    struct Case {
        std::optional<std::string> country, street, postcode, city;
        std::vector<std::string> lines;  // Ctry first; empty: no PstlAdr
    } cases[] = {
        {std::nullopt, "S", "P", "C", {}},
        {"at", std::nullopt, std::nullopt, std::nullopt, {"AT"}},
        {"AT", "Street 1", std::nullopt, std::nullopt, {"AT", "Street 1"}},
        {"AT", std::nullopt, "12345", std::nullopt, {"AT", "12345"}},
        {"AT", std::nullopt, std::nullopt, "Berlin", {"AT", "Berlin"}},
        {"AT",
         std::string(75, 's'),
         std::string(40, 'p'),
         std::string(40, 'c'),
         {"AT", std::string(70, 's'), std::string(40, 'p') + " " + std::string(29, 'c')}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto a = std::make_shared<Account>(
            std::vector<std::string>{"AT611904300234573201", "bkauatww"}, "R" + std::to_string(n),
            c.country, c.city, c.postcode, c.street);
        doc.add_transaction(a, 1.0 + n++, "x");
    }
    // An empty purpose writes no remittance block at all.
    doc.add_transaction(account("at611904300234573201", "Lower"), 50.0, "\xe2\x82\xac\xe2\x82\xac");
    auto xml = doc.render();
    auto root = xml::XML(xml);
    auto tx = root.findall(".//CdtTrfTxInf");
    ASSERT_EQ(tx.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        std::vector<std::string> lines;
        for (const auto& e : tx[i].findall("Cdtr/PstlAdr/*")) lines.push_back(*e.text());
        EXPECT_EQ(lines, cases[i].lines) << i;
        EXPECT_EQ(tx[i].find("CdtrAgt/FinInstnId/BIC")->text(), "BKAUATWW");
    }
    EXPECT_EQ(tx[6].find("CdtrAcct/Id/IBAN")->text(), "AT611904300234573201");
    EXPECT_EQ(tx[6].find("CdtrAgt/FinInstnId/Othr/Id")->text(), "NOTPROVIDED");
    EXPECT_FALSE(tx[6].find("RmtInf"));
    EXPECT_EQ(texts(xml, ".//GrpHdr/CtrlSum"), std::vector<std::string>{"71.00"});
    EXPECT_EQ(schema_errors(xml, "pain.001.001.03"), "");
}

TEST(Render, RefusesWhatNoBankCouldRead) {
    expect_error<core::RuntimeError>(
        [] {
            CreditTransfer(local_debtor(), "NORM", 14, true, {}, {}, {}, fixed_environment())
                .render();
        },
        "document contains no transactions");

    // Texts of a stored mandate reach the document unchecked by the account:
    // one that no rendering could write is refused when the payment is added.
    struct Case {
        pdf::SepaInfo mandate;
        const char* message;
    } cases[] = {
        {{{"mref", "M\tX"}, {"signed", "2026-01-01"}},
         "text contains a control character: 'M\\tX'"},
        {{{"mref", "M\u0085"}, {"signed", "2026-01-01"}},
         "text contains a control character: 'M\\x85'"},
        {{{"mref", "M\uffff"}, {"signed", "2026-01-01"}},
         "text contains a character XML cannot carry: 'M\\uffff'"},
        {{{"mref", ""}, {"signed", "2026-01-01"}}, "missing mref for mandate"},
        {{{"mref", "M"}, {"signed", nullptr}}, "missing date of signature for mandate 'M'"},
        {{{"mref", std::string(36, 'M')}, {"signed", "2026-01-01"}}, "max length of mref exceeded"},
    };
    for (const auto& c : cases) {
        DirectDebit doc(local_creditor(), "CORE", 36, true, {}, {}, {}, fixed_environment());
        expect_error<core::ValueError>(
            [&] {
                doc.add_transaction(stored_debtor(c.mandate, "AT611904300234573201", "H"), 1.0,
                                    "x");
            },
            c.message, c.message);
        EXPECT_EQ(doc.size(), 0u) << c.message;
    }
}

}  // namespace
}  // namespace zelvora::sepa
