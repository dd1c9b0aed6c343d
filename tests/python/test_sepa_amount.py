"""sepa.Amount: construction, class attributes, text forms, comparisons and
arithmetic, with Python's decimal as the judge of every value."""
import datetime
import decimal
import random
from decimal import Decimal

import pytest

from zelvora.sepa import Amount


@pytest.fixture(autouse=True)
def fresh_class_attributes():
    saved = {name: Amount.__dict__[name] for name in (
        "default_currency", "decimal_places", "implicit_conversion", "effective_date",
        "_last_update", "_url")}
    rates = dict(Amount.exchange_rates)
    yield
    for name, value in saved.items():
        setattr(Amount, name, value)
    Amount.exchange_rates.clear()
    Amount.exchange_rates.update(rates)


def normalised(value, places=2):
    """What an amount holds: the value's nearest double, rounded to places."""
    return Decimal("%.*f" % (places, float(value)))


@pytest.mark.parametrize("value, currency, places, expected_value, expected_currency, text, rep", [
    ("12.5", None, 2, "12.50", "EUR", "12.50 EUR", "Amount('12.50', 'EUR')"),
    (10, "usd", 2, "10.00", "USD", "10.00 USD", "Amount('10.00', 'USD')"),
    (10, b"usd", 2, "10.00", "USD", "10.00 USD", "Amount('10.00', 'USD')"),
    (1.0, "", 2, "1.00", "EUR", "1.00 EUR", "Amount('1.00', 'EUR')"),
    ("  12.50 ", None, 2, "12.50", "EUR", "12.50 EUR", "Amount('12.50', 'EUR')"),
    ("1e3", None, 2, "1000.00", "EUR", "1000.00 EUR", "Amount('1000.00', 'EUR')"),
    ("0.001", None, 2, "0.00", "EUR", "0.00 EUR", "Amount('0.00', 'EUR')"),
    ("0.005", None, 2, "0.01", "EUR", "0.01 EUR", "Amount('0.01', 'EUR')"),
    (2.5, None, 0, "2", "EUR", "2.00 EUR", "Amount('2', 'EUR')"),
    (3.5, None, 0, "4", "EUR", "4.00 EUR", "Amount('4', 'EUR')"),
    ("2.0005", None, 3, "2.001", "EUR", "2.00 EUR", "Amount('2.001', 'EUR')"),
    (Decimal("2.675"), None, 2, "2.67", "EUR", "2.67 EUR", "Amount('2.67', 'EUR')"),
    ("1234567890123456789.99", None, 2, "1234567890123456768.00", "EUR",
     "1234567890123456768.00 EUR", "Amount('1234567890123456768.00', 'EUR')"),
    (-0.001, None, 2, "-0.00", "EUR", "-0.00 EUR", "Amount('-0.00', 'EUR')"),
    (5, "äöü", 2, "5.00", "ÄÖÜ", "5.00 ÄÖÜ", "Amount('5.00', 'ÄÖÜ')"),
])
def test_construction(value, currency, places, expected_value, expected_currency, text, rep):
    Amount.decimal_places = places
    a = Amount(value, currency)
    assert a.value == Decimal(expected_value) and str(a.value) == expected_value
    assert type(a.value) is Decimal
    assert a.currency == expected_currency
    assert str(a) == text
    assert repr(a) == rep
    assert bool(a) == (Decimal(expected_value) != 0)


def test_rounding_follows_the_nearest_double():
    rng = random.Random(4110)
    texts = ["%d.%03d" % (rng.randrange(10 ** rng.randrange(1, 16)), rng.randrange(1000))
             for _ in range(3000)]
    texts += ["%d.%d5" % (rng.randrange(1000), rng.randrange(10)) for _ in range(1000)]
    for places in (2, 0, 3):
        Amount.decimal_places = places
        for text in texts:
            for value in (text, float(text), Decimal(text)):
                got = Amount(value).value
                assert str(got) == str(normalised(text, places)), (value, places)


def test_default_currency_and_subclasses_read_class_attributes():
    Amount.default_currency = "usd"
    assert repr(Amount(1.0)) == "Amount('1.00', 'USD')"
    Amount.default_currency = ""
    with pytest.raises(ValueError, match=r"^invalid currency ''$"):
        Amount(1)
    Amount.default_currency = "EUR"

    class Yen(Amount):
        default_currency = "JPY"
        decimal_places = 0

    y = Yen("1234.5")
    assert repr(y) == "Amount('1234', 'JPY')" and isinstance(y, Amount)
    # Results are amounts of the base class, rounded by its settings.
    assert type(y + 1) is Amount and repr(y + 1) == "Amount('1235.00', 'JPY')"
    assert Amount(5).currency == "EUR"


def test_instances_hold_nothing_else():
    a = Amount(1)
    for name in ("decimal_places", "default_currency", "foo"):
        with pytest.raises(AttributeError):
            setattr(a, name, 3)
    for name in ("value", "currency"):
        with pytest.raises(AttributeError):
            setattr(a, name, 3)


@pytest.mark.parametrize("value, currency, error, message", [
    ("1", "eu1", ValueError, "invalid currency 'eu1'"),
    ("1", "EURO", ValueError, "invalid currency 'EURO'"),
    ("1", "EU", ValueError, "invalid currency 'EU'"),
    ("12,50", None, ValueError, "could not convert string to float: '12,50'"),
    ("12,50", "EURO", ValueError, "invalid currency 'EURO'"),
    ("1\x00", None, ValueError, "could not convert string to float: '1\\x00'"),
    ("\ud800", None, ValueError, "could not convert string to float: '\\ud800'"),
    # A non-finite amount never reaches a payment file.
    ("nan", None, ValueError, "invalid amount 'nan'"),
    ("inf", None, ValueError, "invalid amount 'inf'"),
    ("-Infinity", None, ValueError, "invalid amount '-inf'"),
    (float("nan"), None, ValueError, "invalid amount 'nan'"),
    (Decimal("-Infinity"), None, ValueError, "invalid amount '-inf'"),
    (Decimal("sNaN"), None, ValueError, "cannot convert signaling NaN to float"),
    ("1e999999", None, ValueError, "invalid amount 'inf'"),
    (Decimal("1e999999"), None, ValueError, "invalid amount 'inf'"),
])
def test_refused_constructions(value, currency, error, message):
    with pytest.raises(error) as info:
        Amount(value, currency)
    assert str(info.value) == message


def test_bad_settings_and_operands():
    with pytest.raises(ValueError) as info:
        Amount(1, "\ud800ab")
    assert str(info.value) == "invalid currency '\ud800ab'"
    with pytest.raises(ValueError, match=r"not available$"):
        Amount(1).convert("\ud800")
    # Integers beyond the host's limit of decimal digits are taken exactly.
    assert repr(Amount(1) / 10 ** 5000) == "Amount('0.00', 'EUR')"
    with pytest.raises(ValueError, match="^invalid amount"):
        Amount(1) + 10 ** 5000
    for places, error in (("x", TypeError), (2.5, TypeError), (None, TypeError), (-1, ValueError)):
        Amount.decimal_places = places
        with pytest.raises(error):
            Amount(1)


@pytest.mark.parametrize("places", [10 ** 6, -3, -1, 1001, 2 ** 31, -10 ** 30])
def test_decimal_places_out_of_range_are_named_as_given(places):
    made = Amount(1)
    Amount.decimal_places = places
    message = "^invalid decimal_places %d$" % places
    for make in (lambda: Amount(1), lambda: made + 1, lambda: -made):
        with pytest.raises(ValueError, match=message):
            make()


def test_decimal_places_keep_their_range():
    for places in (0, 1000):
        Amount.decimal_places = places
        assert Amount("0.5").value.as_tuple().exponent == -places


def test_refused_kinds():
    for value in (None, Amount(1), [1], object()):
        with pytest.raises(TypeError, match="'value' must be of type float, str or Decimal"):
            Amount(value)
    with pytest.raises(TypeError):
        Amount(1, 5)
    # Forty digits and a 1 MB text are read like any float literal.
    assert Amount("1" * 40).value == normalised("1" * 40)
    assert Amount("1" + "0" * 1000000 + "e-1000000").value == Decimal("1.00")


def test_comparisons():
    assert Amount(0.1) != 0.1 and not Amount(0.1) == 0.1
    assert Amount(0.5) == 0.5 and Amount(1) == 1 and Amount(1) == Decimal("1.000")
    assert Amount(1) < 2 and 2 > Amount(1) and Amount(1) <= Decimal("1") and Amount(1) >= 1
    assert Amount("1.00", "eur") == Amount("1.00", "EUR")
    eur, usd = Amount(1), Amount(1, "USD")
    for implicit in (False, True):
        Amount.implicit_conversion = implicit
        assert not eur == usd and eur != usd
    Amount.implicit_conversion = False
    for op, call in (("<", lambda: eur < usd), ("<=", lambda: eur <= usd),
                     (">", lambda: eur > usd), (">=", lambda: eur >= usd)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "currency mismatch for %s: 'EUR' and 'USD'" % op
    assert Amount(1) != "1.00" and Amount(1) != None  # noqa: E711
    with pytest.raises(TypeError):
        Amount(1) < "2"
    with pytest.raises(TypeError):
        hash(Amount(1))


def test_operators_dispatch_as_in_a_python_class(monkeypatch):
    class Reflected(Amount):
        def __radd__(self, other):
            return "radd"

        def __rsub__(self, other):
            return "rsub"

    class Own(Amount):
        def __add__(self, other):
            return "add"

    # A subclass's reflected method comes first, its own one is its own.
    assert Amount(1) + Reflected(1) == "radd" and Amount(1) - Reflected(1) == "rsub"
    assert 1 + Reflected(1) == "radd" and Own(1) + Amount(1) == "add" and Own(1) + 1 == "add"
    assert repr(Amount(1) + Own(2)) == "Amount('3.00', 'EUR')"
    assert repr(2 - Amount(1)) == "Amount('1.00', 'EUR')"
    # Replacing the class's operator replaces it for every operand.
    monkeypatch.setattr(Amount, "__add__", lambda self, other: "replaced")
    assert Amount(1) + Amount(1) == "replaced" and Amount(1) + 1 == "replaced"
    monkeypatch.undo()
    assert repr(Amount(1) + 1) == "Amount('2.00', 'EUR')"


def test_settings_are_read_again_after_a_change():
    class Places(Amount):
        decimal_places = 1

    assert str(Places("1.26").value) == "1.3"
    Places.decimal_places = 0
    assert str(Places("1.26").value) == "1"
    del Places.decimal_places
    assert str(Places("1.26").value) == "1.26"
    Amount.decimal_places = 3
    try:
        assert str(Places("1.2346").value) == "1.235"
        assert str((Amount(1) + 1).value) == "2.000"
    finally:
        Amount.decimal_places = 2
    assert str((Amount(1) + 1).value) == "2.00"


def test_arithmetic_examples():
    D = Decimal
    assert repr(0 + Amount("2.50")) == "Amount('2.50', 'EUR')"
    assert repr(sum([Amount("1.10", "USD"), Amount("2.205", "USD"), Amount(3, "USD")])) == \
        "Amount('6.31', 'USD')"
    assert repr(10 - Amount("2.50")) == "Amount('7.50', 'EUR')"
    assert repr(Amount("2.50") - 10) == "Amount('-7.50', 'EUR')"
    assert repr(Amount(10) / 3) == "Amount('3.33', 'EUR')"
    assert repr(Amount(-10) / 3) == "Amount('-3.33', 'EUR')"
    q = Amount(10) / Amount(3)
    assert type(q) is D and str(q) == "3.333333333333333333333333333"
    assert repr(Amount(10) / Amount(2)) == "Decimal('5')"
    assert repr(Amount(-10) // 3) == "Amount('-3.00', 'EUR')"
    assert repr(Amount(-10) % 3) == "Amount('-1.00', 'EUR')"
    assert divmod(Amount(-10), 3) == (Amount(-3), Amount(-1))
    assert repr(divmod(Amount(10), Amount(3))) == "(Decimal('3'), Decimal('1.00'))"
    assert repr(Amount("0.15") * D("0.5")) == "Amount('0.07', 'EUR')"
    assert repr(Amount(1) * D("1.5")) == "Amount('1.50', 'EUR')"
    assert repr(-1 * Amount(5)) == "Amount('-5.00', 'EUR')"
    assert (Amount(5) * 10 ** 30).value == normalised(5 * 10 ** 30)
    assert repr(-Amount(5)) == "Amount('-5.00', 'EUR')" and +Amount(5) == Amount(5)
    assert repr(abs(Amount(-5))) == "Amount('5.00', 'EUR')"
    a = Amount(1)
    a += 2
    assert repr(a) == "Amount('3.00', 'EUR')"
    assert int(Amount("-2.99")) == -2 and float(Amount("0.10")) == 0.1
    assert int(Amount("1e20")) == 10 ** 20
    rounded = [(Amount("2.50"), 0, "3.00"), (Amount("-2.50"), 0, "-3.00"), (Amount("0.25"), 1, "0.30"),
               (Amount("0.35"), 1, "0.30"), (Amount("1234.56"), -2, "1200.00"), (Amount("1.23"), 2, "1.23")]
    for amount, ndigits, expected in rounded:
        assert str(amount.__round__(ndigits).value) == expected
    assert str(round(Amount("2.5")).value) == "3.00"
    with pytest.raises(TypeError):
        Amount(1).__round__(1.5)

    class Derived(Amount):
        pass
    assert type(Derived(1) + 1) is Amount and type(-Derived(1)) is Amount


@pytest.mark.parametrize("call, message", [
    (lambda: Amount(1) * 1.5, "unsupported operand type(s) for *: 'decimal.Decimal' and 'float'"),
    (lambda: 1.5 * Amount(1), "unsupported operand type(s) for *: 'decimal.Decimal' and 'float'"),
    (lambda: Amount(1) + 0.5, "unsupported operand type(s) for +: 'decimal.Decimal' and 'float'"),
    (lambda: 0.5 - Amount(1), "unsupported operand type(s) for +: 'decimal.Decimal' and 'float'"),
    (lambda: Amount(1) + "1", "unsupported operand type(s) for +: 'decimal.Decimal' and 'str'"),
    (lambda: Amount(1) * Amount(1), "unsupported operand type(s) for *: 'Amount' and 'Amount'"),
    (lambda: 3 / Amount(1), "unsupported operand type(s) for /: 'int' and 'Amount'"),
    (lambda: Amount(1) + Amount(1, "USD"), "currency mismatch for +: 'EUR' and 'USD'"),
    (lambda: Amount(1, "USD") + Amount(1), "currency mismatch for +: 'USD' and 'EUR'"),
    (lambda: Amount(1) - Amount(1, "USD"), "currency mismatch for -: 'EUR' and 'USD'"),
    (lambda: Amount(1) / Amount(1, "USD"), "currency mismatch for /: 'EUR' and 'USD'"),
    (lambda: Amount(1) // Amount(1, "USD"), "currency mismatch for //: 'EUR' and 'USD'"),
    (lambda: Amount(1) % Amount(1, "USD"), "currency mismatch for %: 'EUR' and 'USD'"),
    (lambda: divmod(Amount(1), Amount(1, "USD")), "currency mismatch for divmod: 'EUR' and 'USD'"),
])
def test_arithmetic_type_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_zero_divisors_raise_the_decimal_errors():
    with pytest.raises(decimal.DivisionByZero):
        Amount(1) / 0
    with pytest.raises(decimal.DivisionByZero):
        Amount(1) // 0
    with pytest.raises(decimal.InvalidOperation):
        Amount(1) % 0
    with pytest.raises(decimal.InvalidOperation):
        Amount(0) / 0
    with pytest.raises(ZeroDivisionError):
        Amount(1) / Amount(0)


def outcome(call, wrap=lambda r: r):
    try:
        return wrap(call())
    except (ArithmeticError, ValueError) as e:
        return type(e)


def test_arithmetic_agrees_with_decimal():
    """Every result is the decimal operation's result through the nearest double."""
    rng = random.Random(4112)
    values = [Decimal("%d.%02d" % (rng.randrange(-10 ** 9, 10 ** 9), rng.randrange(100)))
              for _ in range(400)]
    operands = [rng.randrange(-1000, 1000) or 7 for _ in range(100)] + \
        [Decimal("%d.%03d" % (rng.randrange(-100, 100), rng.randrange(1, 1000))) for _ in range(100)] + \
        [10 ** 40 + 1, Decimal("1e-30")]
    value = lambda amount: amount.value
    for v in values:
        a = Amount(v)
        x = rng.choice(operands)
        b = Amount(Decimal(rng.randrange(1, 10 ** 6)) / 100)
        for got, expected in (
                (lambda: a + x, lambda: v + x), (lambda: x + a, lambda: v + x),
                (lambda: a - x, lambda: v - x), (lambda: x - a, lambda: -v + x),
                (lambda: a * x, lambda: v * x), (lambda: a / x, lambda: v / x),
                (lambda: a // x, lambda: v // x), (lambda: a % x, lambda: v % x),
                (lambda: a + b, lambda: v + b.value)):
            assert outcome(got, value) == outcome(expected, normalised), (v, x)
        assert str(a / b) == str(v / b.value)
        assert str(a // b) == str(v // b.value) and str(a % b) == str(v % b.value)
        assert (a < b) == (v < b.value) and (a == x) == (v == x)


def test_arithmetic_uses_the_current_decimal_context():
    with decimal.localcontext() as ctx:
        ctx.prec = 5
        assert str(Amount(10) / Amount(3)) == "3.3333"
        assert repr(Amount("123456.78") + 1) == "Amount('123460.00', 'EUR')"
        ctx.rounding = decimal.ROUND_DOWN
        assert str(Amount(20) / Amount(3)) == "6.6666"
    assert str(Amount(20) / Amount(3)) == "6.666666666666666666666666667"


@pytest.mark.parametrize("a, b, prec, rounding", [
    ("12.34", "5.66", 28, decimal.ROUND_HALF_EVEN),
    ("1.00", "1.00", 28, decimal.ROUND_FLOOR),
    ("-0.00", "0.00", 28, decimal.ROUND_FLOOR),
    ("-0.00", "-0.00", 28, decimal.ROUND_HALF_EVEN),
    ("-5.00", "-5.00", 28, decimal.ROUND_HALF_EVEN),
    ("123.45", "1.00", 3, decimal.ROUND_HALF_EVEN),
    ("123.45", "-1.99", 5, decimal.ROUND_CEILING),
    ("9999999999999999.99", "9999999999999999.99", 28, decimal.ROUND_HALF_EVEN),
    ("99999999999999999.99", "0.01", 28, decimal.ROUND_HALF_EVEN),
])
def test_sums_of_amounts_agree_with_decimal(a, b, prec, rounding):
    """Sign, digits and rounding of a + b and a - b as the decimal context gives them."""
    x, y = Amount(Decimal(a)), Amount(Decimal(b))
    with decimal.localcontext() as ctx:
        ctx.prec, ctx.rounding = prec, rounding
        for got, expected in ((x + y, x.value + y.value), (x - y, x.value - y.value),
                              (y - x, y.value - x.value)):
            assert repr(got) == repr(Amount(expected)), (a, b)


def test_sums_near_fifteen_digits_go_through_the_nearest_double():
    """a + a keeps no digit that Amount(a.value + a.value) loses."""
    a = Amount("100000000000000.02")
    assert repr(a + a) == repr(Amount(a.value + a.value)) == repr(a * 2)
    assert str((a + a).value) == "200000000000000.03"
    assert str((Amount("98765432109876.00") + Amount("0.10")).value) == "98765432109876.09"
    Amount.decimal_places = 6
    assert str((Amount("9876543210.123457") + Amount("0.000001")).value) == "9876543210.123459"


class Plain(Amount):
    pass


def test_sums_agree_with_decimal_near_fifteen_digits_and_with_subclasses():
    """a + b and a - b, either operand of a subclass without operators of its
    own: the left operand's operation runs, through the nearest double."""
    rng = random.Random(27)
    for places in (0, 2, 3, 6):
        Amount.decimal_places = places
        for _ in range(3000):
            a, b = (rng.choice((Amount, Plain))(
                Decimal(rng.choice((1, -1)) * rng.randrange(10 ** (digits - 1), 10 ** digits))
                .scaleb(-places)) for digits in (rng.randrange(13, 18), rng.randrange(1, 18)))
            for got, expected in ((lambda: a + b, a.value + b.value),
                                  (lambda: a - b, a.value - b.value)):
                assert repr(got()) == repr(Amount(normalised(expected, places))), (a, b, places)


@pytest.mark.parametrize("left, right", [(Amount, Plain), (Plain, Amount), (Plain, Plain)])
def test_the_left_operands_operation_runs_for_subclasses(left, right, rates):
    for op, call in (("+", lambda a, b: a + b), ("-", lambda a, b: a - b)):
        with pytest.raises(TypeError) as info:
            call(left(1), right(1, "USD"))
        assert str(info.value) == "currency mismatch for %s: 'EUR' and 'USD'" % op
    Amount.implicit_conversion = True
    rates["USD"] = Decimal(2)
    assert repr(left(10) - right(4, "USD")) == "Amount('8.00', 'EUR')"
    assert repr(left(10) + right(4, "USD")) == "Amount('12.00', 'EUR')"
    assert repr(left(4, "USD") - right(1)) == "Amount('2.00', 'USD')"


def test_prepare_other():
    a = Amount(1)
    assert a._prepare_other(5, "+") == 5
    assert repr(a._prepare_other(Amount(2), "+")) == "Decimal('2.00')"
    with pytest.raises(TypeError, match=r"^currency mismatch for x: 'EUR' and 'USD'$"):
        a._prepare_other(Amount(2, "USD"), "x")


# --- Conversion with a table the application sets

@pytest.fixture
def rates():
    Amount.exchange_rates.clear()
    Amount.exchange_rates.update({"USD": Decimal("1.0848"), "GBP": Decimal("0.85138"),
                                  "JPY": Decimal("170.32")})
    Amount.effective_date = datetime.date.today()
    Amount._last_update = 0.0
    return Amount.exchange_rates


@pytest.mark.parametrize("value, source, target, expected", [
    ("100.00", "EUR", "USD", "Amount('108.48', 'USD')"),
    ("100.00", "EUR", "usd", "Amount('108.48', 'USD')"),
    ("100.00", "USD", "EUR", "Amount('92.18', 'EUR')"),
    ("100.00", "USD", "GBP", "Amount('78.48', 'GBP')"),
    ("1.00", "JPY", "EUR", "Amount('0.01', 'EUR')"),
    ("0.02", "JPY", "EUR", "Amount('0.00', 'EUR')"),
    ("0.50", "EUR", "JPY", "Amount('85.16', 'JPY')"),
    ("10.00", "EUR", "USD", "Amount('10.85', 'USD')"),
    ("10.85", "USD", "EUR", "Amount('10.00', 'EUR')"),
])
def test_convert(rates, value, source, target, expected):
    assert repr(Amount(value, source).convert(target)) == expected


def test_convert_edges(rates):
    rates["USD"] = Decimal("1.07")
    assert repr(Amount("2.50").convert("USD")) == "Amount('2.67', 'USD')"
    five = Amount(5)
    Amount.exchange_rates.clear()
    assert five.convert("eur") is five and five.convert(b"EUR") is five
    rates.update({"USD": Decimal("1.0848")})
    for amount, target, missing in ((Amount(5), "XYZ", "XYZ"), (Amount(5, "CHF"), "XYZ", "CHF"),
                                    (Amount(5, "CHF"), "EUR", "CHF")):
        with pytest.raises(ValueError) as info:
            amount.convert(target)
        assert str(info.value) == "exchange rate for currency '%s' not available" % missing
    for target in (None, 5):
        with pytest.raises(TypeError):
            Amount(5).convert(target)
    rates["USD"] = 1.08
    with pytest.raises(TypeError, match="'decimal.Decimal' and 'float'"):
        Amount(5).convert("USD")
    rates["USD"] = 2
    assert repr(Amount(5).convert("USD")) == "Amount('10.00', 'USD')"


def test_implicit_conversion(rates):
    Amount.implicit_conversion = True
    total = Amount(10) + Amount("10.85", "USD")
    assert repr(total) == "Amount('20.00', 'EUR')"
    assert Amount(10) < Amount(11, "USD")
    assert str(Amount(100) / Amount("108.48", "USD")) == "1"
    with pytest.raises(ValueError, match="'CHF' not available"):
        Amount(1) + Amount(1, "CHF")


# --- When a conversion refreshes the table

class FixedClock(datetime.datetime):
    moment = None

    @classmethod
    def now(cls, tz=None):
        return cls.moment


@pytest.fixture
def refresh_calls(monkeypatch):
    """A class whose refresh only counts, under a clock the test sets."""
    calls = []

    class Counted(Amount):
        @classmethod
        def update_exchange_rates(cls):
            calls.append(cls)
            return True

    def at(moment, epoch):
        FixedClock.moment = moment
        monkeypatch.setattr(datetime, "datetime", FixedClock)
        monkeypatch.setattr("time.time", lambda: epoch)

    Amount.exchange_rates.clear()
    Amount.exchange_rates["USD"] = Decimal("1.0848")
    Amount.effective_date = datetime.date(2024, 6, 3)  # a Monday
    Amount._last_update = 1000.0
    return Counted, calls, at


@pytest.mark.parametrize("moment, since_fetch, effective, fetches", [
    (datetime.datetime(2024, 6, 4, 14, 0, 0), 10 ** 6, None, True),    # Tuesday 14:00
    (datetime.datetime(2024, 6, 4, 13, 59, 59), 10 ** 6, None, False),
    (datetime.datetime(2024, 6, 8, 15, 0), 10 ** 6, None, False),      # Saturday
    (datetime.datetime(2024, 6, 4, 15, 0), 600, None, False),
    (datetime.datetime(2024, 6, 4, 15, 0), 601, None, True),
    (datetime.datetime(2024, 6, 4, 15, 0), 10 ** 6, datetime.date(2024, 6, 4), False),
    (datetime.datetime(2024, 6, 4, 15, 0), 10 ** 6, datetime.date(2024, 6, 5), False),
])
def test_refresh_rule(refresh_calls, moment, since_fetch, effective, fetches):
    Counted, calls, at = refresh_calls
    if effective:
        Amount.effective_date = effective
    at(moment, 1000.0 + since_fetch)
    assert repr(Counted(10).convert("USD")) == "Amount('10.85', 'USD')"
    assert calls == ([Counted] if fetches else [])


def test_refresh_rule_edges(refresh_calls):
    Counted, calls, at = refresh_calls
    at(datetime.datetime(2024, 6, 9, 3, 0), 0.0)  # an empty table, Sunday 03:00
    Amount.exchange_rates.clear()
    with pytest.raises(ValueError, match="'USD' not available"):
        Counted(10).convert("USD")
    assert calls == [Counted]
    # A table without its date: every conversion to another currency fails.
    Amount.exchange_rates["USD"] = Decimal("1.0848")
    Amount.effective_date = None
    with pytest.raises(TypeError):
        Counted(10).convert("USD")
    ten = Counted(10)
    assert ten.convert("EUR") is ten
    Amount.effective_date = datetime.date(2024, 6, 3)
    Amount._last_update = None
    at(datetime.datetime(2024, 6, 4, 15, 0), 0.0)
    with pytest.raises(TypeError):
        Counted(10).convert("USD")
