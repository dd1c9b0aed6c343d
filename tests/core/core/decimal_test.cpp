#include <zelvora/core/decimal.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_python.hpp"

namespace zelvora::core {
namespace {

using test::run_python_lines;

// Operands of every shape the arithmetic treats apart: amounts, long
// coefficients, far-apart exponents, zeros of both signs, values at the
// rounding ties, specials. Shared by the host script below.
const char* operand_script = R"(
import random
from decimal import *
random.seed(20240531)
special = ['0', '-0', '0.00', '-0E+3', '1', '-1', '0.5', '2.5', '-2.5', '0.125', '1.005', '2.675',
           '9.99', '99.995', '10', '3', '7', '1E+2', '1.10', '2.205', '100.00', '1.0848',
           '170.32', '0.85138', '9999999999999999999999999999', '1234567890123456789.99',
           '0.0000001', '1E-999999', '1E+999999', '1E+999990', '9.99E+999999', '5E-1000000',
           '3.333333333333333333333333333', '123456789012345678901234567890123',
           'Infinity', '-Infinity', 'NaN', '-NaN12', 'sNaN', '-sNaN3']
def number():
    kind = random.randrange(6)
    if kind == 0:
        return random.choice(special)
    sign = random.choice(['', '-'])
    if kind == 1:
        return sign + '%d.%02d' % (random.randrange(100000), random.randrange(100))
    if kind == 2:
        return sign + str(random.randrange(10 ** random.randrange(1, 45)))
    if kind == 3:
        return sign + '%dE%d' % (random.randrange(1, 10 ** random.randrange(1, 35)), random.randrange(-60, 60))
    if kind == 4:
        return sign + '0.' + '0' * random.randrange(8) + str(random.randrange(1, 10 ** random.randrange(1, 12)))
    return sign + random.choice(['5', '15', '25', '45', '35', '995']) + 'E' + str(random.randrange(-5, 3))
roundings = [ROUND_DOWN, ROUND_HALF_UP, ROUND_HALF_EVEN, ROUND_CEILING, ROUND_FLOOR,
             ROUND_HALF_DOWN, ROUND_UP, ROUND_05UP]
def outcome(f):
    try:
        r = f()
    except (DecimalException, ValueError, OverflowError) as e:
        return '!' + type(e).__name__ + ' ' + str(e)
    if isinstance(r, tuple):
        return str(r[0]) + ' ' + str(r[1])
    return str(r)
)";

Rounding rounding_named(const std::string& name) {
    static const std::map<std::string, Rounding> names = {
        {"ROUND_DOWN", Rounding::Down},
        {"ROUND_HALF_UP", Rounding::HalfUp},
        {"ROUND_HALF_EVEN", Rounding::HalfEven},
        {"ROUND_CEILING", Rounding::Ceiling},
        {"ROUND_FLOOR", Rounding::Floor},
        {"ROUND_HALF_DOWN", Rounding::HalfDown},
        {"ROUND_UP", Rounding::Up},
        {"ROUND_05UP", Rounding::Up05},
    };
    return names.at(name);
}

template <class F>
std::string outcome(F&& f) {
    try {
        return f();
    } catch (const InvalidOperation& e) {
        return std::string("!InvalidOperation ") + e.what();
    } catch (const DivisionByZero& e) {
        return std::string("!DivisionByZero ") + e.what();
    } catch (const DecimalOverflow& e) {
        return std::string("!Overflow ") + e.what();
    } catch (const IntegerOverflow& e) {
        return std::string("!OverflowError ") + e.what();
    } catch (const ValueError& e) {
        return std::string("!ValueError ") + e.what();
    }
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, '\t')) parts.push_back(part);
    return parts;
}

TEST(Decimal, ArithmeticAgreesWithTheHost) {
    // Each line: operation, precision, rounding, a, b, the host's result.
    auto lines = run_python_lines(std::string(operand_script) + R"(
ops = {
    'add': lambda c, a, b: c.add(a, b), 'sub': lambda c, a, b: c.subtract(a, b),
    'mul': lambda c, a, b: c.multiply(a, b), 'div': lambda c, a, b: c.divide(a, b),
    'floordiv': lambda c, a, b: c.divide_int(a, b), 'mod': lambda c, a, b: c.remainder(a, b),
    'divmod': lambda c, a, b: c.divmod(a, b), 'neg': lambda c, a, b: c.minus(a),
    'plus': lambda c, a, b: c.plus(a), 'abs': lambda c, a, b: c.abs(a),
    'quantize': lambda c, a, b: a.quantize(b, context=c),
}
for i in range(6000):
    op = random.choice(sorted(ops))
    prec = random.choice([28, 28, 28, 1, 2, 5, 9, 40])
    rounding = random.choice(roundings) if random.randrange(3) == 0 else ROUND_HALF_EVEN
    a, b = number(), number()
    if op == 'quantize' and random.randrange(2):
        b = random.choice(['1', '0.01', '1E-3', '1E+2', '0.1', '1E-27'])
    c = Context(prec=prec, rounding=rounding, Emax=999999, Emin=-999999)
    print('\t'.join([op, str(prec), rounding, a, b, outcome(lambda: ops[op](c, Decimal(a), Decimal(b)))]))
)");
    ASSERT_GT(lines.size(), 1000u);
    using Binary =
        std::function<std::string(const Decimal&, const Decimal&, const DecimalContext&)>;
    auto pair_text = [](const std::pair<Decimal, Decimal>& p) {
        return p.first.to_string() + " " + p.second.to_string();
    };
    const std::map<std::string, Binary> ops = {
        {"add", [](auto& a, auto& b, auto& c) { return Decimal::add(a, b, c).to_string(); }},
        {"sub", [](auto& a, auto& b, auto& c) { return Decimal::subtract(a, b, c).to_string(); }},
        {"mul", [](auto& a, auto& b, auto& c) { return Decimal::multiply(a, b, c).to_string(); }},
        {"div", [](auto& a, auto& b, auto& c) { return Decimal::divide(a, b, c).to_string(); }},
        {"floordiv",
         [](auto& a, auto& b, auto& c) { return Decimal::divide_integer(a, b, c).to_string(); }},
        {"mod", [](auto& a, auto& b, auto& c) { return Decimal::remainder(a, b, c).to_string(); }},
        {"divmod", [&](auto& a, auto& b, auto& c) { return pair_text(Decimal::divmod(a, b, c)); }},
        {"neg", [](auto& a, auto&, auto& c) { return a.negated(c).to_string(); }},
        {"plus", [](auto& a, auto&, auto& c) { return a.plus(c).to_string(); }},
        {"abs", [](auto& a, auto&, auto& c) { return a.absolute(c).to_string(); }},
        {"quantize",
         [](auto& a, auto& b, auto& c) { return a.quantize(b, c.rounding, c).to_string(); }},
    };
    int failures = 0;
    for (const auto& line : lines) {
        auto f = split_tabs(line);
        ASSERT_EQ(f.size(), 6u) << line;
        DecimalContext ctx;
        ctx.precision = std::stoi(f[1]);
        ctx.rounding = rounding_named(f[2]);
        Decimal a = Decimal::parse(f[3]), b = Decimal::parse(f[4]);
        std::string got = outcome([&] { return ops.at(f[0])(a, b, ctx); });
        if (got != f[5] && ++failures <= 20) ADD_FAILURE() << line << "\n  got " << got;
    }
    EXPECT_EQ(failures, 0);
}

TEST(Decimal, ComparisonsAgreeWithTheHost) {
    auto lines = run_python_lines(std::string(operand_script) + R"(
for i in range(3000):
    a, b = number(), number()
    x, y = Decimal(a), Decimal(b)
    print('\t'.join([a, b, outcome(lambda: str(int(x < y) - int(x > y))), outcome(lambda: str(int(x == y)))]))
)");
    ASSERT_GT(lines.size(), 1000u);
    for (const auto& line : lines) {
        auto f = split_tabs(line);
        ASSERT_EQ(f.size(), 4u) << line;
        Decimal a = Decimal::parse(f[0]), b = Decimal::parse(f[1]);
        EXPECT_EQ(outcome([&] { return std::to_string(-Decimal::compare(a, b)); }), f[2]) << line;
        EXPECT_EQ(outcome([&] { return std::to_string(int(a == b)); }), f[3]) << line;
    }
}

TEST(Decimal, TextAndConversionsAgreeWithTheHost) {
    // Each line: a text, str(Decimal(text)), then for a valid number
    // float(), int() and the exact Decimal of the float.
    auto lines = run_python_lines(std::string(operand_script) + R"(
texts = special + [number() for i in range(1500)] + [
    '  1.5 ', '\t-7\n', '1_000', '1_000.000_1', '1__0', '_1', '1_', '1_.5', '1.', '.5', '.', '+.5e+3',
    '-', '', 'e5', '1e', '1e+', '1E-5', '1e-7', '0.000001', '0.0000001', '123E+5', '-0.0',
    'nan', 'NAN123', 'nan0012', 'snan', '-sNaN0001', 'inf', 'INFINITY', '-Inf', 'infinit', 'nanx',
    '12,50', '1e999999999999999999', '10e999999999999999999', '1e9999999999999999999999',
    '-1e-9999999999999999999999', '1e-1999999999999999997', '1e-1999999999999999998',
    '0e-1999999999999999998', '1' * 60, '0.' + '0' * 40 + '1', '1.7976931348623157E+308',
    '1.8E+308', '4.9E-324', '2E-324', '1e-400', '0.1', '2.675', '9007199254740993']
for t in texts:
    try:
        d = Decimal(t)
    except InvalidOperation as e:
        print(repr(t) + '\t!' + str(e))
        continue
    print('\t'.join([repr(t), str(d), outcome(lambda: repr(float(d))), outcome(lambda: str(int(d))) if not d.is_finite() or d.adjusted() < 4000 else '-',
                     str(Decimal(float(d))) if not d.is_snan() else '-']))
)");
    ASSERT_GT(lines.size(), 1000u);
    for (const auto& line : lines) {
        auto f = split_tabs(line);
        ASSERT_GE(f.size(), 2u) << line;
        // The host's repr of these ASCII texts: quotes and \t, \n escapes.
        std::string text = f[0].substr(1, f[0].size() - 2);
        for (auto [escaped, plain] : {std::pair{"\\t", "\t"}, std::pair{"\\n", "\n"}}) {
            for (std::size_t p; (p = text.find(escaped)) != std::string::npos;)
                text.replace(p, 2, plain);
        }
        if (f[1][0] == '!') {
            EXPECT_EQ(outcome([&] { return Decimal::parse(text).to_string(); }),
                      "!InvalidOperation " + f[1].substr(1))
                << line;
            continue;
        }
        ASSERT_EQ(f.size(), 5u) << line;
        Decimal d;
        ASSERT_NO_THROW(d = Decimal::parse(text)) << line;
        EXPECT_EQ(d.to_string(), f[1]) << line;
        if (f[2][0] == '!') {
            EXPECT_EQ(outcome([&] { return std::to_string(d.to_double()); }), f[2]) << line;
        } else {
            double expected = std::strtod(f[2].c_str(), nullptr), got = d.to_double();
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << line;
            } else {
                EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << line << " got " << got;
            }
        }
        if (f[3] != "-") {
            EXPECT_EQ(outcome([&] { return d.to_integer_text(); }), f[3]) << line;
        }
        if (f[4] != "-") {
            EXPECT_EQ(Decimal::from_double(d.to_double()).to_string(), f[4]) << line;
        }
    }
}

TEST(Decimal, StrictParseTakesPlainNumbersOnly) {
    struct Case {
        const char* text;
        char point;
        const char* value;  // nullptr: refused
    };
    const Case cases[] = {
        {"1.0848", '.', "1.0848"},  {"-0.50", '.', "-0.50"},    {"+7", '.', "7"},
        {"123,", ',', "123"},       {"123,45", ',', "123.45"},  {",5", ',', "0.5"},
        {"00012.30", '.', "12.30"}, {"123,45", '.', nullptr},   {"1.5", ',', nullptr},
        {"", '.', nullptr},         {"-", '.', nullptr},        {".", '.', nullptr},
        {" 1.5", '.', nullptr},     {"1.5 ", '.', nullptr},     {"1e5", '.', nullptr},
        {"1_000", '.', nullptr},    {"NaN", '.', nullptr},      {"Infinity", '.', nullptr},
        {"-inf", '.', nullptr},     {"1.2.3", '.', nullptr},    {"--1", '.', nullptr},
        {"0x10", '.', nullptr},     {"\xd9\xa1", '.', nullptr},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse_strict(c.text, c.point);
        EXPECT_EQ(d ? d->to_string() : "refused", c.value ? c.value : "refused") << c.text;
    }
}

TEST(Decimal, IntegersAndRepresentation) {
    EXPECT_EQ(Decimal(INT64_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_integer_text("-000120").to_string(), "-120");
    EXPECT_EQ(Decimal::from_integer_text("1" + std::string(60, '0')).to_string(),
              "1" + std::string(60, '0'));
    EXPECT_THROW(Decimal::from_integer_text("1.5"), ValueError);
    // Equal values, different exponents: == compares values only.
    Decimal a = Decimal::parse("1.0848"), b = Decimal::parse("1.08480");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.same_representation(b));
    EXPECT_EQ(Decimal::compare(a, b), 0);
}

}  // namespace
}  // namespace zelvora::core
