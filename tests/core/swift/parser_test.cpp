#include <gtest/gtest.h>

#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/swift/parser.hpp>
#include <zelvora/swift/views.hpp>

#include "expect_error.hpp"
#include "helpers.hpp"

namespace zelvora::swift {
namespace {

using core::Date;
using test::expect_error;
using testing::shown;

std::vector<MT940Statement> parse(std::string_view text) { return parse_mt940(text, false); }

MT940Transaction line61(std::string_view value) {
    auto sheets = parse(":20:X\n:61:" + std::string(value) + "\n");
    return sheets.at(0).transactions.at(0);
}

TEST(ParseMt940, NothingToRead) {
    for (std::string_view input : {"", "\n\n  \r\n", "{1:F01TESTBANK}\n{2:O940}{4:\n{5:}\n"})
        EXPECT_TRUE(parse_mt940(input, false).empty()) << input;
    EXPECT_TRUE(parse_mt940("{1:F01}{4:\r\n", true).empty());
}

TEST(ParseMt940, Errors) {
    struct Case {
        std::string_view input, message;
    };
    const Case cases[] = {
        {"hello", "Seems not to be a MT94x message"},
        {":20:A\n\n:99:x", "Unknown MT940 field \"99\" at line 3"},
        {":20:A\n-\n-}", "Error parsing line 3"},
        {":20:A\ntext", "Error parsing line 2"},
        {":20:A\n:25:X\ntext", "Error parsing line 3"},
        {":20:A\n:61:200102C1,00NMSC\n:86:166\n:86:166", "Field \"86\" not supported in this context at line 4"},
        {":20:A\n:86:166", "Field \"86\" not supported in this context at line 2"},
        {":86:166", "Field \"86\" not supported in this context at line 1"},
        {":20:A\n:61:200102C1,00NMSC\n/OCMT/EUR100,00/CHGS/", "Error parsing line 3"},
        {":20:A\n:90D:EUR", "Error parsing line 2"},
        {":20:A\n:90C:3eur1,00", "Error parsing line 2"},
        // Storing fields need an open statement.
        {":25:1/2\n:20:A", "Error parsing line 1"},
        {":20:A\n-\n:61:200102C1,00NMSC", "Error parsing line 3"},
        {":20:A\n-\n:62F:C200101EUR1,00", "Error parsing line 3"},
        {":20:A\n-\ntext", "Error parsing line 3"},
        {":20:x\n:tag:", "Unknown MT940 field \"tag\" at line 2"},
        {":20:A\n:28c:1", "Unknown MT940 field \"28c\" at line 2"},
    };
    for (const auto& c : cases)
        expect_error<SWIFTParserError>([&] { parse(c.input); }, c.message, c.input);
}

TEST(ParseMt940, OtherErrors) {
    expect_error<core::ValueError>([] { parse(":20:A\n:25"); },
                                   "not enough values to unpack (expected 3, got 2)");
    expect_error<core::ValueError>([] { parse(":20:A\n:25:1/2/3"); },
                                   "too many values to unpack (expected 2)");
    for (std::string_view value : {"200102", "2001020102", "200102C", "200102C1,00", "200102R"})
        EXPECT_THROW(line61(value), core::IndexError) << value;
    EXPECT_THROW(parse(":20:A\n:60F:"), core::IndexError);
    EXPECT_THROW(line61("20010"), core::ValueError);
    EXPECT_THROW(line61("200102CXNMSC"), core::Error);  // no amount
    EXPECT_THROW(parse(":20:A\n:60F:C2001"), core::Error);
    EXPECT_THROW(parse(":20:A\n:61:200230C1,00NMSC\n/OCMT/EURABC/"), core::Error);
    EXPECT_THROW(parse(":20:A\n:61:200100C1,00NMSC"), core::ValueError);
    // The tags that store nothing pass outside a statement too.
    EXPECT_NO_THROW(parse(":940:\n:13D:2001021200+0100\n:20:A"));
}

TEST(ParseMt940, StatementFields) {
    auto sheets = parse(
        ":20:REF\n:21:REL\n:25:37040044/0532013000\n:28C:00012/001\n:60F:C200101EUR1234,56\n"
        ":62M:D200102EUR1,5\n:64:C200103EUR7,00\n:65:C200104EUR8,00\n:65:C200105EUR9,00\n"
        ":90C:5EUR10,00\n:90D:x3EUR1234,56\n:34F:EUR0,\n:13D:2001021200+0100\n");
    ASSERT_EQ(sheets.size(), 1u);
    const auto& s = sheets[0];
    EXPECT_EQ(s.order_reference, "REF");
    EXPECT_EQ(s.reference, "REL");
    EXPECT_EQ(s.bankcode, "37040044");
    EXPECT_EQ(s.account, "0532013000");
    EXPECT_EQ(s.number, "00012/001");
    EXPECT_EQ(shown(s.balance_open->amount), "1234.56");
    EXPECT_EQ(s.balance_open->currency, "EUR");
    EXPECT_EQ(s.balance_open->date, (Date{2020, 1, 1}));
    EXPECT_EQ(shown(s.balance_close->amount), "-1.5");
    EXPECT_EQ(s.balance_booked->date, (Date{2020, 1, 3}));
    EXPECT_EQ(s.balance_noted->date, (Date{2020, 1, 5}));
    EXPECT_EQ(s.sum_credits->count, core::BigInt(5));
    EXPECT_EQ(shown(s.sum_credits->amount), "10.00");
    EXPECT_EQ(s.sum_debits->count, core::BigInt(3));
    EXPECT_EQ(s.sum_debits->currency, "EUR");
    EXPECT_EQ(shown(s.sum_debits->amount), "-1234.56");
    EXPECT_TRUE(s.transactions.empty());

    auto iban = parse(":20:X\n:25:DE89370400440532013000\n")[0];
    EXPECT_FALSE(iban.bankcode);
    EXPECT_EQ(iban.account, "DE89370400440532013000");
}

TEST(ParseMt940, StatementLines) {
    struct Case {
        std::string_view value;
        Date valuta;
        std::optional<Date> date;
        bool reversal;
        std::string_view amount, booking_key, reference, bank_reference;
    };
    const Case cases[] = {
        // A reversed debit (RD) is a credit, a reversed credit (RC) a debit.
        {"2001020102RD12,34NTRFNONREF//4711", {2020, 1, 2}, Date{2020, 1, 2}, true, "12.34", "TRF", "NONREF", "4711"},
        {"2001020102DR12,34NTRF", {2020, 1, 2}, Date{2020, 1, 2}, false, "-12.34", "TRF", "", ""},
        {"200102C100,00NMSCNONREF", {2020, 1, 2}, std::nullopt, false, "100.00", "MSC", "NONREF", ""},
        {"2001020102CR100,00NMSC", {2020, 1, 2}, Date{2020, 1, 2}, false, "100.00", "MSC", "", ""},
        {"2001020102RC100,00NMSC", {2020, 1, 2}, Date{2020, 1, 2}, true, "-100.00", "MSC", "", ""},
        {"2001020102RD100,00NMSC", {2020, 1, 2}, Date{2020, 1, 2}, true, "100.00", "MSC", "", ""},
        {"200102RCR1,NMSC", {2020, 1, 2}, std::nullopt, true, "-1", "MSC", "", ""},
        // Expected entries of an interim report, a funds code after them or not.
        {"2001020102ED5,NMSC", {2020, 1, 2}, Date{2020, 1, 2}, false, "-5", "MSC", "", ""},
        {"200102EC5,NMSC", {2020, 1, 2}, std::nullopt, false, "5", "MSC", "", ""},
        {"200102EDR5,NMSC", {2020, 1, 2}, std::nullopt, false, "-5", "MSC", "", ""},
        {"200102E5,NMSC", {2020, 1, 2}, std::nullopt, false, "5", "MSC", "", ""},
        {"200102EX5,NMSC", {2020, 1, 2}, std::nullopt, false, "5", "MSC", "", ""},
        // Across the turn of the year the entry date is the nearer one.
        {"2312310102D5,NTRFA//B//C", {2023, 12, 31}, Date{2024, 1, 2}, false, "-5", "TRF", "A", "B//C"},
        {"2401021231C5,NTRF", {2024, 1, 2}, Date{2023, 12, 31}, false, "5", "TRF", "", ""},
        {"200102X1,NTR", {2020, 1, 2}, std::nullopt, false, "1", "TR", "", ""},
        {"200102C1,S", {2020, 1, 2}, std::nullopt, false, "1", "", "", ""},
        {"200102C1,NMSCK\xc3\xbcnde//B\xc3\xa4nk", {2020, 1, 2}, std::nullopt, false, "1", "MSC", "K\xc3\xbcnde", "B\xc3\xa4nk"},
        {"200102C1,N\xc3\xa4\xc3\xb6\xc3\xbcREF", {2020, 1, 2}, std::nullopt, false, "1", "\xc3\xa4\xc3\xb6\xc3\xbc", "REF", ""},
    };
    for (const auto& c : cases) {
        auto t = line61(c.value);
        EXPECT_EQ(t.valuta, c.valuta) << c.value;
        EXPECT_EQ(t.date, c.date) << c.value;
        EXPECT_EQ(t.reversal, c.reversal) << c.value;
        EXPECT_EQ(shown(t.amount), c.amount) << c.value;
        EXPECT_EQ(t.booking_key, c.booking_key) << c.value;
        EXPECT_EQ(t.reference, c.reference) << c.value;
        EXPECT_EQ(t.bank_reference, c.bank_reference) << c.value;
    }
}

TEST(ParseMt940, SupplementaryAndDetailLines) {
    auto sheets = parse(
        ":20:A\n:61:200102C1,00NMSC\n/OCMT/EUR100,00//CHGS/EUR1,50/\nABC\nDEF\n/single\n"
        ":86:166?00X?20ONE\n?21TWO\n:61:200102C1,00NMSC\n/XYZW/USD2,00/\n");
    const auto& t = sheets.at(0).transactions;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].amount_original->currency, "EUR");
    EXPECT_EQ(shown(t[0].amount_original->amount), "100.00");
    EXPECT_EQ(shown(t[0].charges->amount), "1.50");
    EXPECT_EQ(t[0].description, "ABCDEF/single");
    EXPECT_EQ(t[0].purpose, (std::vector<Text>{"ONE", "TWO"}));
    EXPECT_FALSE(t[1].amount_original);
    EXPECT_FALSE(t[1].description);
    EXPECT_FALSE(t[1].gvcode);
    EXPECT_TRUE(t[1].sepa.empty());
}

TEST(ParseMt940, StatementsAndEndLines) {
    auto sheets = parse(":20:A\n:20:B\n-\n{5:}\n:20:C\n-}\n");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].order_reference, "A");
    EXPECT_EQ(sheets[2].order_reference, "C");
    // "-}x" is no end line: a continuation of B, which has no statement line.
    expect_error<SWIFTParserError>([] { parse(":20:B\n-}x\n"); }, "Error parsing line 2");
}

TEST(ParseMt940, LineEndsAndEncodings) {
    std::string body = ":20:A\n:61:200102C1,00NMSC\n:86:166?20Gr\xc3\xbc\xc3\x9f" "e  \n";
    for (std::string_view end : {"\n", "\r\n", "\r"}) {
        std::string text;
        for (char c : body) text += c == '\n' ? std::string(end) : std::string(1, c);
        for (bool is_bytes : {false, true}) {
            auto sheets = parse_mt940(text, is_bytes);
            ASSERT_EQ(sheets.size(), 1u);
            EXPECT_EQ(sheets[0].transactions.at(0).purpose.at(0), "Gr\xc3\xbc\xc3\x9f" "e");
        }
    }
    // One Latin-1 line among UTF-8 lines; each line is decoded by itself.
    auto mixed = parse_mt940(":20:A\n:61:200102C1,00NMSC\n:86:166?20\xc3\xa4\n?21\xe4\xa0\n", true);
    EXPECT_EQ(mixed[0].transactions[0].purpose, (std::vector<Text>{"\xc3\xa4", "\xc3\xa4"}));
    // Text splits at the host's other line boundaries; bytes do not.
    EXPECT_EQ(parse_mt940(":20:A\x0b:25:1", false)[0].account, "1");
    EXPECT_EQ(parse_mt940(":20:A\x0b:25:1", true)[0].order_reference, "A\x0b:25:1");
    EXPECT_EQ(parse_mt940(":20:A\xe2\x80\xa8:25:1", false)[0].account, "1");
    EXPECT_EQ(parse_mt940(":20:A\xe2\x80\xa8:25:1", true)[0].order_reference, "A\xe2\x80\xa8:25:1");
    // NUL and other control characters are kept as text.
    EXPECT_EQ(parse_mt940(std::string_view(":20:A\0B\n", 8), true)[0].order_reference,
              std::string_view("A\0B", 3));
}

// Opening balance plus every booking gives the closing balance, in cents.
TEST(ParseMt940, BalancesAddUp) {
    auto cents = [](const Decimal& d) {
        std::string s = shown(d);
        bool negative = s[0] == '-';
        if (negative) s.erase(0, 1);
        auto point = s.find('.');
        std::string frac = point == std::string::npos ? "" : s.substr(point + 1);
        frac.resize(2, '0');
        long long v = std::stoll(s.substr(0, point)) * 100 + std::stoll(frac);
        return negative ? -v : v;
    };
    auto sheets = parse(
        ":20:S\n:60F:C200101EUR100,00\n:61:2001020102D30,5NTRF\n:61:200103C0,55NTRF\n"
        ":61:200103RC1,05NTRF\n:61:200103RD2,00NTRF\n:62F:C200103EUR71,00\n-\n");
    long long sum = cents(sheets[0].balance_open->amount);
    for (const auto& t : sheets[0].transactions) sum += cents(t.amount);
    EXPECT_EQ(sum, cents(sheets[0].balance_close->amount));
}

// The views of a statement hold until the handler returns, texts larger than
// the reader's buffers and joined ones included, statement after statement.
TEST(ReadMt940, ViewsOfEachStatement) {
    const std::string x(20000, 'x');
    std::string input = ":20:A\n:61:200102D1,5NMSC\nFIRST\nSECOND\n:86:166?20EREF+E1?21" + x.substr(0, 9000) +
                        "\n" + x.substr(9000) + "?22MORE?0AQ\n-\n:20:B\n:60F:C200101EUR0012,50\n"
                        ":61:200102C1,NMSC\n:86:999Free text\n";
    struct Seen : StatementHandler {
        std::vector<std::string> values;
        void statement(const StatementView& s) override {
            values.emplace_back(s.order_reference);
            if (s.balance_open) values.emplace_back(s.balance_open->amount.decimal);
            for (const auto& t : s.transactions) {
                values.emplace_back(t.amount.decimal);
                if (t.description) values.emplace_back(*t.description);
                for (auto line : t.purpose) values.emplace_back(line);
                for (const auto& [key, value] : t.sepa)
                    values.push_back(std::string(sepa_field_names[key]) + "=" + std::string(value));
            }
        }
    } seen;
    read_mt940(input, true, seen);
    EXPECT_EQ(seen.values, (std::vector<std::string>{"A", "-1.5", "FIRSTSECOND", "EREF+E1", x, "MORE?0AQ",
                                                     "EREF=E1" + x + "MORE?0AQ", "B", "0012.50", "1.",
                                                     "Free text"}));
}

}  // namespace
}  // namespace zelvora::swift
