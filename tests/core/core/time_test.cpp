#include <zelvora/core/time.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <zelvora/core/error.hpp>

namespace zelvora::core::host {
// Runs a script with the system's Python; its output lines (codec_test.cpp).
std::vector<std::string> run_python_lines(const std::string& script);
}  // namespace zelvora::core::host

namespace zelvora::core {
namespace {

std::string describe(const DateValue& v) {
    char buf[64];
    if (std::holds_alternative<Date>(v)) {
        const auto& d = std::get<Date>(v);
        std::snprintf(buf, sizeof buf, "date %04d-%02d-%02d", d.year, d.month, d.day);
    } else if (std::holds_alternative<DateTime>(v)) {
        const auto& t = std::get<DateTime>(v);
        std::snprintf(buf, sizeof buf, "datetime %04d-%02d-%02d %02d:%02d:%02d", t.date.year,
                      t.date.month, t.date.day, t.hour, t.minute, t.second);
    } else {
        return "none";
    }
    return buf;
}

// What parse_iso8601 gives, or the kind and message of its error.
std::string outcome(std::string_view value, bool force_date = false, bool is_bytes = false) {
    try {
        return describe(parse_iso8601(value, force_date, is_bytes));
    } catch (const UnicodeError& e) {
        return std::string("UnicodeError: ") + e.what();
    } catch (const ValueError& e) {
        return std::string("ValueError: ") + e.what();
    } catch (const TypeError& e) {
        return std::string("TypeError: ") + e.what();
    }
}

TEST(ParseIso8601, Tolerances) {
    struct Case {
        std::string value;
        bool force_date;
        std::string expected;
    };
    const Case cases[] = {
        {"", false, "none"},
        {"2020-01-02", false, "date 2020-01-02"},
        {"2021-02-29", false, "date 2021-02-28"},  // a day past the month's end
        {"2020-02-30", false, "date 2020-02-29"},
        {"1900-02-29", false, "date 1900-02-28"},
        {"2000-02-30", false, "date 2000-02-29"},
        {"2021-04-31", false, "date 2021-04-30"},
        {"2021-01-99", false, "date 2021-01-31"},
        {"2021-02-30T10:00:00", false, "datetime 2021-02-28 10:00:00"},
        {"2020-01-01T24:00:00", false, "datetime 2020-01-01 23:59:59"},
        {"2020-01-01T10:00:00.123+02:00", false, "datetime 2020-01-01 10:00:00"},
        {"2020-01-01T10:00:00Z", false, "datetime 2020-01-01 10:00:00"},
        {"2020-01-01 10:00", false, "datetime 2020-01-01 10:00:00"},
        {"2020-01-01T10", false, "datetime 2020-01-01 10:00:00"},
        {"2020-01-01x10:20:30", false, "datetime 2020-01-01 10:20:30"},
        {"2020-01-01T10:00:00", true, "date 2020-01-01"},
        {"2020-01-01", true, "date 2020-01-01"},
        {"2020- 1-+1", false, "date 2020-01-01"},  // fields read as int() reads them
        {"0001-01-01", false, "date 0001-01-01"},
        {"9999-12-31T23:59:59", false, "datetime 9999-12-31 23:59:59"},
        {"2020-1-1", false, "ValueError: invalid literal for int() with base 10: ''"},
        {"2020-1-1", true, "ValueError: invalid literal for int() with base 10: ''"},
        {"2020-01-01T", false, "ValueError: invalid literal for int() with base 10: ''"},
        {"2020-01-01T24:00", false, "ValueError: hour must be in 0..23"},
        {"2020-01-01T10:60:00", false, "ValueError: minute must be in 0..59"},
        {"2020-01-01T10:00:60", false, "ValueError: second must be in 0..59"},
        {"2020-01-01T1a:00:00", false, "ValueError: invalid literal for int() with base 10: '1a'"},
        {"2020-13-01", false, "ValueError: month must be in 1..12"},
        {"2020-00-10", false, "ValueError: month must be in 1..12"},
        {"2020-01-00", false, "ValueError: day is out of range for month"},
        {"0000-01-01", false, "ValueError: year 0 is out of range"},
        {"0000-02-30", false, "ValueError: year 0 is out of range"},
        {"2020/01/01", false, "ValueError: invalid literal for int() with base 10: '2020/01/01'"},
        {"2021-02-30T25:00:00", false, "ValueError: hour must be in 0..23"},  // after the move
        {"2020-12345", false, "TypeError: function missing required argument 'day' (pos 3)"},
        {"2020-01-01T1:2:3:45", false, "TypeError: the time holds 4 fields, not 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.value, c.force_date), c.expected) << c.value << " " << c.force_date;
}

TEST(ParseIso8601, BytesMustBeAscii) {
    EXPECT_EQ(outcome("2020-01-02", false, true), "date 2020-01-02");
    EXPECT_EQ(outcome("", false, true), "none");
    EXPECT_EQ(outcome("2020-01-02T10:00:00\xe9", false, true),
              "UnicodeError: 'ascii' codec can't decode byte 0xe9 in position 19: ordinal not in "
              "range(128)");
}

TEST(ParseIso8601, PositionsCountCharacters) {
    // A non-ASCII character after the time is ignored like any other suffix;
    // one in the date part is no digit.
    EXPECT_EQ(outcome("2020-01-02T10:00:00\xc3\xa9"), "datetime 2020-01-02 10:00:00");
    EXPECT_EQ(outcome("2020-01-\xc3\xa9"
                      "1"),
              "ValueError: invalid literal for int() with base 10: '\xc3\xa9"
              "1'");
}

// The host's date-time constructor as the judge of impossible fields.
TEST(DateTimeMake, ValidatesLikeTheHost) {
    const std::vector<std::vector<int>> fields = {
        {2020, 2, 29, 0, 0, 0}, {2021, 2, 29, 0, 0, 0},  {1900, 2, 29, 0, 0, 0},
        {2000, 2, 29, 0, 0, 0}, {0, 1, 1, 0, 0, 0},      {10000, 1, 1, 0, 0, 0},
        {-1, 13, 0, 0, 0, 0},   {2020, 0, 1, 0, 0, 0},   {2020, 13, 1, 0, 0, 0},
        {2020, 4, 31, 0, 0, 0}, {2020, 4, 0, 0, 0, 0},   {2020, 1, 1, 24, 0, 0},
        {2020, 1, 1, -1, 0, 0}, {2020, 1, 1, 0, 60, 0},  {2020, 1, 1, 0, 0, 60},
        {2020, 1, 1, 0, 0, -1}, {2020, 1, 32, 25, 0, 0}, {9999, 12, 31, 23, 59, 59},
    };
    std::string script = "import datetime\nfor f in [";
    for (const auto& f : fields) {
        script += "(";
        for (int v : f) script += std::to_string(v) + ",";
        script += "),";
    }
    script +=
        "]:\n"
        "    try:\n        datetime.datetime(*f); print('ok')\n"
        "    except ValueError as e:\n        print(e)\n";
    auto expected = host::run_python_lines(script);
    ASSERT_EQ(expected.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        std::string got = "ok";
        try {
            DateTime::make(f[0], f[1], f[2], f[3], f[4], f[5]);
        } catch (const ValueError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, expected[i]) << f[0] << "-" << f[1] << "-" << f[2];
    }
}

TEST(IsoTimestamp, TwentyCharactersInUtc) {
    using namespace std::chrono;
    auto when =
        sys_days{year{2021} / 3 / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{999};
    EXPECT_EQ(iso_timestamp(when), "2021-03-04T05:06:07Z");  // the fraction is cut off
    // Before the epoch the fraction still goes towards the earlier second.
    EXPECT_EQ(iso_timestamp(system_clock::time_point{} - milliseconds{1}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");

    auto now = iso_timestamp();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
    auto shape = parse_iso8601(now);
    ASSERT_TRUE(std::holds_alternative<DateTime>(shape)) << now;
}

}  // namespace
}  // namespace zelvora::core
