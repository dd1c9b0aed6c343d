"""zelvora.sepa.Account: construction forms, setters and roles."""
import datetime
import gc
import sys
import weakref

import pytest

# Whatever the machine has installed: these tests run without the bank-data library.
sys.modules["kontocheck"] = None

from zelvora import sepa  # noqa: E402

IBAN = "DE89370400440532013000"
CID = "DE98ZZZ09999999999"


def test_fields_and_encoding():
    a = sepa.Account(IBAN, "Müller & Söhne", "DE", "Köln", "", None)
    assert (a.iban, a.bic, a.name, a.country, a.city, a.postcode, a.street) == (
        IBAN, None, "Mueller  Soehne", "DE", "Koeln", "", None)
    assert (a.ultimate_name, a.cid, a.mandate) == (None, None, None)
    by_name = sepa.Account(iban=b"de89370400440532013000", name=b"X", country="de")
    assert (by_name.iban, by_name.country, by_name.bic) == ("de89370400440532013000", "de", None)
    assert sepa.Account([IBAN, "cobadeff"], "X").bic == "cobadeff"
    assert sepa.Account((IBAN, ""), "X").bic == ""
    assert sepa.Account(IBAN, "X", street="s" * 200).street == "s" * 200


@pytest.mark.parametrize("args, error, message", [
    ((IBAN, "€&_"), ValueError, "missing name"),
    ((IBAN, "   "), ValueError, "missing name"),
    ((IBAN, "x" * 71), ValueError, "max length of name exceeded"),
    ((IBAN, "ä" * 36), ValueError, "max length of name exceeded"),
    ((IBAN, "X", "DEU"), ValueError, "invalid country code"),
    ((IBAN, "X", "AT"), ValueError, "invalid iban or bic"),
    (("DE89 3704 0044 0532 0130 00", "X"), ValueError, "invalid iban or bic"),
    (((IBAN, "a", "b"), "X"), ValueError, "too many values to unpack (expected 2)"),
    (([IBAN], "X"), ValueError, "not enough values to unpack (expected 2, got 1)"),
    (((), "X"), IndexError, "sequence index out of range"),
    ((("532013000",), "X"), IndexError, "sequence index out of range"),
    ((("532013000", "37040044"), "X"), RuntimeError, "kontocheck library not loaded"),
])
def test_construction_errors(args, error, message):
    with pytest.raises(error) as e:
        sepa.Account(*args)
    assert str(e.value) == message


@pytest.mark.parametrize("args", [
    ((IBAN, None), "X"),
    (IBAN, None),
    (5, "X"),
    (IBAN, "X", 5),
])
def test_argument_types(args):
    with pytest.raises(TypeError):
        sepa.Account(*args)


def test_hostile_texts_are_refused_or_encoded():
    assert sepa.Account(IBAN, "a\x00b\x1bc\u202e").name == "abc"
    with pytest.raises(UnicodeError):
        sepa.Account(IBAN, "a\ud800")
    with pytest.raises(ValueError, match="max length of name exceeded"):
        sepa.Account(IBAN, "x" * (1 << 20))
    assert sepa.Account(IBAN, "X", city="y" * (1 << 20)).city == "y" * (1 << 20)


def test_identity_only():
    a, b = sepa.Account(IBAN, "X"), sepa.Account(IBAN, "X")
    assert a != b and a == a
    assert len({a, b}) == 2


def test_one_instance_per_core_account():
    doc = sepa.SEPACreditTransfer(sepa.Account(IBAN, "L"))
    a = sepa.Account("AT611904300234573201", "R")
    record = doc.add_transaction(a, 1, "x")
    assert record.get_account() is a
    # A second __init__ leaves the first core account to the record: a new
    # instance, kept while it lives and made anew after it died.
    a.__init__("FR1420041010050500013M02606", "S")
    first = record.get_account()
    assert first is not a and first is record.get_account() and first.iban == "AT611904300234573201"
    del first
    gc.collect()
    assert record.get_account().name == "R" and doc.add_transaction(a, 1, "x").get_account() is a


PARTY = dict(iban="DE89370400440532013000", bic=None, name="Erika", country=None, city=None,
             postcode=None, street=None, ultimate_name=None)


def _stored_debtor():
    mandate = sepa.Mandate({"mref": "M1", "signed": None, "debtor": dict(PARTY)})
    return mandate.debtor, lambda: mandate.debtor, lambda account: account.name


def _payment():
    doc = sepa.SEPACreditTransfer(sepa.Account(IBAN, "L"))
    record = doc.add_transaction(sepa.Account("AT611904300234573201", "R"), 1, "x")
    return record, lambda: next(iter(next(iter(doc)))), lambda record: record.name


def _batch():
    doc = sepa.SEPACreditTransfer(sepa.Account(IBAN, "L"))
    doc.add_transaction(sepa.Account("AT611904300234573201", "R"), 1, "x")
    return next(iter(doc)), lambda: next(iter(doc)), lambda batch: batch.count()


class _Attribute:
    def __init__(self, callback):
        self.callback = callback

    def __del__(self):
        self.callback(None)


@pytest.mark.parametrize("make, trigger", [
    (_stored_debtor, "weakref"),
    (_stored_debtor, "attribute"),
    (_payment, "weakref"),
    (_batch, "weakref"),
])
def test_an_instance_being_freed_is_not_handed_out(make, trigger):
    # Code that runs while an instance is freed (a weak reference's callback,
    # an attribute's __del__) and asks its holder for it again gets a live
    # object, never the dying one (ASan: heap-use-after-free).
    obj, again, read = make()
    seen = []
    if trigger == "weakref":
        ref = weakref.ref(obj, lambda _: seen.append(again()))  # noqa: F841
    else:
        obj.attribute = _Attribute(lambda _: seen.append(again()))
    expected = read(obj)
    del obj
    gc.collect()
    fresh = [make()[0] for _ in range(20)]
    assert len(seen) == 1 and all(seen[0] is not f for f in fresh)
    assert read(seen[0]) == expected and read(again()) == expected


def test_read_only_properties():
    a = sepa.Account(IBAN, "X")
    for name in ("iban", "bic", "name", "country", "city", "postcode", "street", "mandate"):
        with pytest.raises(AttributeError):
            setattr(a, name, "x")
    assert sepa.Account.iban.__doc__ == "The IBAN of this account (read-only)."
    assert sepa.Account.cid.__doc__ == "The creditor id of the account holder."
    assert sepa.Account.__doc__ == "Account class"
    assert sepa.Account.set_mandate.__doc__ == "Sets the SEPA mandate for this account."


def test_ultimate_name():
    a = sepa.Account(IBAN, "X")
    a.set_ultimate_name("Straße")
    assert a.ultimate_name == "Strasse"
    a.ultimate_name = ""
    assert a.ultimate_name == ""
    with pytest.raises(ValueError, match="max length of name exceeded"):
        a.ultimate_name = "u" * 71
    assert a.ultimate_name == ""
    a.ultimate_name = None
    assert a.ultimate_name is None
    with pytest.raises(TypeError):
        a.ultimate_name = 5


def test_creditor_id():
    a = sepa.Account(IBAN, "X", "DE")
    a.cid = "de98zzz09999999999"
    assert a.cid == CID
    with pytest.raises(ValueError) as e:
        a.set_creditor_id("at61zzz01234567890")
    assert str(e.value) == "invalid creditor id 'AT61ZZZ01234567890'"
    assert a.cid == CID
    a.cid = None
    assert a.cid is None


def test_creditor_id_of_lower_case_country():
    # The account's country counts in upper case: "de" is Germany.
    a = sepa.Account(IBAN, "X", "de")
    a.set_creditor_id(CID)
    assert a.cid == CID
    with pytest.raises(ValueError, match="invalid creditor id 'AT61ZZZ01234567890'"):
        a.set_creditor_id("AT61ZZZ01234567890")


def test_roles():
    creditor = sepa.Account(IBAN, "X")
    creditor.cid = CID
    with pytest.raises(RuntimeError, match="^cannot set mandate for creditor account$"):
        creditor.set_mandate(" bad", "2024-01-01")
    debtor = sepa.Account(IBAN, "Y")
    first = debtor.set_mandate("M1", "2024-01-01")
    assert debtor.mandate is first
    with pytest.raises(RuntimeError, match="^cannot set creditor-id for debtor account$"):
        debtor.cid = CID
    debtor.cid = None
    second = debtor.set_mandate("M2", datetime.date(2024, 2, 1), True)
    assert debtor.mandate is second and second.recurrent is True


def test_set_mandate():
    a = sepa.Account(IBAN, "X")
    today = datetime.date.today()
    for signed in (today, datetime.datetime.now(), today.isoformat(), b"2024-01-01"):
        m = a.set_mandate("R" * 35, signed)
        assert type(m.signed) is datetime.date and m.recurrent is False
        assert (m.b2b, m.cid, m.created, m.executed, m.closed, m.debtor, m.pdf_path) == (
            None, None, None, None, None, None, None)
        assert m.is_valid()
    assert a.set_mandate("", today).mref == ""
    for mref, message in [("R" * 36, "max length of mref exceeded"),
                          (" M1", "mref contains invalid characters"),
                          ("Mä", "mref contains invalid characters"),
                          ("M&1", "mref contains invalid characters"),
                          ("M_1", "mref contains invalid characters")]:
        with pytest.raises(ValueError) as e:
            a.set_mandate(mref, today)
        assert str(e.value) == message
    with pytest.raises(ValueError, match="^invalid date of signature$"):
        a.set_mandate("M", today + datetime.timedelta(days=1))
    with pytest.raises(TypeError):
        a.set_mandate("M", "")
    with pytest.raises(ValueError):
        a.set_mandate("M", "2024-13-01")
    with pytest.raises(TypeError):
        a.set_mandate("M", 20240101)


@pytest.mark.parametrize("blank", ["\t", " ", "\x1c", "\x1f", "\x85", "\u2003"])
def test_signature_date_fields_are_read_as_int_reads_them(blank):
    # int() strips the blanks of str.strip() but U+001C to U+001F.
    try:
        expected = datetime.date(int(blank + "024"), 5, 1)
    except ValueError:
        expected = ValueError
    try:
        signed = sepa.Account(IBAN, "X").set_mandate("M1", blank + "024-05-01").signed
    except ValueError:
        signed = ValueError
    assert signed == expected


def test_subclass():
    class Mine(sepa.Account):
        pass

    m = Mine(IBAN, "X")
    m.note = "kept"
    assert isinstance(m, sepa.Account) and m.name == "X" and m.note == "kept"


# A fake bank-data library in a fresh interpreter: IBANs from bank code and
# account number, BICs looked up for German IBANs, a stored debtor's too.
WITH_BANK_DATA = """
import json, sys, types
kc = types.ModuleType("kontocheck")
calls = []
class KontoCheckError(Exception):
    pass
def get_bic(iban):
    calls.append(["get_bic", iban])
    if iban == "DE89370400440532013000":
        return "COBADEFFXXX"
    raise KontoCheckError("no BIC for bank code")
def create_iban(bankcode, account, bic):
    calls.append(["create_iban", bankcode, account])
    return ("DE89" + bankcode + account.zfill(10), "COBADEFFXXX")
kc.KontoCheckError = KontoCheckError
kc.get_version = lambda: "6.13 (fake)"
kc.lut_load = lambda *a: None
kc.lut_is_valid = lambda: True
kc.check_iban = lambda iban: True
kc.get_bic = get_bic
kc.create_iban = create_iban
sys.modules["kontocheck"] = kc
from zelvora import sepa
out = {}
a = sepa.Account(("532013000", "37040044"), "X")
out["created"] = [a.iban, a.bic]
out["lower"] = sepa.Account("de89370400440532013000", "X").bic
out["given"] = sepa.Account(["DE89370400440532013000", "cobadeff"], "X").bic
party = dict(iban="DE89370400440532013000", bic=None, name="D", country="DE", city=None,
             postcode=None, street=None, ultimate_name=None)
out["stored"] = sepa.Mandate(dict(mref="M", signed=None, debtor=party)).debtor.bic
try:
    sepa.Account("DE02120300000000202051", "X")
except KontoCheckError as e:
    out["error"] = str(e)
out["calls"] = calls
print(json.dumps(out))
"""


def test_with_bank_data(run_python):
    import json
    out = json.loads(run_python(WITH_BANK_DATA))
    assert out["created"] == ["DE89370400440532013000", "COBADEFFXXX"]
    assert out["lower"] is None and out["given"] == "cobadeff"
    assert out["stored"] == "COBADEFFXXX"
    assert out["error"] == "no BIC for bank code"
    assert out["calls"][:2] == [["create_iban", "37040044", "532013000"],
                                ["get_bic", "DE89370400440532013000"]]
