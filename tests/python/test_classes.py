"""Classes made with the class builder: safe self, members of every kind,
subclassing, private constructors, exception classes, construction hooks."""

import gc
import inspect
import pickle
import weakref

import pytest

import _zelvora_testing as t


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.Pair.describe(t.Pair.__new__(t.Pair)),
         "descriptor 'describe' for 'Pair' objects doesn't apply to an uninitialised 'Pair' "
         "object (its __init__ did not run)"),
        (lambda: t.Pair.describe(5),
         "descriptor 'describe' for 'Pair' objects doesn't apply to a 'int' object"),
        (lambda: t.Pair.describe(t.Money(1)),
         "descriptor 'describe' for 'Pair' objects doesn't apply to a 'Money' object"),
        (lambda: t.Pair.first.fget(t.Pair.__new__(t.Pair)),
         "descriptor 'first' for 'Pair' objects doesn't apply to an uninitialised 'Pair' "
         "object (its __init__ did not run)"),
        (lambda: len(t.Pair.__new__(t.Pair)),
         "descriptor '__len__' for 'Pair' objects doesn't apply to an uninitialised 'Pair' "
         "object (its __init__ did not run)"),
        (lambda: t.Shape.area(t.Pair("a")),
         "descriptor 'area' for 'Shape' objects doesn't apply to a 'Pair' object"),
    ],
)
def test_self_is_taken_safely(call, message):
    # Each of these once ended the interpreter.
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_subclass_that_skips_init_is_refused():
    class Lazy(t.Pair):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="uninitialised 'Lazy' object"):
        Lazy().describe()
    # An uninitialised instance is released without touching a value.
    del Lazy
    gc.collect()


def test_methods_properties_and_qualified_names():
    pair = t.Pair("a", 2)
    assert pair.describe(">") == ">a/2"
    assert t.Pair.describe.__qualname__ == "Pair.describe"
    assert t.Pair.__init__.__qualname__ == "Pair.__init__"
    assert str(inspect.signature(t.Pair.describe)) == "(self, prefix='')"
    assert (pair.first, pair.second) == ("a", 2)
    assert t.Pair.first.__doc__ == "The first value."
    with pytest.raises(AttributeError):
        pair.first = "b"
    pair.second = b"x"  # the setter's argument is checked and normalised
    assert pair.second == "x"
    with pytest.raises(TypeError) as e:
        pair.second = 1.5
    assert str(e.value) == "'second' must be of type str or int, got type float: 1.5"
    assert pair.second == "x"


def test_special_methods():
    pair = t.Pair("a", 2)
    assert repr(pair) == "Pair('a', 2)"
    assert (len(pair), list(pair), bool(pair), bool(t.Pair("a"))) == (2, ["a", 2], True, False)
    assert pair == t.Pair("a", 2) and pair != t.Pair("a", 3)
    assert pair != "Pair('a', 2)"  # NotImplemented from both sides: identity decides
    assert len({pair, t.Pair("a", 2)}) == 1
    with t.Session("s") as session:
        assert session.open
    assert not session.open


def test_arithmetic_with_reflected_forms_and_ordering():
    m = t.Money(5)
    cases = [
        (m + 1, 6), (1 + m, 6), (m + m, 10), (m - 1, 4), (10 - m, 5),
        (m * 2, 10), (2 * m, 10), (-m, -5),
    ]
    for result, value in cases:
        assert type(result) is t.Money and result.value == value
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \*: 'Money' and 'Money'"):
        m * m
    with pytest.raises(TypeError):
        m + "1"
    assert m < m + 1 <= m + 1 and m + 1 > m >= m
    assert m == t.Money(5) and m != t.Money(6)
    assert hash(m) == hash(t.Money(5))
    assert sorted([t.Money(3), t.Money(1), t.Money(2)])[0].value == 1
    assert (str(m), repr(m)) == ("5.00 EUR", "Money(5.0, 'EUR')")
    assert not t.Money(0) and m


def test_class_attributes_are_read_at_each_use():
    class Swiss(t.Money):
        default_currency = "CHF"

    assert Swiss(3).currency == "CHF"
    assert type(Swiss(3) + 1) is Swiss and repr(Swiss(3) + 1) == "Swiss(4.0, 'CHF')"
    assert type(Swiss.zero()) is Swiss and Swiss.zero().currency == "CHF"
    try:
        t.Money.default_currency = "USD"
        assert t.Money(1).currency == "USD"
        assert Swiss(1).currency == "CHF"
    finally:
        t.Money.default_currency = "EUR"
    assert t.Money.round_to_cent(1.234) == 1.23


def test_dictionary_and_weak_references_as_declared():
    pair, money, session = t.Pair("a"), t.Money(1), t.Session("s")
    pair.note = "kept"
    assert pair.__dict__ == {"note": "kept"}
    assert weakref.ref(pair)() is pair
    with pytest.raises(AttributeError):
        money.note = 1
    with pytest.raises(TypeError, match="cannot create weak reference"):
        weakref.ref(money)
    with pytest.raises(AttributeError):
        session.note = 1
    assert weakref.ref(session)() is session

    # Cycles through the dictionary are collected.
    ref = weakref.ref(pair)
    pair.me = pair
    del pair
    gc.collect()
    assert ref() is None


def test_hook_methods_are_overridden_by_subclasses():
    with pytest.raises(TypeError, match="^order id generator not implemented$"):
        t.Session("s").next_id("p")

    class App(t.Session):
        def _next_id(self, partner):
            return "a" + partner[:3]

    assert App("s").next_id("bcde") == "ABCD"


def test_equality_without_hash_makes_instances_unhashable():
    record = t.Record(t._create_record, a=1)
    with pytest.raises(TypeError, match="unhashable type: 'Record'"):
        hash(record)
    assert record == t.Record(t._create_record, "ignored", a=1)


@pytest.mark.parametrize("args", [(), ([],), (5,), ("x", t._create_record)])
def test_private_constructor_needs_the_marker_itself(args):
    with pytest.raises(RuntimeError) as e:
        t.Record(*args, a=1)
    assert str(e.value) == "class Record cannot be instantiated directly"


def test_bound_base_class():
    square = t.Square(3)
    assert isinstance(square, t.Shape)
    assert square.area() == 9.0 and t.Shape.area(square) == 9.0
    square.width = 2
    assert square.area() == 4.0
    unit = t.Square.unit()  # a C++ value returned becomes an instance
    assert type(unit) is t.Square and unit.area() == 0.0


def test_exception_class():
    assert issubclass(t.TestError, ValueError)
    assert t.TestError.__doc__ == "A test failed."
    assert t.TestError.__module__ == "_zelvora_testing"
    assert (t.TestError.CODE_OK, t.TestError.CODE_BAD) == (0, 9)
    with pytest.raises(t.TestError) as e:
        raise t.TestError(9)
    assert (e.value.code, e.value.message, str(e.value)) == (9, "code 9", "code 9")
    assert str(t.TestError(1, "broken")) == "broken"
    with pytest.raises(TypeError, match="^'code' must be of type int"):
        t.TestError("9")


def test_construction_hook_returns_registered_instance():
    ring = t.Ring("main", "secret")
    assert t.Ring("main", "secret") is ring
    assert t.Ring(name="main", passphrase="secret") is ring
    assert type(t.Ring).__name__ == "RingSingleton"
    assert weakref.ref(ring)() is ring
    with pytest.raises(ValueError, match="passphrase mismatch with another instance"):
        t.Ring("main", "other")
    assert t.Ring("second") is not ring
    assert ring.name == "main" and type(ring) is t.Ring
    assert t.Ring.__name__ == "Ring" and t.Ring.__doc__ == "A key ring."


def test_typed_implementation_receives_converted_values():
    import datetime

    day = datetime.date(2024, 2, 29)
    assert t.typed(b"M\xc3\xbcller", 2**40, 3, True, day, "n", 1, 2, extra="x") == (
        "Müller", 2**40, 3.0, True, day, "n", (1, 2), {"extra": "x"})
    assert t.typed("a", -1, 0.5, False) == ("a", -1, 0.5, False, None, None, (), {})
    with pytest.raises(ValueError, match="integer out of range"):
        t.typed("a", 2**70, 0.5, False)


def test_bound_classes_are_found_again():
    assert t.bound_types() == (t.Ring, t.Pair, t.Record)


def test_classes_pickle_by_reference():
    assert pickle.loads(pickle.dumps(t.Money)) is t.Money
    assert pickle.loads(pickle.dumps(t.Pair.describe)) is t.Pair.describe
