// The conversions of the MT940 reader and the taking apart of field 86.
#pragma once

#include <string_view>
#include <vector>

#include <zelvora/swift/records.hpp>

namespace zelvora::swift {

// A six-character date YYMMDD; YY from 79 on is 19YY, below it 20YY. A day
// past the end of its month is the month's last day. ValueError
// "invalid date value \"%s\"" for any other length.
core::Date parse_date(std::string_view value);

// The entry date MMDD of a statement line in the year that puts it nearest
// the value date (across the turn of the year).
core::Date parse_entry_date(std::string_view month_day, const core::Date& valuta);

// An amount text with decimal comma, exact, with the places of its text;
// negated for a debit.
Decimal parse_float(std::string_view value, bool debit = false);

// Completes a statement's lines from the field-86 texts gathered for each
// (collected[i] for transactions[i]: the field's value and its continuation
// lines). A line without field 86 (empty collected list) keeps its values.
void parse_transactions(std::vector<MT940Transaction>& transactions,
                        const std::vector<std::vector<std::string_view>>& collected);

}  // namespace zelvora::swift
