// The values of a record handed to a data file: a posting or the core data of
// one debtor or creditor, as key names with values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::datev {

// A whole number of any size, kept as its decimal text ("-" first when
// negative): account numbers are written with every digit.
struct Integer {
    std::string decimal;

    Integer(long long value);  // NOLINT: implicit from machine integers on purpose
    // Decimal text as the host writes an integer (no leading zeros, "-").
    static Integer from_decimal(std::string decimal);
    bool is_zero() const { return decimal == "0"; }
};

// None (monostate) or a value of one of the kinds a record field accepts.
using Value = std::variant<std::monostate, Integer, double, core::Text, core::Date, core::DateTime>;

struct Field {
    std::string name;
    Value value;
};

// The record's keys in the order given; a key may be absent, which differs
// from a key given as None.
using Record = std::vector<Field>;

// The value of a key, or null when the key is absent.
const Value* find(const Record& record, std::string_view name);

// The decimal text of a value's integer value (text read as int() reads it,
// a floating-point number truncated). TypeError for other kinds.
std::string integer_text(const Value& value);
// The text form of a value that is not None (an integer's decimal digits).
core::Text text_form(const Value& value);
// A value as a floating-point number (text read as a decimal number).
double number(const Value& value);

// A booking date given as text: its first ten characters split at "-" into
// year, month and day, each read as a decimal integer.
core::Date parse_booking_date(std::string_view text);

}  // namespace zelvora::datev
