// Decimal floating-point numbers with the semantics of the host's decimal
// module (the General Decimal Arithmetic): results are rounded to a context's
// precision, exponents are kept as the arithmetic defines them, so the text of
// every result matches the host's str() of the same computation ("1.10" +
// "2.205" is "3.305", 10.00 / 2.00 is "5").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <zelvora/core/error.hpp>

namespace zelvora::core {

enum class Rounding : std::uint8_t {
    Down,      // toward zero
    HalfUp,    // ties away from zero
    HalfEven,  // ties to the even digit
    Ceiling,   // toward +Infinity
    Floor,     // toward -Infinity
    HalfDown,  // ties toward zero
    Up,        // away from zero
    Up05,      // away from zero if the last digit kept would be 0 or 5
};

// Precision and rounding of an operation; exponent limits as the host's
// default context. Errors that the host traps by default (invalid operation,
// division by zero, overflow) are raised; the other conditions are silent.
struct DecimalContext {
    int precision = 28;
    Rounding rounding = Rounding::HalfEven;
    std::int64_t emax = 999999;
    std::int64_t emin = -999999;
};

// Conditions of the arithmetic, as the host's decimal module raises them. The
// message is the host's own text ("[<class 'decimal.DivisionByZero'>]").
class DecimalError : public Error {
  public:
    using Error::Error;
};
// Covers the host's ConversionSyntax, DivisionImpossible, DivisionUndefined.
class InvalidOperation : public DecimalError {
  public:
    using DecimalError::DecimalError;
};
class DivisionByZero : public DecimalError {
  public:
    using DecimalError::DecimalError;
};
class DecimalOverflow : public DecimalError {
  public:
    using DecimalError::DecimalError;
};
// An infinity turned into an integer (the host's OverflowError).
class IntegerOverflow : public Error {
  public:
    using Error::Error;
};

class Decimal {
  public:
    enum class Kind : std::uint8_t { Finite, Infinity, NaN, SignalingNaN };

    Decimal() = default;  // 0
    explicit Decimal(std::int64_t value);
    // sign, coefficient digits (ASCII, leading zeros dropped) and exponent.
    Decimal(bool negative, std::string_view digits, std::int64_t exponent);
    static Decimal infinity(bool negative = false);
    static Decimal nan(bool negative = false, std::string_view payload = {});

    // The host's Decimal(text) for ASCII digits: surrounding white space (any
    // that str.strip() removes), sign,
    // digits with an optional point, an exponent, "NaN", "sNaN", "Inf" and
    // "Infinity" in any case; underscores anywhere are dropped, as the host
    // does. InvalidOperation otherwise.
    static Decimal parse(std::string_view text);
    // Plain numbers only: optional sign, digits with an optional point (mark
    // given, "." or ","), nothing else; no blanks, exponent, underscore or
    // special value. None for anything else.
    static std::optional<Decimal> parse_strict(std::string_view text, char point = '.');
    // The exact value of a double (the host's Decimal(float)).
    static Decimal from_double(double value);
    // An integer's decimal text ("-123"), exact, of any length.
    static Decimal from_integer_text(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_finite() const { return kind_ == Kind::Finite; }
    bool is_nan() const { return kind_ == Kind::NaN || kind_ == Kind::SignalingNaN; }
    bool is_infinite() const { return kind_ == Kind::Infinity; }
    bool is_negative() const { return negative_; }
    bool is_zero() const { return kind_ == Kind::Finite && digits_ == "0"; }
    // Coefficient digits (NaN: the payload, possibly empty) and exponent.
    const std::string& digits() const { return digits_; }
    std::int64_t exponent() const { return exponent_; }
    // Exponent of the most significant digit.
    std::int64_t adjusted() const;

    // The host's str(): scientific notation where the exponent calls for it.
    std::string to_string() const;
    // The nearest double (float(Decimal)); ValueError for a signaling NaN.
    double to_double() const;
    // Truncated toward zero ("-2" for -2.99); ValueError for a NaN,
    // IntegerOverflow for an infinity.
    std::string to_integer_text() const;

    // Arithmetic, rounded in ctx.
    static Decimal add(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    static Decimal subtract(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    static Decimal multiply(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    static Decimal divide(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    // Integer part of a / b, truncated toward zero (the host's //).
    static Decimal divide_integer(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    // a - b * (a // b): the sign of a (the host's %).
    static Decimal remainder(const Decimal& a, const Decimal& b, const DecimalContext& ctx);
    static std::pair<Decimal, Decimal> divmod(const Decimal& a, const Decimal& b,
                                              const DecimalContext& ctx);
    Decimal negated(const DecimalContext& ctx) const;  // -x
    Decimal plus(const DecimalContext& ctx) const;     // +x
    Decimal absolute(const DecimalContext& ctx) const;
    // Rounded to the exponent (the host's quantize).
    Decimal quantize(std::int64_t exponent, Rounding rounding, const DecimalContext& ctx) const;
    Decimal quantize(const Decimal& exponent_of, Rounding rounding,
                     const DecimalContext& ctx) const;

    // -1, 0 or 1 by value (1.0 equals 1.00); InvalidOperation when either is a
    // NaN, as the host's ordering comparisons.
    static int compare(const Decimal& a, const Decimal& b);
    // Value equality; false with a quiet NaN, InvalidOperation with a
    // signaling one.
    friend bool operator==(const Decimal& a, const Decimal& b);
    // Same sign, digits and exponent ("1.0" and "1.00" differ).
    bool same_representation(const Decimal& other) const {
        return kind_ == other.kind_ && negative_ == other.negative_ && digits_ == other.digits_ &&
               exponent_ == other.exponent_;
    }

  private:
    Decimal(Kind kind, bool negative, std::string digits, std::int64_t exponent)
        : kind_(kind), negative_(negative), digits_(std::move(digits)), exponent_(exponent) {}

    friend struct DecimalOps;

    Kind kind_ = Kind::Finite;
    bool negative_ = false;
    std::string digits_ = "0";
    std::int64_t exponent_ = 0;
};

}  // namespace zelvora::core
