#include <gtest/gtest.h>

#include <expect_error.hpp>
#include <host_python.hpp>
#include <optional>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/calendar.hpp>

namespace {

namespace sepa = zelvora::sepa;
using zelvora::core::Date;
using zelvora::core::DateTime;
using zelvora::test::expect_error;

std::string iso(const Date& d) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

TEST(BankHolidays, Year2024) {
    std::vector<std::string> listed;
    for (const auto& d : sepa::get_bank_holidays(2024)) listed.push_back(iso(d));
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "2024-01-01", "2024-01-06", "2024-03-29", "2024-03-31", "2024-04-01",
                          "2024-05-01", "2024-05-09", "2024-05-19", "2024-05-20", "2024-05-30",
                          "2024-08-15", "2024-10-03", "2024-10-31", "2024-11-01", "2024-11-20",
                          "2024-12-24", "2024-12-25", "2024-12-26", "2024-12-31"}));
    // The same list, not a copy.
    EXPECT_EQ(&sepa::get_bank_holidays(2024), &sepa::get_bank_holidays(2024));
}

TEST(BankHolidays, AscensionOnLabourDayStaysTwice) {
    const auto& list = sepa::get_bank_holidays(2008);
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(std::count(list.begin(), list.end(), Date{2008, 5, 1}), 2);
}

TEST(BankHolidays, DayOfRepentanceAndPrayer) {
    EXPECT_EQ(sepa::get_bank_holidays(2022)[14], (Date{2022, 11, 16}));
    EXPECT_EQ(sepa::get_bank_holidays(2023)[14], (Date{2023, 11, 22}));
}

TEST(BankHolidays, YearsOutOfRange) {
    expect_error<zelvora::core::ValueError>([] { sepa::get_bank_holidays(0); },
                                            "year 0 is out of range");
    expect_error<zelvora::core::ValueError>([] { sepa::get_bank_holidays(10000); },
                                            "year 10000 is out of range");
    EXPECT_EQ(sepa::get_bank_holidays(1).size(), 19u);
    EXPECT_EQ(sepa::get_bank_holidays(9999).size(), 19u);
}

TEST(Easter, KnownDates) {
    const std::pair<int, Date> known[] = {
        {1981, {1981, 4, 19}}, {2049, {2049, 4, 18}}, {2076, {2076, 4, 19}},
        {2038, {2038, 4, 25}}, {2285, {2285, 3, 22}}, {2024, {2024, 3, 31}},
    };
    for (const auto& [year, date] : known) EXPECT_EQ(sepa::easter_sunday(year), date) << year;
}

// Debian's ncal prints Easter Sunday of the Gregorian calendar for any year.
TEST(Easter, AgreesWithNcal) {
    auto lines = zelvora::test::run_python_lines(R"(
import datetime, subprocess
for year in list(range(1583, 2400, 7)) + [1600, 1700, 1954, 1981, 2000, 2008, 2285, 9999]:
    out = subprocess.run(["ncal", "-e", str(year)], capture_output=True, text=True,
                         env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}, check=True).stdout
    # The C locale prints MM/DD/YY; the year is the one asked for.
    month, day, _ = out.strip().split("/")
    print(year, datetime.date(year, int(month), int(day)).isoformat())
)");
    ASSERT_GT(lines.size(), 100u);
    for (const auto& line : lines) {
        int year = std::stoi(line.substr(0, line.find(' ')));
        EXPECT_EQ(iso(sepa::easter_sunday(year)), line.substr(line.find(' ') + 1)) << year;
    }
}

sepa::Clock at(int y, int m, int d, int hour, int minute) {
    return [=] { return DateTime::make(y, m, d, hour, minute, 30); };
}

struct DueCase {
    sepa::Clock clock;
    long long lead_days;
    std::optional<double> cutoff;
    std::optional<Date> expected;
    const char* what;
};

TEST(DueDate, Cases) {
    const DueCase cases[] = {
        {at(2024, 5, 31, 9, 30), 1, std::nullopt, Date{2024, 6, 3}, "Friday, no cut-off"},
        {at(2024, 5, 31, 9, 30), 1, 9, Date{2024, 6, 4}, "Friday, past cut-off 9"},
        {at(2024, 5, 31, 9, 30), 1, 10, Date{2024, 6, 3}, "Friday, before cut-off 10"},
        {at(2024, 5, 31, 9, 30), 1, 33, Date{2024, 6, 5}, "cut-off 33: a day and 9 o'clock"},
        {at(2024, 5, 31, 9, 30), 1, 9.5, Date{2024, 6, 4}, "cut-off 9:30 passed at 9:30"},
        {at(2024, 5, 31, 9, 29), 1, 9.5, Date{2024, 6, 3}, "cut-off 9:30 not yet at 9:29"},
        {at(2024, 6, 3, 9, 59), 0, 10, Date{2024, 6, 3}, "09:59 before 10"},
        {at(2024, 6, 3, 10, 0), 0, 10, Date{2024, 6, 4}, "10:00 is at 10"},
        {at(2024, 6, 3, 23, 0), 0, 0, Date{2024, 6, 3}, "cut-off 0 is none"},
        {at(2024, 6, 3, 8, 0), 0, 24, Date{2024, 6, 5}, "cut-off 24 adds two days"},
        {at(2024, 6, 1, 12, 0), 0, std::nullopt, Date{2024, 6, 3}, "Saturday"},
        {at(2024, 3, 28, 12, 0), 2, std::nullopt, Date{2024, 4, 3}, "over Easter"},
        {at(2024, 12, 23, 12, 0), 1, std::nullopt, Date{2024, 12, 27}, "over Christmas"},
        {at(2024, 12, 30, 12, 0), 2, std::nullopt, Date{2025, 1, 3}, "into the next year"},
        {at(2024, 11, 20, 12, 0), 0, std::nullopt, Date{2024, 11, 21}, "Day of Repentance"},
        {at(2024, 6, 3, 12, 0), -1, std::nullopt, std::nullopt, "negative lead days"},
        {at(2024, 6, 3, 11, 0), -1, 10, Date{2024, 6, 3}, "negative, made up by the cut-off"},
        {at(2024, 6, 3, 11, 0), 0, -14, Date{2024, 6, 3}, "negative cut-off: a day back"},
        {at(2024, 6, 3, 11, 0), 0, std::numeric_limits<double>::quiet_NaN(), std::nullopt,
         "NaN cut-off"},
        {at(2024, 6, 3, 11, 0), 0, std::numeric_limits<double>::infinity(), std::nullopt,
         "infinite cut-off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sepa::get_due_date(c.lead_days, c.cutoff, c.clock), c.expected) << c.what;
}

TEST(DueDate, ReadsTheClockOnce) {
    int reads = 0;
    sepa::Clock clock = [&] {
        ++reads;
        return DateTime::make(2024, 6, 3, 8, 0);
    };
    sepa::get_due_date(30, 10, clock);
    EXPECT_EQ(reads, 1);
}

TEST(DueDate, WalkPastTheLastYear) {
    expect_error<zelvora::core::ValueError>(
        [] { sepa::get_due_date(10, std::nullopt, at(9999, 12, 28, 8, 0)); },
        "date value out of range");
    expect_error<zelvora::core::ValueError>(
        [] { sepa::get_due_date(0, 1e300, at(2024, 6, 3, 8, 0)); }, "date value out of range");
    expect_error<zelvora::core::ValueError>(
        [] { sepa::get_due_date(std::numeric_limits<long long>::max(), 48, at(2024, 6, 3, 8, 0)); },
        "date value out of range");
    EXPECT_EQ(sepa::get_due_date(std::numeric_limits<long long>::min(), 48, at(2024, 6, 3, 8, 0)),
              std::nullopt);
}

}  // namespace
