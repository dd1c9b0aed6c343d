"""zelvora.sepa.Mandate: from records and from the data line of mandate PDFs."""
import base64
import datetime
import sys
import gc
import json
import os

import pytest

# Whatever the machine has installed: these tests run without the bank-data library.
sys.modules["kontocheck"] = None

from zelvora import sepa  # noqa: E402

CID = "de98zzz09999999999"


def party(name, iban, bic=None, **extra):
    data = dict(iban=iban, bic=bic, name=name, country="DE", city="Köln", postcode="50667",
                street=None, ultimate_name="Ultimate")
    data.update(extra)
    return data


def record(**changes):
    data = dict(mref="M000001", signed="2024-05-01", recurrent=True, b2b=False, cid=CID,
                created="2024-05-01T12:00:00.123456", modified="2024-05-02T08:30:00+02:00",
                executed=None, closed=False,
                creditor=party("Müller & Söhne", "DE89370400440532013000", "COBADEFFXXX"),
                debtor=party("Łukasz Wróbel", "DE02120300000000202051"))
    data.update(changes)
    return data


def write_pdf(path, data):
    """A minimal PDF with the mandate data line, written without the library;
    data is the record, or its JSON text as bytes."""
    body = b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    xref = len(body)
    tail = b"xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Root 1 0 R >>\n"
    line = b""
    if data is not None:
        text = data if isinstance(data, bytes) else json.dumps(data).encode("ascii")
        line = b"%%SEPA " + base64.b64encode(text) + b"\n"
    with open(path, "wb") as f:
        f.write(body + tail + line + b"startxref\n%d\n%%%%EOF\n" % xref)
    return str(path)


def test_from_record():
    m = sepa.Mandate(record())
    assert (m.mref, m.signed, m.recurrent, m.b2b, m.cid) == (
        "M000001", datetime.date(2024, 5, 1), True, False, CID)
    assert m.created == datetime.datetime(2024, 5, 1, 12, 0, 0)
    assert m.modified == datetime.datetime(2024, 5, 2, 8, 30, 0)
    assert (m.executed, m.closed, m.pdf_path) == (None, False, None)
    debtor, creditor = m.debtor, m.creditor
    assert debtor.name == "ukasz Wrobel" and debtor.bic is None
    assert debtor.ultimate_name == "Ultimate"
    assert debtor.mandate is m and m.debtor is debtor
    assert creditor.cid == CID and creditor.bic == "COBADEFFXXX" and creditor.mandate is None
    assert m.is_valid()


def test_minimal_records():
    m = sepa.Mandate({"mref": "X", "signed": None})
    assert (m.recurrent, m.b2b, m.cid, m.closed, m.debtor, m.creditor, m.pdf_path) == (
        None,) * 7
    assert m.is_valid()
    assert sepa.Mandate(dict(mref="X", signed="", debtor={})).debtor is None
    assert sepa.Mandate(dict(mref="X", signed=None, cid=None,
                             creditor=party("C", "DE89370400440532013000"))).creditor.cid is None


@pytest.mark.parametrize("data, error, message", [
    ({}, KeyError, "'mref'"),
    ({"mref": "X"}, KeyError, "'signed'"),
    (record(debtor={k: v for k, v in party("D", "DE02120300000000202051").items()
                    if k != "ultimate_name"}), KeyError, "'ultimate_name'"),
    (record(debtor=party("D", "DE02120300000000202052")), ValueError, "invalid iban or bic"),
    (record(debtor=party("", "DE02120300000000202051")), ValueError, "missing name"),
])
def test_record_errors(data, error, message):
    with pytest.raises(error) as e:
        sepa.Mandate(data)
    assert str(e.value) == message


def test_argument_type():
    with pytest.raises(TypeError, match="^'path' must be"):
        sepa.Mandate(5)
    with pytest.raises(TypeError):
        sepa.Mandate(record(signed=datetime.date(2024, 1, 1)))


def test_the_debtor_keeps_its_mandate():
    debtor = sepa.Mandate(record()).debtor
    gc.collect()
    assert debtor.mandate.mref == "M000001" and debtor.mandate.debtor is debtor
    with pytest.raises(RuntimeError, match="^current mandate cannot be replaced$"):
        debtor.set_mandate("M2", "2024-01-01")


def test_recurrent_setter():
    m = sepa.Mandate(record(recurrent="yes"))
    assert m.recurrent == "yes"
    for value, expected in [("x", True), (0, False), ("", False), (None, False), ([1], True)]:
        m.recurrent = value
        assert m.recurrent is expected
    for name in ("mref", "signed", "cid", "debtor", "pdf_path"):
        with pytest.raises(AttributeError):
            setattr(m, name, None)


def test_from_pdf(tmp_path, monkeypatch):
    path = write_pdf(tmp_path / "M000001.pdf", record())
    monkeypatch.chdir(tmp_path)
    m = sepa.Mandate("M000001.pdf")
    assert m.pdf_path == path and os.path.isabs(m.pdf_path)
    assert m.mref == "M000001" and m.debtor.mandate is m
    assert sepa.Mandate(b"./M000001.pdf").pdf_path == path
    assert not os.path.exists(path + ".lock")


@pytest.mark.parametrize("number", [float("nan"), float("inf"), float("-inf")], ids=repr)
def test_records_with_numbers_json_writes_as_words(tmp_path, number):
    # The host's writer writes NaN, Infinity and -Infinity; its reader takes them back.
    data = record(recurrent=number, closed=[number, {"x": number}, "NaN", 1.5])
    host = json.loads(json.dumps(data))
    m = sepa.Mandate(write_pdf(tmp_path / "m.pdf", data))
    assert (repr(m.recurrent), repr(m.closed)) == (repr(host["recurrent"]), repr(host["closed"]))


RECORD = json.dumps(record()).encode("ascii")


@pytest.mark.parametrize("text", [
    RECORD + b"\x00 junk",
    RECORD + b" \x00",
    RECORD + b" {}",
    RECORD + b"\n\n ]",
    RECORD.replace(b'"recurrent": true', b'"recurrent": 18446744073709551616'),
    RECORD.replace(b'"closed": false', b'"closed": [-9223372036854775809, 1e3, 12345678901234567890123]'),
], ids=["NUL", "blank NUL", "second record", "lines after", "2**64", "beyond 64 bits"])
def test_data_lines_are_read_as_the_hosts_json_reader_reads_them(tmp_path, text):
    path = write_pdf(tmp_path / "m.pdf", text)
    try:
        host = json.loads(text.decode("ascii"))
    except ValueError as error:
        with pytest.raises(ValueError) as raised:
            sepa.Mandate(path)
        assert str(raised.value) == str(error)
        return
    m = sepa.Mandate(path)
    assert (repr(m.recurrent), repr(m.closed)) == (repr(host["recurrent"]), repr(host["closed"]))


def test_pdf_errors(tmp_path):
    for path in (tmp_path / "missing.pdf", tmp_path):
        with pytest.raises(ValueError, match="^path does not exist$"):
            sepa.Mandate(str(path))
    with pytest.raises(RuntimeError, match="^PDF is not a SEPA mandate$"):
        sepa.Mandate(write_pdf(tmp_path / "plain.pdf", None))
    (tmp_path / "text.pdf").write_text("just text\n")
    with pytest.raises(RuntimeError, match="^no valid pdf file$"):
        sepa.Mandate(str(tmp_path / "text.pdf"))


def days_ago(days, time=False):
    d = datetime.date.today() - datetime.timedelta(days=days)
    return d.isoformat() + ("T09:15:00" if time else "")


@pytest.mark.parametrize("signed, recurrent, executed, closed, valid", [
    (None, True, None, False, False),
    (days_ago(1), True, None, True, False),
    (days_ago(1), False, days_ago(0), False, False),
    (days_ago(1), None, days_ago(0), False, False),
    (days_ago(1081), True, None, False, False),
    (days_ago(1080), True, None, False, True),
    (days_ago(2000), True, days_ago(10), False, True),
    (days_ago(2000), True, days_ago(1080, True), False, True),
    (days_ago(2000), True, days_ago(1081, True), False, False),
])
def test_validity_of_stored_mandates(tmp_path, signed, recurrent, executed, closed, valid):
    data = record(signed=signed, recurrent=recurrent, executed=executed, closed=closed)
    assert sepa.Mandate(write_pdf(tmp_path / "m.pdf", data)).is_valid() is valid
    # A record never read from a PDF is always valid.
    assert sepa.Mandate(data).is_valid() is True


def test_docs():
    assert sepa.Mandate.__doc__ == "SEPA mandate class."
    assert sepa.Mandate.is_valid.__doc__ == "Checks if this SEPA mandate is still valid."
    assert sepa.Mandate.recurrent.__doc__ == "Flag whether this mandate is recurrent or not."


def test_records_that_contain_themselves_or_nest_deeply():
    deep = []
    for _ in range(100000):
        deep = [deep]
    looped = []
    looped.append(looped)
    for value in (deep, looped):
        with pytest.raises(ValueError, match="^mandate record nested too deeply$"):
            sepa.Mandate({"mref": value, "signed": None})
    # A debtor record that is the record itself has no IBAN.
    itself = {"mref": "X", "signed": None}
    itself["debtor"] = itself
    with pytest.raises(KeyError, match="'iban'"):
        sepa.Mandate(itself)
    # The flags are not read at all, however deep.
    m = sepa.Mandate({"mref": "X", "signed": None, "closed": [deep], "recurrent": looped})
    assert m.closed[0] is deep and m.recurrent is looped


class Big(int):
    pass


FLAGS = [2**64 + 1, 2**63, -2**70, 10**400, Big(2**80), "yes", [1], {"a": 10**400}, object()]


@pytest.mark.parametrize("value", FLAGS, ids=lambda v: type(v).__name__)
@pytest.mark.parametrize("flag", ["recurrent", "b2b", "closed"])
def test_flags_are_kept_as_given(flag, value):
    data = record(**{flag: value})
    m = sepa.Mandate(data)
    assert getattr(m, flag) is value
    # Also for the instance made later for the debtor's mandate.
    debtor = m.debtor
    del m
    gc.collect()
    assert getattr(debtor.mandate, flag) is value
    # Made again from another record, it shows that record's.
    m = debtor.mandate
    m.__init__(record(**{flag: 7}))
    assert getattr(m, flag) == 7
    m.__init__(data)
    assert getattr(m, flag) is value
    if flag == "recurrent":
        m.recurrent = 0
        assert m.recurrent is False


def test_keys_other_than_a_mandates_are_ignored():
    data = record(zz=10**400, debtor=party("D", "DE02120300000000202051", extra=10**400))
    data[5] = object()
    data[Big(1)] = float("nan")
    m = sepa.Mandate(data)
    assert m.mref == "M000001" and m.debtor.name == "D"


def clearing(data, base):
    """A class derived from base whose float (of an int) or truth clears data."""
    method = "__float__" if base is int else "__bool__"

    def clear(self):
        data.clear()
        return 1.0 if base is int else True

    return type("Clearing", (base,), {method: clear})


@pytest.mark.parametrize("base, value", [(int, 2**70), (str, "yes"), (list, [1])])
def test_a_record_changed_while_it_is_read(base, value):
    # Each value only the record holds, so clearing it frees them.
    data = {}
    data["recurrent"] = clearing(data, base)(value)
    data.update(record(recurrent=None), recurrent=data["recurrent"])
    data["debtor"] = party("D" * 3, "DE02120300000000202051")
    m = sepa.Mandate(data)
    assert (m.mref, m.debtor.name, m.creditor.bic) == ("M000001", "DDD", "COBADEFFXXX")
    assert bool(m.recurrent)
