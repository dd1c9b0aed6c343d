#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <zelvora/core/bigint.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/datev/record.hpp>

namespace zelvora::datev {

namespace {

// The host's name of a value's kind, for its conversion errors.
const char* kind_name(const Value& value) {
    switch (value.index()) {
        case 0:
            return "NoneType";
        case 1:
            return "int";
        case 2:
            return "float";
        case 3:
            return "str";
        case 4:
            return "datetime.date";
        default:
            return "datetime.datetime";
    }
}

std::string two_digits(int n) {
    return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::string iso_date(const core::Date& d) {
    std::string year = std::to_string(d.year);
    return std::string(4 - std::min<std::size_t>(4, year.size()), '0') + year + "-" +
           two_digits(d.month) + "-" + two_digits(d.day);
}

}  // namespace

Integer::Integer(long long value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    decimal.assign(buffer, end);
}

Integer Integer::from_decimal(std::string text) {
    Integer i(0);
    i.decimal = std::move(text);
    return i;
}

const Value* find(const Record& record, std::string_view name) {
    for (const auto& field : record)
        if (field.name == name) return &field.value;
    return nullptr;
}

std::string integer_text(const Value& value) {
    if (auto* i = std::get_if<Integer>(&value)) return i->decimal;
    if (auto* text = std::get_if<core::Text>(&value)) return core::parse_int(*text).to_string();
    if (auto* d = std::get_if<double>(&value)) {
        if (std::isnan(*d)) throw core::ValueError("cannot convert float NaN to integer");
        if (std::isinf(*d)) throw core::ValueError("cannot convert float infinity to integer");
        char buffer[400];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, std::trunc(*d),
                                 std::chars_format::fixed, 0)
                       .ptr;
        std::string digits(buffer, end);
        return digits == "-0" ? "0" : digits;
    }
    throw core::TypeError(std::string("%i format: a number is required, not ") + kind_name(value));
}

core::Text text_form(const Value& value) {
    if (auto* text = std::get_if<core::Text>(&value)) return *text;
    if (auto* i = std::get_if<Integer>(&value)) return i->decimal;
    if (auto* d = std::get_if<double>(&value)) {
        // As the host's repr of a float: shortest form, ".0" for whole numbers.
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, *d).ptr;
        std::string s(buffer, end);
        if (std::isfinite(*d) && s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }
    if (auto* date = std::get_if<core::Date>(&value)) return iso_date(*date);
    if (auto* dt = std::get_if<core::DateTime>(&value))
        return iso_date(dt->date) + " " + two_digits(dt->hour) + ":" + two_digits(dt->minute) +
               ":" + two_digits(dt->second);
    return "None";
}

double number(const Value& value) {
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* i = std::get_if<Integer>(&value)) return std::strtod(i->decimal.c_str(), nullptr);
    if (auto* text = std::get_if<core::Text>(&value)) {
        // A decimal number with a point, blanks around it allowed.
        auto begin = text->find_first_not_of(" \t\n\r\f\v");
        auto last = text->find_last_not_of(" \t\n\r\f\v");
        if (begin != std::string::npos) {
            std::string s = text->substr(begin, last - begin + 1);
            double d = 0;
            auto start = s.c_str() + (s[0] == '+' ? 1 : 0);
            auto [end, ec] = std::from_chars(start, s.c_str() + s.size(), d);
            if (ec == std::errc() && end == s.c_str() + s.size()) return d;
        }
        throw core::ValueError("could not convert string to float: '" + *text + "'");
    }
    throw core::TypeError(std::string("float() argument must be a string or a number, not '") +
                          kind_name(value) + "'");
}

core::Date parse_booking_date(std::string_view text) {
    auto head = core::char_slice(text, 0, 10);
    long long parts[3] = {0, 0, 0};
    std::size_t count = 0, start = 0;
    while (true) {
        auto dash = head.find('-', start);
        auto piece = head.substr(start, dash == std::string_view::npos ? dash : dash - start);
        long long part = core::parse_int64(piece);  // every part is read first
        if (count < 3) parts[count] = part;
        ++count;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (count < 3)
        throw core::TypeError("function missing required argument '" +
                              std::string(count == 1 ? "month" : "day") + "' (pos " +
                              std::to_string(count + 1) + ")");
    if (count > 3)
        throw core::TypeError("function takes at most 3 arguments (" + std::to_string(count) +
                              " given)");
    auto narrow = [](long long part) {
        return static_cast<int>(std::clamp<long long>(part, -2147483648LL, 2147483647LL));
    };
    return core::Date::make(narrow(parts[0]), narrow(parts[1]), narrow(parts[2]));
}

}  // namespace zelvora::datev
