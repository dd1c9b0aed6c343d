// The money value of SEPA payments and statements: a decimal value with a
// fixed number of decimal places and a three-letter currency.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <zelvora/core/decimal.hpp>

namespace zelvora::sepa {

// The process-wide settings an amount is made with (the host keeps them as
// class attributes, read at every use).
struct AmountSettings {
    std::string_view default_currency = "EUR";
    // 0 to 1000; an amount made with any other number is refused.
    int decimal_places = 2;
};

// ValueError "invalid decimal_places %s" with the number as the caller gave
// it: also for a number beyond an int, which the host may hold.
[[noreturn]] void refuse_decimal_places(std::string_view given);

class Amount {
  public:
    // The value goes through its nearest double and is rounded to
    // decimal_places from the double's exact value, so 2.675 gives 2.67. An
    // empty currency means the default one. The currency is checked first
    // (ValueError "invalid currency '%s'"), then the value: a NaN or an
    // infinity is a ValueError "invalid amount '%s'".
    Amount(double value, std::string_view currency = {}, const AmountSettings& settings = {});
    Amount(const core::Decimal& value, std::string_view currency = {},
           const AmountSettings& settings = {});
    // Text is read as a floating-point literal (sign, digits with an optional
    // point, exponent, white space around it); ValueError "could not convert
    // string to float: '...'" otherwise.
    Amount(std::string_view text, std::string_view currency, const AmountSettings& settings = {});
    Amount(const char* text, std::string_view currency, const AmountSettings& settings = {})
        : Amount(std::string_view(text), currency, settings) {}

    // The stored form of a currency: the default for an empty one, then
    // three letters of any script, upper-cased; ValueError otherwise.
    static std::string currency_code(std::string_view currency, std::string_view default_currency);

    const core::Decimal& value() const { return value_; }
    const std::string& currency() const { return currency_; }

    // "12.30 EUR": always two decimals, from the value's nearest double.
    std::string str() const;
    // "Amount('12.30', 'EUR')" with the decimal's own text.
    std::string repr() const;
    bool truth() const { return !value_.is_zero(); }

    // The value of another amount to combine with this one under the
    // operator op: in another currency it is converted with convert when
    // implicit_conversion holds, else TypeError "currency mismatch for %s:
    // '%s' and '%s'".
    using Converter = std::function<Amount(const Amount& other, std::string_view currency)>;
    core::Decimal operand(const Amount& other, std::string_view op, bool implicit_conversion,
                          const Converter& convert) const;

    // Equal values in equal currencies; never converts.
    bool operator==(const Amount& other) const;

    // Arithmetic with a prepared operand; results in this currency are made by
    // the constructor, so they are rounded again.
    Amount plus(const core::Decimal& x, const core::DecimalContext& ctx,
                const AmountSettings& settings) const;
    Amount minus(const core::Decimal& x, const core::DecimalContext& ctx,
                 const AmountSettings& settings) const;
    Amount times(const core::Decimal& x, const core::DecimalContext& ctx,
                 const AmountSettings& settings) const;
    Amount divided(const core::Decimal& x, const core::DecimalContext& ctx,
                   const AmountSettings& settings) const;
    Amount divided_integer(const core::Decimal& x, const core::DecimalContext& ctx,
                           const AmountSettings& settings) const;
    Amount remainder(const core::Decimal& x, const core::DecimalContext& ctx,
                     const AmountSettings& settings) const;
    std::pair<Amount, Amount> divmod(const core::Decimal& x, const core::DecimalContext& ctx,
                                     const AmountSettings& settings) const;
    Amount negated(const core::DecimalContext& ctx, const AmountSettings& settings) const;
    Amount unary_plus(const core::DecimalContext& ctx, const AmountSettings& settings) const;
    Amount absolute(const core::DecimalContext& ctx, const AmountSettings& settings) const;
    // Rounded to ndigits places through the nearest double, exact halves away
    // from zero.
    Amount rounded(long long ndigits, const AmountSettings& settings) const;

  private:
    Amount(std::pair<std::string, double> checked, const AmountSettings& settings);
    // A value and a currency already in their stored forms.
    struct Stored {};
    Amount(Stored, core::Decimal value, std::string currency)
        : value_(std::move(value)), currency_(std::move(currency)) {}
    core::Decimal value_;
    std::string currency_;
};

}  // namespace zelvora::sepa
