#include <zelvora/sepa/amount.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <utf8proc.h>

#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>

namespace zelvora::sepa {

namespace {

using core::Decimal;

bool is_letter(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

// The exact decimal of a double rounded to `places` decimals, correctly from
// its exact binary value (exact ties to even), as "%.*f" gives it; "-0.00"
// keeps its sign, as the host's Decimal of that text does.
Decimal rounded_decimal(double value, int places) {
    // Few places and a fraction of at most 126 bits: the exact value times
    // 10**places rounded in 128-bit integers, ties to even.
    if (places <= 9 && std::isfinite(value) && value != 0) {
        int k = 0;
        double f = std::frexp(std::fabs(value), &k);  // |value| = f * 2**k, f in [0.5, 1)
        int shift = 53 - k;                            // |value| = m / 2**shift
        if (shift > 0 && shift <= 126) {
            __extension__ using u128 = unsigned __int128;
            auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
            std::uint64_t scale = 1;
            for (int i = 0; i < places; ++i) scale *= 10;
            u128 x = static_cast<u128>(m) * scale;
            u128 q = x >> shift, r = x & ((static_cast<u128>(1) << shift) - 1);
            u128 half = static_cast<u128>(1) << (shift - 1);
            if (r > half || (r == half && (q & 1))) ++q;
            if (q <= std::numeric_limits<std::uint64_t>::max()) {
                char buf[24];
                auto end = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(q)).ptr;
                return Decimal(std::signbit(value),
                               std::string_view(buf, static_cast<std::size_t>(end - buf)), -places);
            }
        }
    }
    char stack[400];
    std::string heap;
    char* buf = stack;
    std::size_t size = sizeof stack;
    if (places > 60) {
        heap.resize(330 + static_cast<std::size_t>(places));
        buf = heap.data();
        size = heap.size();
    }
    auto r = std::to_chars(buf, buf + size, value, std::chars_format::fixed, places);
    // Drop the sign and the point in place: what is left are the digits.
    char* begin = buf;
    bool negative = *begin == '-';
    if (negative) ++begin;
    char* out = begin;
    for (char* p = begin; p < r.ptr; ++p)
        if (*p != '.') *out++ = *p;
    return Decimal(negative, std::string_view(begin, static_cast<std::size_t>(out - begin)),
                   -places);
}

// "%.2f" of a double.
std::string fixed2(double value) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

void check_places(int places) {
    // Beyond a few hundred places a double has no more digits to show.
    if (places < 0 || places > 1000) refuse_decimal_places(std::to_string(places));
}

// The host's float(text) for ASCII text: white space around, a sign, digits
// with an optional point and underscores between digits, an exponent, or
// inf, infinity, nan in any case.
double parse_float(std::string_view text) {
    auto refuse = [&]() -> double {
        throw core::ValueError("could not convert string to float: " + core::repr(text));
    };
    std::u32string cps = core::code_points(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && core::is_space(cps[b])) ++b;
    while (e > b && core::is_space(cps[e - 1])) --e;
    std::string s;
    for (std::size_t i = b; i < e; ++i) {
        if (cps[i] > 0x7f) refuse();
        s.push_back(static_cast<char>(cps[i]));
    }
    // Underscores only between two digits.
    std::string clean;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            bool between = i > 0 && i + 1 < s.size() &&
                           std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                           std::isdigit(static_cast<unsigned char>(s[i + 1]));
            if (!between) refuse();
            continue;
        }
        clean.push_back(s[i]);
    }
    std::string_view body = clean;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    std::string lowered;
    for (char c : body)
        lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lowered == "inf" || lowered == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lowered == "nan") return std::nan("");
    // What remains must be digits, point, exponent: from_chars takes those and
    // also hexadecimal or "inf" forms, which cannot reach it here.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
    }
    if (!digits) refuse();
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, ++exponent_digits;
        if (!exponent_digits) refuse();
    }
    if (i != body.size()) refuse();
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        v = Decimal::parse(body).adjusted() > 0 ? HUGE_VAL : 0.0;
    return negative ? -v : v;
}

// A non-finite amount must never reach a payment file.
[[noreturn]] void refuse_non_finite(const std::string& shown) {
    throw core::ValueError("invalid amount " + shown);
}

double finite(double value) {
    if (!std::isfinite(value))
        refuse_non_finite(std::isnan(value) ? "'nan'" : value < 0 ? "'-inf'" : "'inf'");
    return value;
}

double finite(const Decimal& value) {
    if (!value.is_finite()) refuse_non_finite("'" + value.to_string() + "'");
    double v = value.to_double();
    if (!std::isfinite(v)) refuse_non_finite("'" + value.to_string() + "'");
    return v;
}

double finite(std::string_view text) {
    double v = parse_float(text);
    if (!std::isfinite(v)) refuse_non_finite(core::repr(text));
    return v;
}

}  // namespace

void refuse_decimal_places(std::string_view given) {
    throw core::ValueError("invalid decimal_places " + std::string(given));
}

std::string Amount::currency_code(std::string_view currency, std::string_view default_currency) {
    if (currency.empty()) currency = default_currency;
    // The common case: three ASCII capitals.
    auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (currency.size() == 3 && capital(currency[0]) && capital(currency[1]) &&
        capital(currency[2]))
        return std::string(currency);
    std::u32string cps = core::code_points(currency);
    bool valid = cps.size() == 3;
    for (char32_t c : cps) valid = valid && is_letter(c);
    if (!valid) throw core::ValueError("invalid currency '" + std::string(currency) + "'");
    return core::upper(currency);
}

Amount::Amount(std::pair<std::string, double> checked, const AmountSettings& settings)
    : currency_(std::move(checked.first)) {
    check_places(settings.decimal_places);
    value_ = rounded_decimal(checked.second, settings.decimal_places);
}

namespace {
// The currency is checked before the value is read, so a wrong currency is
// what a caller hears about first.
template <class Value>
std::pair<std::string, double> checked(std::string_view currency, const Value& value,
                                       const AmountSettings& s) {
    std::string code = Amount::currency_code(currency, s.default_currency);
    return {std::move(code), finite(value)};
}
}  // namespace

Amount::Amount(double value, std::string_view currency, const AmountSettings& settings)
    : Amount(checked(currency, value, settings), settings) {}

Amount::Amount(const core::Decimal& value, std::string_view currency,
               const AmountSettings& settings)
    : currency_(currency_code(currency, settings.default_currency)) {
    check_places(settings.decimal_places);
    // A value of at most 15 digits at the places comes back from its nearest
    // double unchanged (a double holds 15 decimal digits), so the round trip
    // through the double can be skipped: the sums of cents.
    const int places = settings.decimal_places;
    if (value.is_finite() && value.exponent() >= -places) {
        std::int64_t padding = value.exponent() + places;
        if (static_cast<std::int64_t>(value.digits().size()) + padding <= 15) {
            const std::string& d = value.digits();
            if (padding == 0 && (d.size() == 1 || d[0] != '0')) {
                value_ = value;  // already at the places, nothing to strip
                return;
            }
            std::string digits = d;
            digits.append(static_cast<std::size_t>(padding), '0');
            value_ = Decimal(value.is_negative(), digits, -places);
            return;
        }
    }
    value_ = rounded_decimal(finite(value), places);
}

Amount::Amount(std::string_view text, std::string_view currency, const AmountSettings& settings)
    : Amount(checked(currency, text, settings), settings) {}

std::string Amount::str() const {
    // At most 15 digits with at most two decimals: the nearest double prints
    // back the same digits, so they are written directly.
    const std::string& d = value_.digits();
    std::int64_t e = value_.exponent();
    if (value_.is_finite() && e >= -2 && static_cast<std::int64_t>(d.size()) + e + 2 <= 15) {
        std::string digits = d;
        digits.append(static_cast<std::size_t>(e + 2), '0');
        if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
        std::string out = value_.is_negative() ? "-" : "";
        out.append(digits, 0, digits.size() - 2);
        out += '.';
        out.append(digits, digits.size() - 2, 2);
        out += ' ';
        out += currency_;
        return out;
    }
    return fixed2(value_.to_double()) + " " + currency_;
}

std::string Amount::repr() const {
    return "Amount('" + value_.to_string() + "', '" + currency_ + "')";
}

core::Decimal Amount::operand(const Amount& other, std::string_view op, bool implicit_conversion,
                              const Converter& convert) const {
    if (other.currency_ == currency_) return other.value_;
    if (!implicit_conversion)
        throw core::TypeError("currency mismatch for " + std::string(op) + ": '" + currency_ +
                              "' and '" + other.currency_ + "'");
    return convert(other, currency_).value_;
}

bool Amount::operator==(const Amount& other) const {
    return value_ == other.value_ && currency_ == other.currency_;
}

namespace {
// The coefficient and sign of a short sum, written out.
struct ShortSum {
    bool negative;
    char digits[24];
    std::size_t size;
    std::string_view text() const { return {digits, size}; }
};

// a + b, or a - b, of two values at the places of at most 18 digits each:
// the exact sum in machine integers, which is what Decimal::add gives while
// the sum has no more digits than the context's precision. None otherwise,
// and none for a sum of more than 15 digits, which the constructor would
// round through its nearest double.
std::optional<ShortSum> short_sum(const Decimal& a, const Decimal& b, bool subtract,
                                  const core::DecimalContext& ctx, int places) {
    if (!a.is_finite() || !b.is_finite() || a.exponent() != -places || b.exponent() != -places ||
        a.digits().size() > 18 || b.digits().size() > 18)
        return std::nullopt;
    auto coefficient = [](const std::string& digits) {
        std::int64_t v = 0;
        for (char c : digits) v = v * 10 + (c - '0');
        return v;
    };
    bool na = a.is_negative(), nb = b.is_negative() != subtract;
    std::int64_t x = coefficient(a.digits()), y = coefficient(b.digits());
    std::int64_t sum = (na ? -x : x) + (nb ? -y : y);
    ShortSum out;
    // The sign of a zero sum as the decimal arithmetic gives it.
    out.negative =
        sum == 0 ? (ctx.rounding == core::Rounding::Floor && na != nb) || (na && nb) : sum < 0;
    auto end = std::to_chars(out.digits, out.digits + sizeof out.digits,
                             static_cast<std::uint64_t>(sum < 0 ? -sum : sum))
                   .ptr;
    out.size = static_cast<std::size_t>(end - out.digits);
    if (static_cast<std::int64_t>(out.size) > std::min<std::int64_t>(ctx.precision, 15))
        return std::nullopt;
    return out;
}
}  // namespace

// A short sum is at the places already, in this amount's stored currency.
Amount Amount::plus(const Decimal& x, const core::DecimalContext& ctx,
                    const AmountSettings& s) const {
    if (auto sum = short_sum(value_, x, false, ctx, s.decimal_places)) {
        check_places(s.decimal_places);
        return Amount(Stored{}, Decimal(sum->negative, sum->text(), -s.decimal_places), currency_);
    }
    return Amount(Decimal::add(value_, x, ctx), currency_, s);
}
Amount Amount::minus(const Decimal& x, const core::DecimalContext& ctx,
                     const AmountSettings& s) const {
    if (auto difference = short_sum(value_, x, true, ctx, s.decimal_places)) {
        check_places(s.decimal_places);
        return Amount(Stored{},
                      Decimal(difference->negative, difference->text(), -s.decimal_places),
                      currency_);
    }
    return Amount(Decimal::subtract(value_, x, ctx), currency_, s);
}
Amount Amount::times(const Decimal& x, const core::DecimalContext& ctx,
                     const AmountSettings& s) const {
    return Amount(Decimal::multiply(value_, x, ctx), currency_, s);
}
Amount Amount::divided(const Decimal& x, const core::DecimalContext& ctx,
                       const AmountSettings& s) const {
    return Amount(Decimal::divide(value_, x, ctx), currency_, s);
}
Amount Amount::divided_integer(const Decimal& x, const core::DecimalContext& ctx,
                               const AmountSettings& s) const {
    return Amount(Decimal::divide_integer(value_, x, ctx), currency_, s);
}
Amount Amount::remainder(const Decimal& x, const core::DecimalContext& ctx,
                         const AmountSettings& s) const {
    return Amount(Decimal::remainder(value_, x, ctx), currency_, s);
}
std::pair<Amount, Amount> Amount::divmod(const Decimal& x, const core::DecimalContext& ctx,
                                         const AmountSettings& s) const {
    auto [q, r] = Decimal::divmod(value_, x, ctx);
    return {Amount(q, currency_, s), Amount(r, currency_, s)};
}
Amount Amount::negated(const core::DecimalContext& ctx, const AmountSettings& s) const {
    return Amount(value_.negated(ctx), currency_, s);
}
Amount Amount::unary_plus(const core::DecimalContext& ctx, const AmountSettings& s) const {
    return Amount(value_.plus(ctx), currency_, s);
}
Amount Amount::absolute(const core::DecimalContext& ctx, const AmountSettings& s) const {
    return Amount(value_.absolute(ctx), currency_, s);
}

Amount Amount::rounded(long long ndigits, const AmountSettings& s) const {
    double v = value_.to_double();
    double result;
    if (ndigits > 400 || v == 0) {
        result = v;  // more places than a double has digits
    } else if (ndigits < -400) {
        result = std::copysign(0.0, v);
    } else {
        // The exact value of the double, rounded half away from zero at 10**-ndigits.
        core::DecimalContext wide;
        wide.precision = 2000;
        wide.emax = 100000;
        wide.emin = -100000;
        Decimal exact = Decimal::from_double(v);
        Decimal q = exact.quantize(-ndigits, core::Rounding::HalfUp, wide);
        result = q.to_double();
    }
    return Amount(result, currency_, s);
}

}  // namespace zelvora::sepa
