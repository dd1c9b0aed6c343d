// The bank-holiday calendar of SEPA payments and the due dates counted over
// it.
#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <zelvora/core/time.hpp>

namespace zelvora::sepa {

// The current local date and time; tests give a fixed one.
using Clock = std::function<core::DateTime()>;

// The process's local date and time (seconds included, not used here).
core::DateTime local_now();

// Easter Sunday of the Gregorian calendar (Gauss's formula, Lichtenberg's
// form). ValueError for a year outside 1 to 9999.
core::Date easter_sunday(int year);

// The 19 bank holidays of year, ascending; a day two rules give stays twice.
// Computed once per year and kept for the life of the process: the reference
// stays valid. ValueError for a year outside 1 to 9999, nothing cached then.
const std::vector<core::Date>& get_bank_holidays(int year);

// The date plus days; ValueError "date value out of range" beyond the years
// 1 to 9999.
core::Date add_days(const core::Date& date, long long days);
// Whole days from a to b.
long long days_between(const core::Date& a, const core::Date& b);
// Monday 1 to Sunday 7.
int iso_weekday(const core::Date& date);

// The business day numbered lead_days when today (per clock, read once) is
// day 0: days off are Saturdays, Sundays and bank holidays. A cut-off of
// hours (none or 0: none) adds its whole days and one more from its hour of
// the day on. None when the lead days end up negative.
std::optional<core::Date> get_due_date(long long lead_days, std::optional<double> cutoff = {},
                                       const Clock& clock = local_now);

}  // namespace zelvora::sepa
