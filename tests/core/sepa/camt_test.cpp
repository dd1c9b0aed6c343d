#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/sepa/camt.hpp>
#include <zelvora/xml/parser.hpp>

#include "expect_error.hpp"
#include "log_recorder.hpp"

namespace zelvora::sepa {
namespace {

using core::Date;
using test::expect_error;
using Texts = std::vector<std::optional<Text>>;
using Parts = std::array<std::optional<Text>, 4>;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZELVORA_TEST_DATA) + "/camt/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<const CamtDocument> document(const std::string& xml,
                                              const std::vector<std::string>& camt54 = {}) {
    std::vector<CamtInput> inputs;
    for (const auto& c : camt54) inputs.push_back({c, true});
    return std::make_shared<const CamtDocument>(CamtInput{xml, true}, inputs);
}

std::vector<CamtTransaction> all(const std::shared_ptr<const CamtDocument>& doc,
                                 CamtTransaction caller = {}) {
    std::vector<CamtTransaction> out;
    auto entries = CamtDocument::entries(doc, std::move(caller));
    while (auto t = entries.next()) out.push_back(std::move(*t));
    return out;
}

std::vector<CamtTransaction> details(const CamtTransaction& t) {
    std::vector<CamtTransaction> out;
    if (!t.iter_batch) return out;
    auto pass = t.iter_batch->pass();
    while (auto d = pass.next()) out.push_back(std::move(*d));
    return out;
}

std::string shown(const std::optional<Amount>& a) {
    return a ? a->value().to_string() + " " + a->currency() : "none";
}

// A camt.053 document of one statement around the given entries.
std::string statement(const std::string& entries, const std::string& more = {},
                      const std::string& ns = "urn:iso:std:iso:20022:tech:xsd:camt.053.001.02") {
    return "<Document xmlns=\"" + ns + "\"><BkToCstmrStmt><GrpHdr><MsgId>DOC</MsgId></GrpHdr>"
           "<Stmt><Id>S1</Id><Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>" +
           more + entries + "</Stmt></BkToCstmrStmt></Document>";
}

std::string entry(const std::string& inner, const std::string& indicator = "CRDT",
                  const std::string& amount = "100.00") {
    return "<Ntry><Amt Ccy=\"EUR\">" + amount + "</Amt><CdtDbtInd>" + indicator +
           "</CdtDbtInd>" + inner + "</Ntry>";
}

std::string one_detail(const std::string& inner) {
    return "<NtryDtls><TxDtls>" + inner + "</TxDtls></NtryDtls>";
}

TEST(CamtDocument, StatementHeaderAndBalances) {
    auto doc = document(fixture("statement.camt053.xml"));
    EXPECT_EQ(doc->type(), "camt.053.001.02");
    EXPECT_EQ(doc->message_id(), "STMT-2024-0301");
    EXPECT_EQ(doc->created(), core::DateValue(core::DateTime::make(2024, 3, 2, 6, 30, 0)));
    EXPECT_EQ(doc->reference_id(), "STMT-2024-0301-1");
    EXPECT_EQ(doc->sequence_id(), "61");
    EXPECT_EQ(doc->iban(), "DE89370400440532013000");
    EXPECT_EQ(doc->bic(), "COBADEFFXXX");
    EXPECT_EQ(doc->name(), "Muster GmbH");
    EXPECT_EQ(doc->currency(), "EUR");
    EXPECT_EQ(doc->date_from(), (Date{2024, 3, 1}));
    EXPECT_EQ(doc->date_to(), (Date{2024, 3, 1}));
    EXPECT_EQ(shown(doc->balance_open()), "1000.00 EUR");
    EXPECT_EQ(shown(doc->balance_close()), "1255.50 EUR");
    EXPECT_EQ(doc->size(), 2u);
}

TEST(CamtDocument, Kinds) {
    struct Case {
        std::string xml, type;
    };
    const Case cases[] = {
        {statement(""), "camt.053.001.02"},
        {"<Document><BkToCstmrStmt/></Document>", "camt.053"},
        {statement("", "", "urn:iso:std:iso:20022:tech:xsd:camt.052.001.02"), "camt.053"},
        {"<Document xmlns='urn:x:CAMT.052.001.08'><BkToCstmrAcctRpt/></Document>", "camt.052.001.08"},
        {"<Document xmlns='urn:x'><BkToCstmrDbtCdtNtfctn/></Document>", "camt.054"},
    };
    for (const auto& c : cases) EXPECT_EQ(document(c.xml)->type(), c.type) << c.xml;
    expect_error<core::ValueError>(
        [] { document("<Document xmlns='urn:iso:std:iso:20022:tech:xsd:pain.001.001.03'><CstmrCdtTrfInitn/></Document>"); },
        "not a camt document");
    EXPECT_THROW(document("not xml"), xml::XMLSyntaxError);
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_THROW(document(deep), xml::XMLSyntaxError);
}

TEST(CamtDocument, WithoutStatements) {
    auto doc = document("<Document><BkToCstmrStmt><GrpHdr><MsgId>M</MsgId><CreDtTm>2024-01-02</CreDtTm></GrpHdr></BkToCstmrStmt></Document>");
    EXPECT_EQ(doc->size(), 0u);
    EXPECT_EQ(doc->message_id(), "M");
    EXPECT_EQ(doc->created(), core::DateValue(Date{2024, 1, 2}));
    EXPECT_FALSE(doc->iban() || doc->reference_id() || doc->balance_open() || doc->date_to());
    EXPECT_TRUE(all(doc).empty());
}

TEST(CamtDocument, SeveralStatements) {
    std::string bal = "<Bal><Tp><CdOrPrtry><Cd>%s</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">%a</Amt><CdtDbtInd>%d</CdtDbtInd><Dt><DtTm>%t</DtTm></Dt></Bal>";
    auto balance = [&](std::string code, std::string amount, std::string indicator, std::string date) {
        std::string b = bal;
        b.replace(b.find("%s"), 2, code);
        b.replace(b.find("%a"), 2, amount);
        b.replace(b.find("%d"), 2, indicator);
        b.replace(b.find("%t"), 2, date);
        return b;
    };
    auto sheet = [&](std::string id, std::string iban, std::string inner) {
        return "<Stmt><Id>" + id + "</Id><Acct><Id><IBAN>" + iban + "</IBAN></Id></Acct>" + inner + "</Stmt>";
    };
    std::string iban = "DE89370400440532013000";
    std::string two = "<Document><BkToCstmrStmt>" +
                      sheet("A", iban, balance("PRCD", "1.00", "DBIT", "2024-01-01T10:00:00") +
                                           balance("OPBD", "2.00", "CRDT", "2024-01-02T00:00:00") +
                                           entry("") + entry("")) +
                      sheet("B", iban, balance("CLBD", "3.00", "CRDT", "2024-01-05T00:00:00") +
                                           balance("ITBD", "4.00", "CRDT", "2024-01-06T00:00:00") +
                                           balance("CLAV", "5.00", "CRDT", "2024-01-07T00:00:00") +
                                           entry("")) +
                      "</BkToCstmrStmt></Document>";
    auto doc = document(two);
    EXPECT_EQ(doc->size(), 3u);
    EXPECT_EQ(doc->reference_id(), "A");
    EXPECT_EQ(shown(doc->balance_open()), "-1.00 EUR");
    EXPECT_EQ(shown(doc->balance_close()), "4.00 EUR");
    EXPECT_EQ(doc->date_from(), (Date{2024, 1, 1}));
    EXPECT_EQ(doc->date_to(), (Date{2024, 1, 6}));

    std::string other = "<Document><BkToCstmrStmt>" + sheet("A", iban, "") +
                        sheet("B", "de89370400440532013000", "") + "</BkToCstmrStmt></Document>";
    expect_error<core::RuntimeError>([&] { document(other); },
                                     "document with different IBANs not supported");
    auto othr = document("<Document><BkToCstmrStmt><Stmt><Acct><Id><Othr><Id>12345</Id></Othr></Id></Acct></Stmt></BkToCstmrStmt></Document>");
    EXPECT_EQ(othr->iban(), "12345");
}

// A balance's date is read only where the period does not give the date.
TEST(CamtDocument, BalanceDatesOutsideThePeriodAreNotRead) {
    auto bal = [](const std::string& code, const std::string& date) {
        return "<Bal><Tp><CdOrPrtry><Cd>" + code +
               "</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">1.00</Amt>"
               "<Dt><Dt>" +
               date + "</Dt></Dt></Bal>";
    };
    std::string period =
        "<FrToDt><FrDtTm>2024-03-01T00:00:00</FrDtTm><ToDtTm>2024-03-31T23:59:59</ToDtTm></FrToDt>";
    auto doc = document(statement("", period + bal("OPBD", "2024-13-01") + bal("CLBD", "x")));
    EXPECT_EQ(doc->date_from(), (Date{2024, 3, 1}));
    EXPECT_EQ(doc->date_to(), (Date{2024, 3, 31}));
    EXPECT_EQ(shown(doc->balance_open()), "1.00 EUR");
    for (const auto& balances : {bal("OPBD", "2024-13-01") + bal("CLBD", "2024-03-31"),
                                 bal("OPBD", "2024-03-01") + bal("CLBD", "2024-13-01")})
        EXPECT_THROW(document(statement("", balances)), core::ValueError) << balances;
}

TEST(CamtDocument, EntryDetailsSplitInTwo) {
    auto split = statement(entry("<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>A</Nm></Dbtr></RltdPties></TxDtls></NtryDtls>\n   <NtryDtls><Btch/></NtryDtls>"));
    auto t = all(document(split)).at(0);
    EXPECT_EQ(t.name, "A");
    EXPECT_TRUE(t.batch);  // the Btch of the second part
    auto commented = statement(entry("<NtryDtls><TxDtls/></NtryDtls><!-- x --><NtryDtls><TxDtls/></NtryDtls>"));
    expect_error<core::RuntimeError>([&] { document(commented); },
                                     "document with more than one NtryDtls node not supported");
}

TEST(CamtDocument, MergeErrors) {
    auto notification = fixture("notification.camt054.xml");
    auto report = fixture("report.camt052.xml");
    expect_error<core::TypeError>([&] { document(notification, {notification}); },
                                  "cannot merge camt.054 with camt.054");
    expect_error<core::TypeError>([&] { document(fixture("statement.camt053.xml"), {notification, report}); },
                                  "cannot merge camt.053.001.02 with camt.052.001.02");
}

TEST(CamtEntries, SingleDetails) {
    auto entries = all(document(fixture("statement.camt053.xml")));
    ASSERT_EQ(entries.size(), 2u);
    const auto& credit = entries[0];
    EXPECT_EQ(shown(credit.amount), "500.00 EUR");
    EXPECT_EQ(credit.name, "Kunde AG");
    EXPECT_EQ(credit.iban, "DE02120300000000202051");
    EXPECT_EQ(credit.bic, "BYLADEM1001");
    EXPECT_EQ(credit.country, "DE");
    EXPECT_EQ(credit.address, (Texts{"Hauptstr. 1", "10115 Berlin"}));
    EXPECT_EQ(credit.ultimate_name, "Kunde Holding");
    EXPECT_EQ(credit.purpose, (std::vector<Text>{"Rechnung 4711", "vom 15.02.2024"}));
    EXPECT_EQ(credit.eref, "INV-4711");
    EXPECT_EQ(credit.info, "GUTSCHRIFT");
    EXPECT_EQ(credit.bank_reference, "2024030100001");
    EXPECT_EQ(credit.status, "BOOK");
    EXPECT_EQ(credit.date, (Date{2024, 3, 1}));
    EXPECT_FALSE(credit.reversal);
    EXPECT_FALSE(credit.batch);
    EXPECT_EQ(credit.size(), 0u);
    EXPECT_EQ(credit.classification, CamtClassification(Parts{"NTRF", "166", "9310", "997"}));

    const auto& debit = entries[1];
    EXPECT_EQ(shown(debit.amount), "-244.50 EUR");
    EXPECT_EQ(debit.name, "Stadtwerke");
    EXPECT_EQ(debit.originator_id, "DE98ZZZ09999999999");
    EXPECT_EQ(debit.bic, "SOGEDEFFXXX");
    EXPECT_EQ(debit.eref, "NOTPROVIDED");
    EXPECT_EQ(debit.mref, "MANDATE-01");
    EXPECT_EQ(debit.purpose_code, "ELEC");
    EXPECT_EQ(debit.purpose, (std::vector<Text>{"RF18539007547034", "Abschlag Maerz"}));
}

TEST(CamtEntries, BatchesAndReferences) {
    auto notification = fixture("notification.camt054.xml");
    auto doc = document(fixture("batches.camt053.xml"), {notification});
    auto entries = all(doc);
    ASSERT_EQ(entries.size(), 3u);

    // (A) the details with their own amounts, joined from two NtryDtls.
    const auto& batch = entries[0];
    EXPECT_TRUE(batch.batch);
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(shown(batch.amount), "300.00 EUR");
    EXPECT_EQ(batch.kref, "PMT-DD-1");
    EXPECT_EQ(batch.msgid, "PAIN008-77");  // from the first detail
    EXPECT_EQ(batch.classification, CamtClassification(Text("NMSC+201")));
    EXPECT_FALSE(batch.name);
    auto first = details(batch);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(shown(first[1].amount), "150.00 EUR");
    EXPECT_EQ(first[1].iban, "12345");
    EXPECT_EQ(first[2].name, "Payer Three");
    EXPECT_EQ(first[2].classification, CamtClassification(Text("NMSC+201")));
    auto again = details(batch);
    EXPECT_EQ(again[0].eref, first[0].eref);

    // (B) completed from the merged camt.054 document.
    const auto& merged = entries[1];
    EXPECT_TRUE(merged.batch);
    EXPECT_EQ(merged.camt_reference, std::make_pair(std::optional<Text>("camt.054.001.02"), std::optional<Text>("NTFCTN-55")));
    EXPECT_EQ(merged.size(), 2u);
    EXPECT_EQ(shown(merged.amount), "-180.00 EUR");
    EXPECT_EQ(merged.bank_reference, "NOTE-REF-1");  // absent here, taken from the camt.054
    EXPECT_EQ(merged.info, "SAMMLER-UEBERWEISUNG");
    auto paid = details(merged);
    ASSERT_EQ(paid.size(), 2u);
    EXPECT_EQ(shown(paid[0].amount), "-80.00 EUR");
    EXPECT_EQ(paid[1].name, "Lieferant Zwei");

    // A reversal reads the other side once, also with return information.
    const auto& returned = entries[2];
    EXPECT_EQ(returned.reversal, true);
    EXPECT_EQ(returned.name, "Payer One");
    EXPECT_EQ(returned.return_info, std::make_pair(std::optional<Text>("AC04"), std::optional<Text>("Konto erloschen")));
    // The issuer of the entry's code is not the detail's: the code stays text.
    EXPECT_EQ(returned.classification, CamtClassification(Text("NRTI+109+9201+916")));

    // Without the camt.054 the reference stays alone.
    auto alone = all(document(fixture("batches.camt053.xml")))[1];
    EXPECT_EQ(alone.size(), 0u);
    EXPECT_TRUE(alone.batch);
    EXPECT_FALSE(alone.bank_reference);
}

TEST(CamtEntries, BatchReadLaterKeepsItsDirection) {
    auto doc = document(statement(
        entry("<NtryDtls><TxDtls><AmtDtls><TxAmt><Amt Ccy='EUR'>1.00</Amt></TxAmt></AmtDtls><RltdPties><Cdtr><Nm>C</Nm></Cdtr><Dbtr><Nm>D</Nm></Dbtr></RltdPties></TxDtls></NtryDtls>", "DBIT") +
        entry(one_detail(""), "CRDT")));
    auto entries = all(doc);
    doc.reset();
    auto later = details(entries[0]);
    EXPECT_EQ(shown(later.at(0).amount), "-1.00 EUR");
    EXPECT_EQ(later[0].name, "C");
}

TEST(CamtEntries, EntryFields) {
    CamtTransaction caller;
    caller.kref = "K";
    caller.status = "S";
    auto t = all(document(statement(entry(
        "<RvslInd>false</RvslInd><BookgDt><DtTm>2024-03-01T10:00:00</DtTm></BookgDt><ValDt><Dt>2024-03-02</Dt></ValDt>" +
        one_detail("<Refs><MsgId>OWN</MsgId></Refs>")))), caller)[0];
    EXPECT_EQ(t.reversal, false);
    EXPECT_FALSE(t.date);
    EXPECT_EQ(t.valuta, (Date{2024, 3, 2}));
    EXPECT_EQ(t.kref, "K");
    EXPECT_FALSE(t.status);
    EXPECT_EQ(t.msgid, "OWN");
}

TEST(CamtEntries, Errors) {
    struct Case {
        std::string entries, message;
    };
    const Case cases[] = {
        {entry(one_detail(""), "dbit"), "Invalid indicator \"dbit\""},
        {"<Ntry><Amt Ccy='EUR'>1</Amt></Ntry>", "Invalid indicator \"None\""},
        {entry(""), "expected AmtDtls node"},
        {entry("<NtryDtls><Btch/></NtryDtls>"), "expected AmtDtls node"},
        {entry("<NtryDtls><TxDtls/><TxDtls><AmtDtls><TxAmt><Amt Ccy='EUR'>1</Amt></TxAmt></AmtDtls></TxDtls></NtryDtls>"), "expected AmtDtls node"},
    };
    for (const auto& c : cases)
        expect_error<core::RuntimeError>([&] { all(document(statement(c.entries))); }, c.message, c.entries);
}

TEST(CamtEntries, CompletionErrors) {
    auto referring = statement(entry("<AddtlInfInd><MsgId>N</MsgId></AddtlInfInd>" + one_detail("")));
    auto notification = [](const std::string& entries) {
        return "<Document><BkToCstmrDbtCdtNtfctn><GrpHdr><MsgId>N</MsgId></GrpHdr><Ntfctn>" + entries +
               "</Ntfctn></BkToCstmrDbtCdtNtfctn></Document>";
    };
    std::string batch = entry("<NtryDtls><TxDtls><AmtDtls><TxAmt><Amt Ccy='EUR'>1</Amt></TxAmt></AmtDtls></TxDtls></NtryDtls>");
    expect_error<core::RuntimeError>([&] { all(document(referring, {notification(entry(one_detail("")))})); },
                                     "empty CAMT54 batch");
    expect_error<core::RuntimeError>([&] { all(document(referring, {notification(batch + batch)})); },
                                     "missing CAMT reference");
    CamtTransaction mine;
    mine.camt_reference = std::make_pair(std::nullopt, Text("DOC"));
    EXPECT_EQ(all(document(referring, {notification(batch + batch)}), mine).at(0).size(), 1u);
    mine.camt_reference->second = "OTHER";
    expect_error<core::RuntimeError>([&] { all(document(referring, {notification(batch + batch)}), mine); },
                                     "CAMT reference not found");
}

TEST(CamtDetails, Classification) {
    struct Case {
        std::string issuer, code, info;
        CamtClassification expected;
        std::optional<Text> expected_info;
        bool warned;
    };
    const Case cases[] = {
        {"DK", "NTRF+166+931+997", "", Parts{"NTRF", "166", "931", "997"}, std::nullopt, false},
        {"DK", "166+NTRF+931+997", "", Parts{"NTRF", "166", "931", "997"}, std::nullopt, false},
        {"DK", "NTRF+166+931", "", Parts{"NTRF", "166", "931", std::nullopt}, std::nullopt, false},
        {"DK", "NTRF+166++", "", Parts{"NTRF", "166", std::nullopt, std::nullopt}, std::nullopt, false},
        {"ZKA", "NTRF+166+931+997+XYZ", "", Parts{"NTRF", "166", "931", "997"}, Text("XYZ"), false},
        {"ZKA", "NTRF+166+931+997+XYZ", "T", Parts{"NTRF", "166", "931", "997"}, Text("T"), false},
        {"DK", "NTRF+166+931+ABC", "", Text("NTRF+166+931+ABC"), std::nullopt, true},
        {"DK", "NTRF", "", Text("NTRF"), std::nullopt, true},
        {"DK", "NTRF+166+931+997+X+Y", "", Text("NTRF+166+931+997+X+Y"), std::nullopt, true},
        {"XY", "NTRF+166+931+997", "", Text("NTRF+166+931+997"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<test::LogRecorder>();
        auto previous = core::set_log_sink(recorder);
        std::string inner = "<BkTxCd><Prtry><Cd>" + c.code + "</Cd><Issr>" + c.issuer + "</Issr></Prtry></BkTxCd>";
        if (!c.info.empty()) inner += "<AddtlTxInf>" + c.info + "</AddtlTxInf>";
        auto t = all(document(statement(entry(one_detail(inner)))))[0];
        core::set_log_sink(previous);
        EXPECT_EQ(t.classification, c.expected) << c.code;
        EXPECT_EQ(t.info, c.expected_info) << c.code;
        EXPECT_EQ(recorder->messages.size(), c.warned ? 1u : 0u) << c.code;
        if (c.warned) {
            EXPECT_EQ(recorder->messages[0],
                      "zelvora.sepa non-standard " + c.issuer + " classification: " + c.code);
        }
    }
}

TEST(CamtDetails, RemittanceAndReturns) {
    auto read = [](const std::string& inner, const std::string& indicator = "CRDT") {
        return all(document(statement(entry(one_detail(inner), indicator))))[0];
    };
    auto t = read("<RmtInf><Ustrd>Z1</Ustrd><Strd><CdtrRefInf><Ref> X </Ref></CdtrRefInf><AddtlRmtInf>Y</AddtlRmtInf><AddtlRmtInf/></Strd><Ustrd/><Ustrd> Z2</Ustrd><Strd><AddtlRmtInf>no</AddtlRmtInf></Strd></RmtInf><RmtInf><Ustrd>no</Ustrd></RmtInf>");
    EXPECT_EQ(t.purpose, (std::vector<Text>{"X", "Y", "", "Z1", "", "Z2"}));
    EXPECT_EQ(read("<RtrInf><Rsn><Cd>AC04</Cd></Rsn></RtrInf>").return_info,
              std::make_pair(std::optional<Text>("AC04"), std::optional<Text>()));
    EXPECT_EQ(read("<RtrInf><AddtlInf>T</AddtlInf></RtrInf>").return_info,
              std::make_pair(std::optional<Text>(), std::optional<Text>("T")));
    auto empty = read("<RtrInf/><RltdPties><Cdtr><Nm>C</Nm></Cdtr><Dbtr><Nm>D</Nm></Dbtr></RltdPties>");
    EXPECT_FALSE(empty.return_info);
    EXPECT_EQ(empty.name, "C");  // a credit with return information reads the creditor
    EXPECT_EQ(read("<RltdPties><Cdtr><Nm>C</Nm></Cdtr><Dbtr><Nm>D</Nm></Dbtr></RltdPties>").name, "D");
    auto sides = read("<RltdPties><Cdtr><Nm>C</Nm><PstlAdr><AdrLine> a </AdrLine><AdrLine/></PstlAdr></Cdtr><UltmtCdtr><Nm>UC</Nm></UltmtCdtr><UltmtDbtr><Nm>UD</Nm></UltmtDbtr><CdtrAcct><Id><IBAN>DE1</IBAN></Id></CdtrAcct></RltdPties><RltdAgts><CdtrAgt><FinInstnId><BIC>B</BIC></FinInstnId></CdtrAgt></RltdAgts>", "DBIT");
    EXPECT_EQ(sides.address, (Texts{" a ", std::nullopt}));
    EXPECT_EQ(sides.ultimate_name, "UC");
    EXPECT_EQ(sides.local_ultimate_name, "UD");
    EXPECT_EQ(sides.iban, "DE1");
    EXPECT_EQ(sides.bic, "B");
    EXPECT_EQ(shown(sides.amount), "-100.00 EUR");  // a single detail keeps the entry's amount
}

}  // namespace
}  // namespace zelvora::sepa
