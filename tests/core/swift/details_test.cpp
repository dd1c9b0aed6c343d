#include <gtest/gtest.h>

#include <memory>
#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/swift/details.hpp>

#include "expect_error.hpp"
#include "log_recorder.hpp"
#include "helpers.hpp"

namespace zelvora::swift {
namespace {

using core::Date;
using test::expect_error;
using testing::shown;

TEST(ParseDate, CenturyAndMonthEnds) {
    struct Case {
        std::string_view value;
        Date expected;
    };
    const Case cases[] = {
        {"790101", {1979, 1, 1}}, {"781231", {2078, 12, 31}}, {"000229", {2000, 2, 29}},
        {"210230", {2021, 2, 28}}, {"200230", {2020, 2, 29}}, {"991231", {1999, 12, 31}},
        {"240431", {2024, 4, 30}}, {"200199", {2020, 1, 31}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.value), c.expected) << c.value;
}

TEST(ParseDate, Errors) {
    expect_error<core::ValueError>([] { parse_date("21031"); }, "invalid date value \"21031\"");
    expect_error<core::ValueError>([] { parse_date("2103150"); }, "invalid date value \"2103150\"");
    expect_error<core::ValueError>([] { parse_date(""); }, "invalid date value \"\"");
    // Six characters, counted as characters: not the length in octets.
    expect_error<core::ValueError>([] { parse_date("21031\xc3\xa4"); }, "invalid literal for int() with base 10: '1\xc3\xa4'");
    EXPECT_THROW(parse_date("211301"), core::ValueError);
    EXPECT_THROW(parse_date("210100"), core::ValueError);
    EXPECT_THROW(parse_date("21AB01"), core::ValueError);
}

TEST(ParseEntryDate, YearNearestTheValueDate) {
    struct Case {
        std::string_view month_day;
        Date valuta, expected;
    };
    const Case cases[] = {
        {"0102", {2023, 12, 31}, {2024, 1, 2}},
        {"1231", {2024, 1, 2}, {2023, 12, 31}},
        {"0102", {2020, 1, 2}, {2020, 1, 2}},
        {"0705", {2024, 7, 1}, {2024, 7, 5}},
        {"0230", {2024, 2, 27}, {2024, 2, 29}},
        {"0630", {2024, 1, 1}, {2024, 6, 30}},  // half a year: the same year
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_entry_date(c.month_day, c.valuta), c.expected) << c.month_day;
    EXPECT_THROW(parse_entry_date("1301", {2024, 1, 1}), core::ValueError);
}

TEST(ParseFloat, PlacesOfTheText) {
    struct Case {
        std::string_view value;
        bool debit;
        std::string_view expected;
    };
    const Case cases[] = {
        {"1234,56", false, "1234.56"}, {"1234,56", true, "-1234.56"}, {"1234,", false, "1234"},
        {"12,5", false, "12.5"},       {"12,50", false, "12.50"},     {"0,00", true, "-0.00"},
        {"0007,10", false, "7.10"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(parse_float(c.value, c.debit)), c.expected) << c.value;
}

TEST(ParseFloat, TextsThatAreNoAmount) {
    // Also what the host's decimal would read as a special value or an exponent.
    for (std::string_view value : {"", ",", "1,2,3", "-5", "NaN", "Inf", "Infinity", "1E999999",
                                   "1e5", "sNaN", "12 34", "0x10"}) {
        EXPECT_THROW(parse_float(value, true), core::Error) << value;
        if (value != "-5") {
            EXPECT_THROW(parse_float(value, false), core::Error) << value;
        }
    }
}

struct Completed {
    MT940Transaction t;
    std::vector<std::string> log;
};

Completed complete(std::vector<Text> lines) {
    auto recorder = std::make_shared<test::LogRecorder>();
    auto previous = core::set_log_sink(recorder);
    std::vector<MT940Transaction> list(1);
    std::vector<std::vector<std::string_view>> collected{{lines.begin(), lines.end()}};
    try {
        parse_transactions(list, collected);
    } catch (...) {
        core::set_log_sink(previous);
        throw;
    }
    core::set_log_sink(previous);
    return {list[0], recorder->messages};
}

using Lines = std::vector<Text>;

TEST(ParseTransactions, StructuredText) {
    auto [t, log] = complete({"166?00TRANSFER?101234?20EREF+R1?21SVWZ+INV", "?220042?32ACME?34997"});
    EXPECT_EQ(t.gvcode, "166");
    EXPECT_EQ(t.booking_text, "TRANSFER");
    EXPECT_EQ(t.primanota, "1234");
    EXPECT_EQ(t.purpose, (Lines{"EREF+R1", "SVWZ+INV", "0042"}));
    EXPECT_EQ(t.name, (Lines{"ACME"}));
    EXPECT_EQ(t.textkey, core::BigInt(997));
    EXPECT_EQ(t.sepa, (Fields{{"EREF", "R1"}, {"SVWZ", "INV0042"}}));
    EXPECT_TRUE(log.empty());
}

TEST(ParseTransactions, Layouts) {
    struct Case {
        Lines lines;
        std::string_view gvcode;
        Lines purpose;
        Fields sepa;
    };
    const Case cases[] = {
        {{"ABCD+x", "EREF+1"}, "999", {"ABCD+x", "EREF+1"}, {{"EREF", "1"}}},
        {{"999TEXT", "MORE"}, "999", {"TEXT", "MORE"}, {}},
        {{"9"}, "9", {""}, {}},
        {{""}, "999", {""}, {}},
        {{"16", "6?00X"}, "16", {}, {}},
        {{"166"}, "166", {}, {}},  // a code alone has no sub-fields
        {{"166?"}, "166", {"?"}, {}},
        {{"105?20SVWZ+X?34992"}, "105", {"SVWZ+X"}, {{"SVWZ", "X"}, {"SQTP", "RCUR"}}},
        {{"105?20SQTP+FRST?34992"}, "105", {"SQTP+FRST"}, {{"SQTP", "FRST"}}},
        {{"109?00RETURN?20SVWZ+FEE?34916"}, "109", {"SVWZ+FEE"}, {{"SVWZ", "FEE"}, {"_RTCD", "TM01"}}},
        {{"109?20SVWZ+FEE?34929"}, "109", {"SVWZ+FEE"}, {{"SVWZ", "FEE"}}},
        {{"166?20EREF+?21X?22EREF+Y?23Z"}, "166", {"EREF+", "X", "EREF+Y", "Z"}, {{"EREF", "YZ"}}},
        {{"166?20EREF+A?21EREF+B"}, "166", {"EREF+A", "EREF+B"}, {{"EREF", "B"}}},
        {{"166?20SVWZ+A+B"}, "166", {"SVWZ+A+B"}, {{"SVWZ", "A+B"}}},
        {{"166?20 EREF+A"}, "166", {" EREF+A"}, {}},
        {{"166?20P?0AQ"}, "166", {"P?0AQ"}, {}},
        {{"166?0AQ?20P"}, "166", {"?0AQ", "P"}, {}},
        {{"166?00A??20B"}, "166", {"?", "B"}, {}},
        {{"166/AB/CD"}, "166", {"/AB/CD"}, {}},
        {{"166?20"}, "166", {""}, {}},
        {{"166?60A?63B?64C?2"}, "166", {"A", "B"}, {}},
        // The separator is the fourth character, wherever else it occurs.
        {{"1661?20X"}, "166", {"1?20X"}, {}},
        {{"166\xc2\xa7" "20EREF+\xc3\xa4"}, "166", {"EREF+\xc3\xa4"}, {{"EREF", "\xc3\xa4"}}},
    };
    for (const auto& c : cases) {
        auto [t, log] = complete(c.lines);
        EXPECT_EQ(t.gvcode, c.gvcode) << c.lines[0];
        EXPECT_EQ(t.purpose, c.purpose) << c.lines[0];
        EXPECT_EQ(t.sepa, c.sepa) << c.lines[0];
    }
}

TEST(ParseTransactions, NumberedAndRepeatedSubFields) {
    auto [t, log] = complete({"166?35X?5?30A?30B?31K?38DE02?33N2?32N1?00T1?00T2?10P?34 12 "});
    EXPECT_EQ(t.numbered, (Fields{{"35", "X"}, {"5", ""}}));
    EXPECT_EQ(t.bankcode, "B");
    EXPECT_EQ(t.account, "K");
    EXPECT_EQ(t.iban, "DE02");
    EXPECT_EQ(t.name, (Lines{"N2", "N1"}));
    EXPECT_EQ(t.booking_text, "T2");
    EXPECT_EQ(t.primanota, "P");
    EXPECT_EQ(t.textkey, core::BigInt(12));
}

TEST(ParseTransactions, InvalidSubFieldsAreLogged) {
    EXPECT_EQ(complete({"166?20P?0AQ"}).log,
              (std::vector<std::string>{
                  "zelvora.swift Added invalid structured field \"0A\" to purpose"}));
    EXPECT_EQ(complete({"166?00A??20B"}).log,
              (std::vector<std::string>{
                  "zelvora.swift Added invalid structured field \"\" to purpose"}));
    EXPECT_EQ(complete({"166/AB/CD"}).log.size(), 2u);
}

TEST(ParseTransactions, TextKeyThatIsNoNumber) {
    expect_error<core::ValueError>([] { complete({"166?34"}); },
                                   "invalid literal for int() with base 10: ''");
    expect_error<core::ValueError>([] { complete({"166?349A"}); },
                                   "invalid literal for int() with base 10: '9A'");
}

TEST(ParseTransactions, LineWithoutDetailsKeepsItsValues) {
    auto [t, log] = complete({});
    EXPECT_FALSE(t.gvcode);
    EXPECT_TRUE(t.purpose.empty());
    EXPECT_TRUE(t.sepa.empty());
}

}  // namespace
}  // namespace zelvora::swift
