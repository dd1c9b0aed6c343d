"""Declared operations: argument binding, checking, normalisation and the
type-error messages callers see."""

import inspect

import pytest

import _zelvora_testing as t


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.versioned(5), "'version' must be a value of (H003, H004), got type int: 5"),
        (lambda: t.versioned("H005"),
         "'version' must be a value of (H003, H004), got type str: 'H005'"),
        (lambda: t.compat("H003"), "'version' must be H004, got type str: 'H003'"),
        (lambda: t.bank(5), "'bic' must be either None or of type str, got type int: 5"),
        (lambda: t.scl("XYZ"),
         "'scl' must be either a value of (SCT, SDD, COR1, B2B) or of type bool, "
         "got type str: 'XYZ'"),
        (lambda: t.keygen("two thousand forty-eight"),
         "'bitlength' must be of type int, got type str: 'two thousan[...]'"),
        (lambda: t.camt(5),
         "'camt54' must be either None or of type str, bytes, list, tuple or dict, got type int: 5"),
        (lambda: t.camt(["a", 5]), "item 2 of sequence must be of type str or bytes, got type int: 5"),
        (lambda: t.camt({3: 5}), "item 4 of sequence must be of type str or bytes, got type int: 5"),
        (lambda: t.camt({"k": 5}), "'k' must be of type str or bytes, got type int: 5"),
        (lambda: t.datev(3), "'kne' must be a value of (4, 5, 6, 7, 8), got type int: 3"),
        (lambda: t.upload("x", None, flag=1), "'flag' must be of type str, got type int: 1"),
        (lambda: t.ratio("1"), "'value' must be of type float, got type str: '1'"),
        (lambda: t.keygen(b"\x00" * 20),
         "'bitlength' must be of type int, got type bytes: b'\\x00\\x00\\x[...]'"),
        (lambda: t.text([1, 2, 3, 4, 5, 6, 7]),
         "'value' must be of type str, got type list: [1, 2, 3, 4,[...]"),
        (lambda: t.options("n", flag="yes"), "'flag' must be of type bool, got type str: 'yes'"),
        (lambda: t.labels(["a"]), "'labels' must be of type dict, got type list: ['a']"),
    ],
)
def test_refusal_messages(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "value, shown",
    [
        ("x" * 14, "'" + "x" * 14 + "'"),              # representation of 16 characters: whole
        ("x" * 15, "'" + "x" * 11 + "[...]'"),         # 17 characters: cut
        (b"x" * 13, "b'" + "x" * 13 + "'"),
        (b"x" * 14, "b'" + "x" * 10 + "[...]'"),
    ],
)
def test_shown_value_is_cut_after_16_characters(value, shown):
    with pytest.raises(TypeError) as e:
        t.ratio(value)
    assert str(e.value).endswith(": " + shown)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: t.raw("Müller"), b"M\xfcller"),              # text to Latin-1 bytes
        (lambda: t.text(b"M\xc3\xbcller"), "Müller"),          # UTF-8 bytes to text
        (lambda: t.text(b"M\xfcller"), "Müller"),              # not UTF-8: Latin-1
        (lambda: t.text(bytearray(b"abc")), "abc"),
        (lambda: t.ratio(5), 5.0),
        (lambda: t.ratio(True), 1.0),
        (lambda: t.camt("text"), "text"),
        (lambda: t.camt(b"bytes"), b"bytes"),
        (lambda: t.versioned(b"H004"), "H004"),
        (lambda: t.export(8.0), 8),
        (lambda: t.export(True), 1),
        (lambda: t.bank(None), None),
        (lambda: t.bank(), None),
        (lambda: t.anything(object), object),
    ],
)
def test_normalisation(call, expected):
    result = next(iter(call().values()))
    assert result == expected and type(result) is type(expected)


def test_declared_literal_replaces_equal_value():
    assert type(t.export(8.0)["pkcs"]) is int
    assert t.versioned(b"H004")["version"] == "H004"


def test_containers_are_copied_and_normalised():
    given = ("a", b"b")
    got = t.purpose(given)["purpose"]
    assert got == ("a", "b") and type(got) is tuple
    assert given == ("a", b"b")

    given_list = []
    got_list = t.purpose(given_list)["purpose"]
    assert got_list == [] and got_list is not given_list

    mapping = {b"key": b"value"}
    got_map = t.labels(mapping)["labels"]
    assert got_map == {b"key": "value"}          # keys are not tested
    assert mapping == {b"key": b"value"}


def test_latin1_failure_propagates():
    with pytest.raises(UnicodeEncodeError):
        t.raw("€")


def test_collected_keywords():
    assert t.upload("ft", b"data", flag=b"ABC")["flag"] == "ABC"
    got = t.options("n", flag=True, other=object)
    assert got["flag"] is True and got["other"] is object
    assert "unused" not in t.options("n")         # a declared non-parameter is not required
    with pytest.raises(TypeError, match="'unused' must be of type int"):
        t.options("n", unused="x")


def test_collected_positional_values():
    assert t.collect(1, b"a", "b")["*"] == ["a", "b"]
    with pytest.raises(TypeError) as e:
        t.collect(1, "a", 5)
    assert str(e.value) == "item 2 of sequence must be of type str, got type int: 5"


def test_keyword_and_positional_are_checked_alike():
    for call in (lambda: t.bank(5), lambda: t.bank(bic=5)):
        with pytest.raises(TypeError, match="^'bic' must be"):
            call()


def test_two_refused_arguments_give_one_error():
    with pytest.raises(TypeError) as e:
        t.both("x", "y")
    assert str(e.value).startswith(("'first' must", "'second' must"))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.versioned(), "versioned() missing 1 required positional argument: 'version'"),
        (lambda: t.both(), "both() missing 2 required positional arguments: 'first' and 'second'"),
        (lambda: t.versioned("H003", "H004"),
         "versioned() takes 1 positional argument but 2 were given"),
        (lambda: t.upload("a", "b", "c", "d"),
         "upload() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: t.versioned("H003", version="H004"),
         "versioned() got multiple values for argument 'version'"),
        (lambda: t.versioned(other=1), "versioned() got an unexpected keyword argument 'other'"),
        (lambda: t.Pair(), "Pair.__init__() missing 1 required positional argument: 'first'"),
    ],
)
def test_binding_errors_are_the_hosts(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_operation_looks_like_a_function():
    assert t.bank.__name__ == "bank"
    assert t.bank.__qualname__ == "bank"
    assert t.bank.__module__ == "_zelvora_testing"
    assert t.bank.__doc__ == "Looks up a bank."
    assert t.versioned.__doc__ is None
    assert t.tagged.marker == 42
    assert repr(t.bank).startswith("<function bank at ")
    assert t.Pair.describe.__qualname__ == "Pair.describe"


def test_names_of_an_operation_stay_text():
    # A non-text name once crashed the repr, which formats it as text.
    for field in ("__name__", "__qualname__"):
        with pytest.raises(TypeError, match=f"^{field} must be set to a string object$"):
            setattr(t.anything, field, 5)
    assert repr(t.anything).startswith("<function anything at ")
    t.tagged.__module__ = None  # any object, as for the host's functions


@pytest.mark.parametrize(
    "obj, text",
    [
        (t.upload, "(filetype, data, country=None, **params)"),
        (t.scl, "(scl=False)"),
        (t.keygen, "(bitlength=2048)"),
        (t.collect, "(head, *rest)"),
        (t.Pair, "(first, second=None)"),
        (t.Pair.describe, "(self, prefix='')"),
        (t.Pair("a").describe, "(prefix='')"),
    ],
)
def test_signatures(obj, text):
    assert str(inspect.signature(obj)) == text


def test_methods_bind_and_construct():
    pair = t.Pair(b"x", second=3)
    assert pair.describe(b">") == ">x/3"
    assert t.Pair.describe(pair) == "x/3"
    with pytest.raises(TypeError, match="^'second' must be either None or of type str or int"):
        t.Pair("x", 1.5)

    class Sub(t.Pair):
        pass

    assert Sub("y").describe() == "y/None"


def test_operations_pickle_by_reference():
    import pickle

    assert pickle.loads(pickle.dumps(t.bank)) is t.bank
    assert pickle.loads(pickle.dumps(t.Pair.describe)) is t.Pair.describe
