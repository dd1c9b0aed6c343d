// ISO 8601 time stamps and tolerant date parsing.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>
#include <variant>

#include <zelvora/core/types.hpp>

namespace zelvora::core {

// A calendar date in the range 1-01-01 to 9999-12-31.
struct Date {
    int year = 1;
    int month = 1;
    int day = 1;

    // Checks the fields as a date constructor does (ValueError otherwise).
    static Date make(int year, int month, int day);
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A date and a clock time to the second, without time zone.
struct DateTime {
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;

    static DateTime make(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0);
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// None (monostate), a date or a date-time.
using DateValue = std::variant<std::monostate, Date, DateTime>;

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
Text iso_timestamp();
Text iso_timestamp(std::chrono::system_clock::time_point when);

// Reads a date (exactly 10 characters) or a date-time (the time at characters
// 12 to 19, the 11th and everything after the 19th ignored, so fractions and
// zones are dropped). 24:00:00 reads as 23:59:59 and a day past the month's
// end as its last day; with force_date only the first 10 characters count.
// Empty gives none. Fields are read as int() reads them; a malformed field or
// an impossible date is a ValueError, a wrong number of fields a TypeError.
// With is_bytes the value must be ASCII (UnicodeError otherwise).
DateValue parse_iso8601(std::string_view value, bool force_date = false, bool is_bytes = false);

}  // namespace zelvora::core
