#include <zelvora/core/time.hpp>

#include <array>
#include <cstdio>
#include <string>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>

namespace zelvora::core {

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

void check_range(int value, int low, int high, const char* message) {
    if (value < low || value > high) throw ValueError(message);
}

// The fields of a value in order: the date's, then the time's. Only the
// first six are kept; the counts tell how many there were.
struct Fields {
    std::array<int, 6> value{};
    std::size_t date = 0;
    std::size_t time = 0;

    // Each piece of text between separators, read as a decimal integer.
    std::size_t read(std::string_view text, char separator) {
        std::size_t count = 0;
        while (true) {
            auto at = text.find(separator);
            // A value past the range of int comes only with fewer than three
            // date fields, which check_count refuses.
            auto v = static_cast<int>(parse_int64(text.substr(0, at)));
            if (date + time + count < value.size()) value[date + time + count] = v;
            ++count;
            if (at == std::string_view::npos) return count;
            text.remove_prefix(at + 1);
        }
    }

    // The host's constructors refuse a wrong number of fields by type.
    void check_count(bool is_date) const {
        constexpr const char* names[] = {"year", "month", "day"};
        if (date < 3)
            throw TypeError(std::string("function missing required argument '") + names[date] +
                            "' (pos " + std::to_string(date + 1) + ")");
        if (is_date && date > 3)
            throw TypeError("function takes at most 3 arguments (" + std::to_string(date) +
                            " given)");
        if (date > 3) throw TypeError("the date holds " + std::to_string(date) + " fields, not 3");
        if (time > 3) throw TypeError("the time holds " + std::to_string(time) + " fields, not 3");
    }

    DateValue construct(bool is_date) const {
        if (is_date) return Date::make(value[0], value[1], value[2]);
        return DateTime::make(value[0], value[1], value[2], value[3], value[4], value[5]);
    }
};

}  // namespace

Date Date::make(int year, int month, int day) {
    if (year < 1 || year > 9999)
        throw ValueError("year " + std::to_string(year) + " is out of range");
    check_range(month, 1, 12, "month must be in 1..12");
    check_range(day, 1, days_in_month(year, month), "day is out of range for month");
    return Date{year, month, day};
}

DateTime DateTime::make(int year, int month, int day, int hour, int minute, int second) {
    Date date = Date::make(year, month, day);
    check_range(hour, 0, 23, "hour must be in 0..23");
    check_range(minute, 0, 59, "minute must be in 0..59");
    check_range(second, 0, 59, "second must be in 0..59");
    return DateTime{date, hour, minute, second};
}

Text iso_timestamp() { return iso_timestamp(std::chrono::system_clock::now()); }

Text iso_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto secs = floor<seconds>(when);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

DateValue parse_iso8601(std::string_view value, bool force_date, bool is_bytes) {
    if (value.empty()) return std::monostate{};
    if (is_bytes) require_ascii_bytes(value);
    std::string_view text = value;
    std::string replaced;
    if (force_date) {
        text = char_slice(value, 0, 10);
    } else if (value.find("24:00:00") != std::string_view::npos) {
        // The end of the day as some banks write it.
        replaced = value;
        for (std::size_t at = 0; (at = replaced.find("24:00:00", at)) != std::string::npos; at += 8)
            replaced.replace(at, 8, "23:59:59");
        text = replaced;
    }
    Fields fields;
    fields.date = fields.read(char_slice(text, 0, 10), '-');
    bool is_date = char_count(text) == 10;
    if (!is_date) fields.time = fields.read(char_slice(text, 11, 8), ':');
    fields.check_count(is_date);
    try {
        return fields.construct(is_date);
    } catch (const ValueError&) {
        // A day past the end of its month is moved to the month's last day.
        int year = fields.value[0], month = fields.value[1];
        if (month < 1 || month > 12 || fields.value[2] <= days_in_month(year, month)) throw;
    }
    fields.value[2] = days_in_month(fields.value[0], fields.value[1]);
    return fields.construct(is_date);
}

}  // namespace zelvora::core
