#include <zelvora/core/decimal.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <zelvora/core/text.hpp>

namespace zelvora::core {

namespace {

// Bounds of exponents as the host's implementation has them on 64-bit
// machines: texts beyond them are refused.
constexpr std::int64_t max_emax = 999999999999999999;
constexpr std::int64_t min_etiny = -1999999999999999997;

[[noreturn]] void invalid(const char* condition = "InvalidOperation") {
    throw InvalidOperation(std::string("[<class 'decimal.") + condition + "'>]");
}
[[noreturn]] void division_by_zero() { throw DivisionByZero("[<class 'decimal.DivisionByZero'>]"); }
[[noreturn]] void overflow() { throw DecimalOverflow("[<class 'decimal.Overflow'>]"); }

// --- Unsigned integers as ASCII digit strings, most significant first, with no
// leading zeros ("0" for zero). Decimal coefficients rarely exceed a few dozen
// digits, so plain schoolbook algorithms serve; up to 38 digits the machine's
// 128-bit integers do the work.

__extension__ typedef unsigned __int128 u128;
constexpr std::size_t u128_digits = 38;  // every 38-digit number fits

u128 to_u128(std::string_view d) {
    u128 v = 0;
    for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

std::string from_u128(u128 v) {
    char buf[40];
    char* p = buf + sizeof buf;
    // 128-bit division is a library call: only the digits beyond 64 bits take it.
    while (v > std::numeric_limits<std::uint64_t>::max()) {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    auto w = static_cast<std::uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + static_cast<int>(w % 10));
        w /= 10;
    } while (w);
    return std::string(p, buf + sizeof buf);
}

u128 pow10(std::int64_t n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

void strip_leading_zeros(std::string& d) {
    std::size_t i = 0;
    while (i + 1 < d.size() && d[i] == '0') ++i;
    if (i) d.erase(0, i);
}

int compare_digits(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_digits(std::string_view a, std::string_view b) {
    if (a.size() < u128_digits && b.size() < u128_digits) return from_u128(to_u128(a) + to_u128(b));
    if (a.size() < b.size()) std::swap(a, b);
    std::string r(a.size() + 1, '0');
    int carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        int s = (a[a.size() - 1 - i] - '0') + carry;
        if (i < b.size()) s += b[b.size() - 1 - i] - '0';
        carry = s >= 10;
        r[r.size() - 1 - i] = static_cast<char>('0' + s % 10);
    }
    r[0] = static_cast<char>('0' + carry);
    strip_leading_zeros(r);
    return r;
}

// a - b for a >= b.
std::string subtract_digits(std::string_view a, std::string_view b) {
    if (a.size() <= u128_digits) return from_u128(to_u128(a) - to_u128(b));
    std::string r(a);
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        int s = (a[a.size() - 1 - i] - '0') - borrow;
        if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
        borrow = s < 0;
        if (borrow) s += 10;
        r[r.size() - 1 - i] = static_cast<char>('0' + s);
    }
    strip_leading_zeros(r);
    return r;
}

std::string multiply_digits(std::string_view a, std::string_view b) {
    if (a == "0" || b == "0") return "0";
    if (a.size() + b.size() <= u128_digits) return from_u128(to_u128(a) * to_u128(b));
    std::vector<std::uint64_t> acc(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t da = static_cast<std::uint64_t>(a[a.size() - 1 - i] - '0');
        if (!da) continue;
        for (std::size_t j = 0; j < b.size(); ++j)
            acc[i + j] += da * static_cast<std::uint64_t>(b[b.size() - 1 - j] - '0');
        // Keep the columns small enough that they never overflow.
        if ((i & 0xffff) == 0xffff) {
            for (std::size_t k = 0; k + 1 < acc.size(); ++k) {
                acc[k + 1] += acc[k] / 10;
                acc[k] %= 10;
            }
        }
    }
    std::string r(acc.size(), '0');
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < acc.size(); ++k) {
        std::uint64_t v = acc[k] + carry;
        r[r.size() - 1 - k] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    strip_leading_zeros(r);
    return r;
}

std::string shifted(std::string_view d, std::int64_t zeros) {
    if (d == "0" || zeros <= 0) return std::string(d);
    std::string r(d);
    r.append(static_cast<std::size_t>(zeros), '0');
    return r;
}

// Quotient and remainder of a / b, b not zero.
std::pair<std::string, std::string> divmod_digits(std::string_view a, std::string_view b) {
    if (a.size() <= u128_digits && b.size() <= u128_digits) {
        u128 x = to_u128(a), y = to_u128(b);
        return {from_u128(x / y), from_u128(x % y)};
    }
    if (compare_digits(a, b) < 0) return {"0", std::string(a)};
    // Long division over the quotient's digits only: the remainder starts as
    // the top digits of a, one digit of a is brought down per step.
    std::string q;
    std::string r(a.substr(0, b.size() - 1));
    for (std::size_t i = b.size() - 1; i < a.size(); ++i) {
        r.push_back(a[i]);
        strip_leading_zeros(r);
        int digit = 0;
        while (compare_digits(r, b) >= 0) {
            r = subtract_digits(r, b);
            ++digit;
        }
        q.push_back(static_cast<char>('0' + digit));
    }
    strip_leading_zeros(q);
    strip_leading_zeros(r);
    if (r.empty()) r = "0";
    return {q, r};
}

bool last_digit_divisible_by_5(std::string_view d) { return d.back() == '0' || d.back() == '5'; }

bool all_zeros(std::string_view d, std::size_t from) {
    for (std::size_t i = from; i < d.size(); ++i)
        if (d[i] != '0') return false;
    return true;
}

bool exact_half(std::string_view d, std::size_t from) {
    return from < d.size() && d[from] == '5' && all_zeros(d, from + 1);
}

std::string increment(std::string_view d) { return add_digits(d, "1"); }

}  // namespace

// The operations, kept together with access to the representation.
struct DecimalOps {
    using Kind = Decimal::Kind;

    static Decimal finite(bool negative, std::string digits, std::int64_t exponent) {
        return Decimal(Kind::Finite, negative, std::move(digits), exponent);
    }
    static Decimal infinity(bool negative) { return Decimal(Kind::Infinity, negative, "0", 0); }

    // 1 when the discarded digits (from position `keep` on) call for rounding
    // up, 0 when they are all zero, -1 when the value is cut.
    static int rounding_direction(const Decimal& x, std::size_t keep, Rounding rounding) {
        const std::string& d = x.digits_;
        auto down = [&] { return all_zeros(d, keep) ? 0 : -1; };
        auto half_up = [&] {
            if (keep < d.size() && d[keep] >= '5') return 1;
            return all_zeros(d, keep) ? 0 : -1;
        };
        switch (rounding) {
            case Rounding::Down:
                return down();
            case Rounding::Up:
                return -down();
            case Rounding::HalfUp:
                return half_up();
            case Rounding::HalfDown:
                return exact_half(d, keep) ? -1 : half_up();
            case Rounding::HalfEven:
                if (exact_half(d, keep) && (keep == 0 || (d[keep - 1] - '0') % 2 == 0)) return -1;
                return half_up();
            case Rounding::Ceiling:
                return x.negative_ ? down() : -down();
            case Rounding::Floor:
                return x.negative_ ? -down() : down();
            case Rounding::Up05:
                if (keep && d[keep - 1] != '0' && d[keep - 1] != '5') return down();
                return -down();
        }
        return down();
    }

    static Decimal fix_nan(const Decimal& x, const DecimalContext& ctx) {
        std::string payload = x.digits_;
        auto max_len = static_cast<std::size_t>(ctx.precision);
        if (payload.size() > max_len) {
            payload = payload.substr(payload.size() - max_len);
            std::size_t i = payload.find_first_not_of('0');
            payload = i == std::string::npos ? std::string() : payload.substr(i);
        }
        return Decimal(x.kind_ == Kind::SignalingNaN ? Kind::SignalingNaN : Kind::NaN, x.negative_,
                       std::move(payload), 0);
    }

    // Rounds to the context's precision and applies its exponent limits.
    static Decimal fix(Decimal x, const DecimalContext& ctx) {
        if (x.kind_ == Kind::Infinity) return x;
        if (x.is_nan()) return fix_nan(x, ctx);
        const std::int64_t etiny = ctx.emin - ctx.precision + 1;
        const std::int64_t etop = ctx.emax - ctx.precision + 1;
        if (x.digits_ == "0") {
            x.exponent_ = std::min(std::max(x.exponent_, etiny), ctx.emax);
            return x;
        }
        std::int64_t exp_min =
            static_cast<std::int64_t>(x.digits_.size()) + x.exponent_ - ctx.precision;
        if (exp_min > etop) overflow();
        if (exp_min < etiny) exp_min = etiny;
        if (x.exponent_ < exp_min) {
            std::int64_t keep = static_cast<std::int64_t>(x.digits_.size()) + x.exponent_ - exp_min;
            if (keep < 0) {
                x.digits_ = "1";
                x.exponent_ = exp_min - 1;
                keep = 0;
            }
            int direction = rounding_direction(x, static_cast<std::size_t>(keep), ctx.rounding);
            std::string coefficient =
                keep ? x.digits_.substr(0, static_cast<std::size_t>(keep)) : "0";
            strip_leading_zeros(coefficient);
            if (direction > 0) {
                coefficient = increment(coefficient);
                if (static_cast<std::int64_t>(coefficient.size()) > ctx.precision) {
                    coefficient.pop_back();
                    ++exp_min;
                }
            }
            if (exp_min > etop) overflow();
            return finite(x.negative_, std::move(coefficient), exp_min);
        }
        return x;
    }

    // x at the given exponent, rounded (or padded with zeros).
    static Decimal rescale(const Decimal& x, std::int64_t exponent, Rounding rounding) {
        if (!x.is_finite()) return x;
        if (x.digits_ == "0") return finite(x.negative_, "0", exponent);
        if (x.exponent_ >= exponent)
            return finite(x.negative_, shifted(x.digits_, x.exponent_ - exponent), exponent);
        std::int64_t keep = static_cast<std::int64_t>(x.digits_.size()) + x.exponent_ - exponent;
        Decimal work = x;
        if (keep < 0) {
            work = finite(x.negative_, "1", exponent - 1);
            keep = 0;
        }
        int direction = rounding_direction(work, static_cast<std::size_t>(keep), rounding);
        std::string coefficient =
            keep ? work.digits_.substr(0, static_cast<std::size_t>(keep)) : "0";
        strip_leading_zeros(coefficient);
        if (direction == 1) coefficient = increment(coefficient);
        return finite(x.negative_, std::move(coefficient), exponent);
    }

    // A NaN operand decides the result: a signaling one is an invalid
    // operation, a quiet one is passed on.
    static std::optional<Decimal> check_nans(const Decimal& a, const Decimal* b,
                                             const DecimalContext& ctx) {
        if (a.kind_ == Kind::SignalingNaN || (b && b->kind_ == Kind::SignalingNaN)) invalid();
        if (a.kind_ == Kind::NaN) return fix_nan(a, ctx);
        if (b && b->kind_ == Kind::NaN) return fix_nan(*b, ctx);
        return std::nullopt;
    }

    static Decimal add(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return *n;
            if (a.is_infinite()) {
                if (b.is_infinite() && a.negative_ != b.negative_) invalid();
                return a;
            }
            return b;
        }
        std::int64_t exponent = std::min(a.exponent_, b.exponent_);
        bool negative_zero = ctx.rounding == Rounding::Floor && a.negative_ != b.negative_;
        bool a_zero = a.digits_ == "0", b_zero = b.digits_ == "0";
        if (a_zero && b_zero) {
            bool negative = negative_zero || (a.negative_ && b.negative_);
            return fix(finite(negative, "0", exponent), ctx);
        }
        // Short coefficients: the exact sum in machine integers, then rounded.
        // The general path below gives the same result; it only saves work for
        // operands far apart.
        {
            std::int64_t sa = a.exponent_ - exponent, sb = b.exponent_ - exponent;
            if (!a_zero && !b_zero && sa < 38 && sb < 38 &&
                static_cast<std::int64_t>(a.digits_.size()) + sa < 38 &&
                static_cast<std::int64_t>(b.digits_.size()) + sb < 38) {
                u128 x = to_u128(a.digits_) * pow10(sa), y = to_u128(b.digits_) * pow10(sb);
                if (a.negative_ == b.negative_)
                    return fix(finite(a.negative_, from_u128(x + y), exponent), ctx);
                if (x == y) return fix(finite(negative_zero, "0", exponent), ctx);
                return x > y ? fix(finite(a.negative_, from_u128(x - y), exponent), ctx)
                             : fix(finite(b.negative_, from_u128(y - x), exponent), ctx);
            }
        }
        if (a_zero)
            return fix(
                rescale(b, std::max(exponent, b.exponent_ - ctx.precision - 1), ctx.rounding), ctx);
        if (b_zero)
            return fix(
                rescale(a, std::max(exponent, a.exponent_ - ctx.precision - 1), ctx.rounding), ctx);

        // Align the operands. An operand entirely below the rounding position of
        // the other acts like any value below it: replace it by the smallest
        // such, so that far-apart exponents cost no long coefficients.
        const Decimal* big = a.exponent_ < b.exponent_ ? &b : &a;
        const Decimal* small = big == &a ? &b : &a;
        std::string small_digits = small->digits_;
        std::int64_t small_exponent = small->exponent_;
        std::int64_t big_len = static_cast<std::int64_t>(big->digits_.size());
        std::int64_t limit =
            big->exponent_ + std::min<std::int64_t>(-1, big_len - ctx.precision - 2);
        if (static_cast<std::int64_t>(small_digits.size()) + small_exponent - 1 < limit) {
            small_digits = "1";
            small_exponent = limit;
        }
        std::string big_digits = shifted(big->digits_, big->exponent_ - small_exponent);
        const std::string& da = big == &a ? big_digits : small_digits;
        const std::string& db = big == &a ? small_digits : big_digits;

        std::string result;
        bool negative;
        if (a.negative_ != b.negative_) {
            int c = compare_digits(da, db);
            if (c == 0) return fix(finite(negative_zero, "0", exponent), ctx);
            if (c > 0) {
                result = subtract_digits(da, db);
                negative = a.negative_;
            } else {
                result = subtract_digits(db, da);
                negative = b.negative_;
            }
        } else {
            result = add_digits(da, db);
            negative = a.negative_;
        }
        return fix(finite(negative, std::move(result), small_exponent), ctx);
    }

    static Decimal negate(const Decimal& x) {
        Decimal r = x;
        r.negative_ = !r.negative_;
        return r;
    }

    static Decimal multiply(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
        bool negative = a.negative_ != b.negative_;
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return *n;
            if ((a.is_infinite() && b.is_zero()) || (b.is_infinite() && a.is_zero())) invalid();
            return infinity(negative);
        }
        std::int64_t exponent = a.exponent_ + b.exponent_;
        return fix(finite(negative, multiply_digits(a.digits_, b.digits_), exponent), ctx);
    }

    static Decimal divide(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
        bool negative = a.negative_ != b.negative_;
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return *n;
            if (a.is_infinite() && b.is_infinite()) invalid();
            if (a.is_infinite()) return infinity(negative);
            return finite(negative, "0", ctx.emin - ctx.precision + 1);
        }
        if (b.is_zero()) {
            if (a.is_zero()) invalid("DivisionUndefined");
            division_by_zero();
        }
        if (a.is_zero()) return fix(finite(negative, "0", a.exponent_ - b.exponent_), ctx);
        std::int64_t shift = static_cast<std::int64_t>(b.digits_.size()) -
                             static_cast<std::int64_t>(a.digits_.size()) + ctx.precision + 1;
        std::int64_t exponent = a.exponent_ - b.exponent_ - shift;
        auto [q, r] = shift >= 0 ? divmod_digits(shifted(a.digits_, shift), b.digits_)
                                 : divmod_digits(a.digits_, shifted(b.digits_, -shift));
        if (r != "0") {
            // A sticky last digit: the quotient is inexact, so never a tie.
            if (last_digit_divisible_by_5(q)) q = increment(q);
        } else {
            std::int64_t ideal = a.exponent_ - b.exponent_;
            while (exponent < ideal && q.size() > 1 && q.back() == '0') {
                q.pop_back();
                ++exponent;
            }
        }
        return fix(finite(negative, std::move(q), exponent), ctx);
    }

    // Integer quotient and remainder of two finite numbers, b not zero.
    static std::pair<Decimal, Decimal> divide_parts(const Decimal& a, const Decimal& b,
                                                    const DecimalContext& ctx) {
        bool negative = a.negative_ != b.negative_;
        std::int64_t ideal = b.is_infinite() ? a.exponent_ : std::min(a.exponent_, b.exponent_);
        std::int64_t expdiff = b.is_infinite() ? 0 : a.adjusted() - b.adjusted();
        if (a.is_zero() || b.is_infinite() || expdiff <= -2)
            return {finite(negative, "0", 0), rescale(a, ideal, ctx.rounding)};
        if (expdiff <= ctx.precision) {
            std::string x = a.digits_, y = b.digits_;
            if (a.exponent_ >= b.exponent_)
                x = shifted(x, a.exponent_ - b.exponent_);
            else
                y = shifted(y, b.exponent_ - a.exponent_);
            auto [q, r] = divmod_digits(x, y);
            if (static_cast<std::int64_t>(q.size()) <= ctx.precision)
                return {finite(negative, std::move(q), 0),
                        finite(a.negative_, std::move(r), ideal)};
        }
        invalid("DivisionImpossible");
    }

    static Decimal divide_integer(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return *n;
            if (a.is_infinite()) {
                if (b.is_infinite()) invalid();
                return infinity(a.negative_ != b.negative_);
            }
        }
        if (b.is_zero()) {
            if (a.is_zero()) invalid("DivisionUndefined");
            division_by_zero();
        }
        return divide_parts(a, b, ctx).first;
    }

    static Decimal remainder(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return *n;
            if (a.is_infinite()) invalid();
        }
        if (b.is_zero()) {
            if (a.is_zero()) invalid("DivisionUndefined");
            invalid();
        }
        return fix(divide_parts(a, b, ctx).second, ctx);
    }

    static std::pair<Decimal, Decimal> divmod(const Decimal& a, const Decimal& b,
                                              const DecimalContext& ctx) {
        if (!a.is_finite() || !b.is_finite()) {
            if (auto n = check_nans(a, &b, ctx)) return {*n, *n};
            if (a.is_infinite()) invalid();
        }
        if (b.is_zero()) {
            if (a.is_zero()) invalid("DivisionUndefined");
            // Both conditions, the invalid operation first, as the host raises them.
            throw InvalidOperation(
                "[<class 'decimal.InvalidOperation'>, <class 'decimal.DivisionByZero'>]");
        }
        auto [q, r] = divide_parts(a, b, ctx);
        return {q, fix(r, ctx)};
    }

    // -x, +x and abs(x): a zero loses its sign except when rounding toward
    // -Infinity, as the arithmetic's minus and plus define it.
    static Decimal unary(const Decimal& x, bool negate_it, const DecimalContext& ctx) {
        if (x.is_nan()) return *check_nans(x, nullptr, ctx);
        Decimal r = x;
        if (negate_it) r.negative_ = !r.negative_;
        if (x.is_zero() && ctx.rounding != Rounding::Floor) r.negative_ = false;
        return fix(std::move(r), ctx);
    }

    static Decimal quantize(const Decimal& x, const Decimal& target, Rounding rounding,
                            const DecimalContext& ctx) {
        if (!x.is_finite() || !target.is_finite()) {
            if (auto n = check_nans(x, &target, ctx)) return *n;
            if (x.is_infinite() && target.is_infinite()) return x;
            invalid();
        }
        std::int64_t exponent = target.exponent_;
        if (exponent < ctx.emin - ctx.precision + 1 || exponent > ctx.emax) invalid();
        if (x.is_zero()) return fix(finite(x.negative_, "0", exponent), ctx);
        if (x.adjusted() > ctx.emax || x.adjusted() - exponent + 1 > ctx.precision) invalid();
        Decimal r = rescale(x, exponent, rounding);
        if (r.adjusted() > ctx.emax || static_cast<std::int64_t>(r.digits_.size()) > ctx.precision)
            invalid();
        return fix(std::move(r), ctx);
    }

    // Both operands not NaN.
    static int compare_values(const Decimal& a, const Decimal& b) {
        auto sign_of = [](const Decimal& x) { return x.negative_ ? -1 : 1; };
        if (a.is_infinite() || b.is_infinite()) {
            int ia = a.is_infinite() ? sign_of(a) : 0, ib = b.is_infinite() ? sign_of(b) : 0;
            return ia == ib ? 0 : (ia < ib ? -1 : 1);
        }
        bool az = a.is_zero(), bz = b.is_zero();
        if (az) return bz ? 0 : -sign_of(b);
        if (bz) return sign_of(a);
        if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
        std::int64_t ea = a.adjusted(), eb = b.adjusted();
        if (ea != eb) return (ea > eb ? 1 : -1) * sign_of(a);
        // Same leading position: compare digit by digit, the shorter padded with zeros.
        const std::string &da = a.digits_, &db = b.digits_;
        std::size_t n = std::max(da.size(), db.size());
        for (std::size_t i = 0; i < n; ++i) {
            char ca = i < da.size() ? da[i] : '0', cb = i < db.size() ? db[i] : '0';
            if (ca != cb) return (ca > cb ? 1 : -1) * sign_of(a);
        }
        return 0;
    }
};

Decimal::Decimal(std::int64_t value)
    : negative_(value < 0),
      digits_(
          from_u128(value < 0 ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value))) {}

Decimal::Decimal(bool negative, std::string_view digits, std::int64_t exponent)
    : negative_(negative),
      digits_(digits.empty() ? "0" : std::string(digits)),
      exponent_(exponent) {
    strip_leading_zeros(digits_);
}

Decimal Decimal::infinity(bool negative) { return DecimalOps::infinity(negative); }

Decimal Decimal::nan(bool negative, std::string_view payload) {
    std::string p(payload);
    strip_leading_zeros(p);
    if (p == "0") p.clear();
    return Decimal(Kind::NaN, negative, std::move(p), 0);
}

std::int64_t Decimal::adjusted() const {
    if (!is_finite()) return 0;
    return exponent_ + static_cast<std::int64_t>(digits_.size()) - 1;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Appends the run of ASCII digits at s[i] to out.
void take_digits(std::string_view s, std::size_t& i, std::string& out) {
    while (i < s.size() && is_digit(s[i])) out.push_back(s[i++]);
}

}  // namespace

Decimal Decimal::parse(std::string_view text) {
    // The host drops every underscore before it reads the number ("1__0" is
    // 10, "_nan" a NaN), then the surrounding white space.
    std::string without_underscores;
    if (text.find('_') != std::string_view::npos) {
        without_underscores.reserve(text.size());
        for (char c : text)
            if (c != '_') without_underscores.push_back(c);
        text = without_underscores;
    }
    // str.isspace() white space, U+001C to U+001F and U+2003 among it.
    std::string_view s = strip_host_space(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string_view rest = s.substr(i);
    if (iequals(rest, "inf") || iequals(rest, "infinity")) return infinity(negative);
    for (auto [prefix, kind] : {std::pair{std::string_view("nan"), Kind::NaN},
                                std::pair{std::string_view("snan"), Kind::SignalingNaN}}) {
        if (rest.size() >= prefix.size() && iequals(rest.substr(0, prefix.size()), prefix)) {
            std::string payload;
            std::size_t j = prefix.size();
            take_digits(rest, j, payload);
            if (j != rest.size() || (rest.size() > prefix.size() && !is_digit(rest[prefix.size()])))
                invalid("ConversionSyntax");
            Decimal r = nan(negative, payload);
            r.kind_ = kind;
            return r;
        }
    }
    std::string digits;
    take_digits(s, i, digits);
    std::size_t integer_digits = digits.size();
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i < s.size() && is_digit(s[i])) take_digits(s, i, digits);
    }
    if (digits.empty()) invalid("ConversionSyntax");
    std::int64_t exponent = 0;
    bool exponent_too_large = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
        std::string exponent_digits;
        take_digits(s, i, exponent_digits);
        if (exponent_digits.empty()) invalid("ConversionSyntax");
        strip_leading_zeros(exponent_digits);
        if (exponent_digits.size() > 19) {
            exponent_too_large = true;
        } else {
            u128 v = to_u128(exponent_digits);
            if (v > static_cast<u128>(std::numeric_limits<std::int64_t>::max() / 2))
                exponent_too_large = true;
            exponent = static_cast<std::int64_t>(v);
            if (exponent_negative) exponent = -exponent;
        }
    }
    if (i != s.size()) invalid("ConversionSyntax");
    if (exponent_too_large) invalid();
    auto fraction = static_cast<std::int64_t>(digits.size() - integer_digits);
    exponent -= fraction;
    Decimal r(negative, digits, exponent);
    if (r.adjusted() > max_emax || r.exponent_ < min_etiny) invalid();
    return r;
}

std::optional<Decimal> Decimal::parse_strict(std::string_view s, char point) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits;
    take_digits(s, i, digits);
    std::size_t integer_digits = digits.size();
    if (i < s.size() && s[i] == point) {
        ++i;
        take_digits(s, i, digits);
    }
    if (digits.empty() || i != s.size()) return std::nullopt;
    // Millions of fraction digits are no number a document holds.
    if (digits.size() > 1000000) return std::nullopt;
    return Decimal(negative, digits, -static_cast<std::int64_t>(digits.size() - integer_digits));
}

Decimal Decimal::from_integer_text(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view d = text.substr(negative || (!text.empty() && text[0] == '+') ? 1 : 0);
    if (d.empty() || !std::all_of(d.begin(), d.end(), is_digit))
        throw ValueError("invalid integer text");
    return Decimal(negative, d, 0);
}

Decimal Decimal::from_double(double value) {
    bool negative = std::signbit(value);
    if (std::isnan(value)) return nan();  // the host drops a NaN's sign here
    if (std::isinf(value)) return infinity(negative);
    if (value == 0) return Decimal(negative, "0", 0);
    // value = m * 2**e exactly, m odd; for e < 0, m / 2**-e = m * 5**-e / 10**-e.
    int e2;
    double frac = std::frexp(std::fabs(value), &e2);
    auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    int e = e2 - 53;
    while (m % 2 == 0) {
        m /= 2;
        ++e;
    }
    std::string digits = from_u128(m);
    std::int64_t exponent = 0;
    if (e > 0) {
        for (int k = 0; k < e; k += 30)
            digits = multiply_digits(digits, from_u128(u128{1} << std::min(30, e - k)));
    } else if (e < 0) {
        const std::uint64_t five13 = 1220703125;  // 5**13
        int k = -e;
        for (; k >= 13; k -= 13) digits = multiply_digits(digits, from_u128(five13));
        std::uint64_t rest = 1;
        for (; k > 0; --k) rest *= 5;
        digits = multiply_digits(digits, from_u128(rest));
        exponent = e;
    }
    return Decimal(negative, digits, exponent);
}

std::string Decimal::to_string() const {
    std::string sign = negative_ ? "-" : "";
    switch (kind_) {
        case Kind::Infinity:
            return sign + "Infinity";
        case Kind::NaN:
            return sign + "NaN" + digits_;
        case Kind::SignalingNaN:
            return sign + "sNaN" + digits_;
        case Kind::Finite:
            break;
    }
    const auto n = static_cast<std::int64_t>(digits_.size());
    const std::int64_t leftdigits = exponent_ + n;
    const std::int64_t dotplace = (exponent_ <= 0 && leftdigits > -6) ? leftdigits : 1;
    std::string out = sign;
    if (dotplace <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-dotplace), '0');
        out += digits_;
    } else if (dotplace >= n) {
        out += digits_;
        out.append(static_cast<std::size_t>(dotplace - n), '0');
    } else {
        out.append(digits_, 0, static_cast<std::size_t>(dotplace));
        out += '.';
        out.append(digits_, static_cast<std::size_t>(dotplace), std::string::npos);
    }
    if (leftdigits != dotplace) {
        std::int64_t shown = leftdigits - dotplace;
        out += shown < 0 ? "E-" : "E+";
        out += from_u128(static_cast<u128>(shown < 0 ? -shown : shown));
    }
    return out;
}

double Decimal::to_double() const {
    if (kind_ == Kind::SignalingNaN) throw ValueError("cannot convert signaling NaN to float");
    if (kind_ == Kind::NaN)
        return negative_ ? -std::numeric_limits<double>::quiet_NaN()
                         : std::numeric_limits<double>::quiet_NaN();
    if (kind_ == Kind::Infinity) return negative_ ? -HUGE_VAL : HUGE_VAL;
    // digits "e" exponent, read by the correctly rounding from_chars.
    char stack[64];
    std::string heap;
    char* text = stack;
    if (digits_.size() + 24 > sizeof stack) {
        heap.resize(digits_.size() + 24);
        text = heap.data();
    }
    std::memcpy(text, digits_.data(), digits_.size());
    char* end = text + digits_.size();
    *end++ = 'e';
    end = std::to_chars(end, end + 22, exponent_).ptr;
    double v = 0;
    auto result = std::from_chars(text, end, v);
    if (result.ec == std::errc::result_out_of_range) v = adjusted() > 0 ? HUGE_VAL : 0.0;
    return negative_ ? -v : v;
}

std::string Decimal::to_integer_text() const {
    if (is_nan()) throw ValueError("cannot convert NaN to integer");
    if (is_infinite()) throw IntegerOverflow("cannot convert Infinity to integer");
    std::string d;
    if (exponent_ >= 0) {
        d = shifted(digits_, exponent_);
    } else if (-exponent_ < static_cast<std::int64_t>(digits_.size())) {
        d = digits_.substr(0, digits_.size() - static_cast<std::size_t>(-exponent_));
    } else {
        d = "0";
    }
    if (negative_ && d != "0") d.insert(0, "-");
    return d;
}

Decimal Decimal::add(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    return DecimalOps::add(a, b, ctx);
}
Decimal Decimal::subtract(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    if (b.is_nan()) return DecimalOps::add(a, b, ctx);  // the NaN is passed on with its own sign
    return DecimalOps::add(a, DecimalOps::negate(b), ctx);
}
Decimal Decimal::multiply(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    return DecimalOps::multiply(a, b, ctx);
}
Decimal Decimal::divide(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    return DecimalOps::divide(a, b, ctx);
}
Decimal Decimal::divide_integer(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    return DecimalOps::divide_integer(a, b, ctx);
}
Decimal Decimal::remainder(const Decimal& a, const Decimal& b, const DecimalContext& ctx) {
    return DecimalOps::remainder(a, b, ctx);
}
std::pair<Decimal, Decimal> Decimal::divmod(const Decimal& a, const Decimal& b,
                                            const DecimalContext& ctx) {
    return DecimalOps::divmod(a, b, ctx);
}
Decimal Decimal::negated(const DecimalContext& ctx) const {
    return DecimalOps::unary(*this, true, ctx);
}
Decimal Decimal::plus(const DecimalContext& ctx) const {
    return DecimalOps::unary(*this, false, ctx);
}
Decimal Decimal::absolute(const DecimalContext& ctx) const {
    return DecimalOps::unary(*this, negative_ && !is_nan(), ctx);
}
Decimal Decimal::quantize(std::int64_t exponent, Rounding rounding,
                          const DecimalContext& ctx) const {
    return DecimalOps::quantize(*this, Decimal(false, "1", exponent), rounding, ctx);
}
Decimal Decimal::quantize(const Decimal& exponent_of, Rounding rounding,
                          const DecimalContext& ctx) const {
    return DecimalOps::quantize(*this, exponent_of, rounding, ctx);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan()) invalid();
    return DecimalOps::compare_values(a, b);
}

bool operator==(const Decimal& a, const Decimal& b) {
    if (a.kind_ == Decimal::Kind::SignalingNaN || b.kind_ == Decimal::Kind::SignalingNaN) invalid();
    if (a.is_nan() || b.is_nan()) return false;
    return DecimalOps::compare_values(a, b) == 0;
}

}  // namespace zelvora::core
