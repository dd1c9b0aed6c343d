"""SEPA payment documents through the Python API: SEPACreditTransfer and
SEPADirectDebit, their payments (SEPATransaction) and batches, and their
pain.001 / pain.008 XML checked by xmllint against the published schemas."""

import datetime
import gc
import inspect
import json
import logging
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from decimal import Decimal

import pytest

sys.modules["kontocheck"] = None

from zelvora import sepa  # noqa: E402
from zelvora.sepa import Account, SEPACreditTransfer, SEPADirectDebit, SEPATransaction  # noqa: E402

DATA = os.environ["ZELVORA_TEST_DATA"]
DE_IBAN = "DE89370400440532013000"
DE_CID = "DE98ZZZ09999999999"


def local(cid=None):
    account = Account((DE_IBAN, "COBADEFFXXX"), "Zelvora GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    if cid:
        account.set_creditor_id(cid)
    return account


def remote(name="Hans Gruber", bic="BKAUATWW"):
    return Account(("AT611904300234573201", bic) if bic else "AT611904300234573201", name)


def debtor(mref="M-1", recurrent=True, iban="AT611904300234573201"):
    account = Account(iban, "Debtor")
    account.set_mandate(mref, "2026-01-01", recurrent)
    return account


def stored_debtor(mref, signed="2026-01-01"):
    """The debtor of a mandate read from its record, whose reference is taken as it stands."""
    debtor = dict.fromkeys(("city", "postcode", "street", "ultimate_name"))
    debtor.update(iban="AT611904300234573201", bic=None, name="Debtor", country="AT")
    return sepa.Mandate({"mref": mref, "signed": signed, "recurrent": True, "debtor": debtor}).debtor


def new_document(kind):
    """A document of the kind ("SCT" or "SDD") and a maker of its counterparties."""
    if kind == "SCT":
        return SEPACreditTransfer(local()), remote
    return SEPADirectDebit(local(DE_CID)), debtor


def validate(xml, scheme, tmp_path):
    path = tmp_path / "doc.xml"
    path.write_bytes(xml)
    proc = subprocess.run(
        ["xmllint", "--noout", "--schema", os.path.join(DATA, "xsd", scheme + ".xsd"), str(path)],
        capture_output=True,
        text=True,
    )
    return proc.stderr if proc.returncode else ""


def test_published_names():
    names = sepa.__all__
    for name in ("SEPATransaction", "SEPACreditTransfer", "SEPADirectDebit"):
        assert name in names
    assert names.index("SEPATransaction") < names.index("SEPACreditTransfer") < names.index("SEPADirectDebit")
    for name in ("SEPADocument", "SEPATransactionList", "_create_instance"):
        assert not hasattr(sepa, name)


@pytest.mark.parametrize(
    "call, signature",
    [
        (SEPACreditTransfer, "(account, type='NORM', cutoff=14, batch=True, cat_purpose=None, scheme=None, currency=None)"),
        (SEPADirectDebit, "(account, type='CORE', cutoff=36, batch=True, cat_purpose=None, scheme=None, currency=None)"),
        (SEPACreditTransfer.add_transaction, "(self, account, amount, purpose, eref=None, ext_purpose=None, due_date=None)"),
        (SEPADirectDebit.add_transaction, "(self, account, amount, purpose, eref=None, ext_purpose=None, due_date=None)"),
    ],
)
def test_signatures(call, signature):
    assert str(inspect.signature(call)) == signature


def test_private_construction():
    for args in ((), ([],), ("x", 1)):
        with pytest.raises(RuntimeError, match="^class SEPATransaction cannot be instantiated directly$"):
            SEPATransaction(*args)
    base = SEPACreditTransfer.__mro__[1]
    with pytest.raises(TypeError, match="^SEPADocument cannot instantiated directly$"):
        base(local())


def test_credit_transfer_defaults_and_declarations():
    doc = SEPACreditTransfer(local())
    assert (doc.type, doc.cutoff, doc.batch, doc.cat_purpose, doc.pain_scheme, doc.currency) == (
        "NORM", 14, True, None, "pain.001.001.03", "EUR")
    assert len(doc) == 0 and bool(doc) and list(doc) == []
    assert doc.account is doc.account
    assert len(doc.message_id) == 32 and doc.message_id == doc.message_id.upper()
    assert SEPACreditTransfer(local(), b"HIGH").type == "HIGH"
    assert SEPACreditTransfer(local(), cutoff=14.0).cutoff == 14
    assert SEPACreditTransfer(local(), batch=1).batch is True
    variant = SEPACreditTransfer(local(), scheme="PAIN.001.003.03")
    assert variant.pain_scheme == "pain.001.003.03"
    assert variant._namespace == "urn:iso:std:iso:20022:tech:xsd:pain.001.003.03"
    bad = [
        (dict(type="high"), TypeError, "'type' must be a value of"),
        (dict(cutoff=14.5), TypeError, "'cutoff' must be of type int"),
        (dict(batch=0), TypeError, "'batch' must be of type bool"),
        (dict(scheme="pain.008.001.02"), ValueError, "invalid pain scheme 'pain.008.001.02'"),
        (dict(scheme="pain.001.001.02"), ValueError, "pain scheme version not supported"),
        (dict(cat_purpose="sala"), ValueError, "unknown purpose code 'sala'"),
        (dict(currency="EURO"), ValueError, "invalid currency 'EURO'"),
    ]
    for kwargs, error, message in bad:
        with pytest.raises(error) as info:
            SEPACreditTransfer(local(), **kwargs)
        assert str(info.value).startswith(message), kwargs
    with pytest.raises(TypeError, match="^'account' must be of type Account"):
        SEPACreditTransfer("DE89370400440532013000")
    with pytest.raises(ValueError, match="^missing creditor-id for account$"):
        SEPACreditTransfer(Account("GB29NWBK60161331926819", "L"))
    with pytest.raises(ValueError, match="^missing creditor-id for account$"):
        SEPADirectDebit(local())
    with pytest.raises(RuntimeError, match="^kontocheck library not loaded$"):
        doc.scl_check = True
    doc.scl_check = 0
    assert doc.scl_check is False


def test_a_scheme_whose_namespace_no_rendering_writes_is_refused():
    for variant in ["a b", '"<', "\x01", "%zz", "ü", "\uffff"]:
        for kind, scheme in ((SEPACreditTransfer, "pain.001.%s.03"), (SEPADirectDebit, "pain.008.%s.02")):
            with pytest.raises(ValueError) as info:
                kind(local(DE_CID), scheme=scheme % variant)
            assert str(info.value) == "Invalid namespace URI %r" % (
                "urn:iso:std:iso:20022:tech:xsd:" + scheme % variant)
    # Whatever is accepted renders, as every variant that rendered before does.
    accepted = ["", "x", "X", "%41", "#", "003", "a-b_c~!$&'()*+,;=:@/?"]
    for variant in accepted + ["x%sy" % chr(c) for c in range(0x100) if c != ord(".")]:
        try:
            doc = SEPACreditTransfer(local(), scheme="pain.001.%s.03" % variant)
        except ValueError as e:
            assert variant not in accepted and str(e).startswith("Invalid namespace URI"), variant
            continue
        doc.add_transaction(remote(), 1, "x")
        root = ET.fromstring(doc.render())
        assert root.tag == "{urn:iso:std:iso:20022:tech:xsd:%s}Document" % doc.pain_scheme, variant


def test_category_purposes_are_looked_up_when_used():
    sepa.CATEGORY_PURPOSE_CODES["ZZZZ"] = "test"
    try:
        assert SEPACreditTransfer(local(), cat_purpose="ZZZZ").cat_purpose == "ZZZZ"
    finally:
        del sepa.CATEGORY_PURPOSE_CODES["ZZZZ"]
    with pytest.raises(ValueError, match="unknown purpose code 'ZZZZ'"):
        SEPACreditTransfer(local(), cat_purpose="ZZZZ")
    doc = SEPACreditTransfer(local())
    gdds = sepa.EXTERNAL_PURPOSE_CODES.pop("GDDS")
    try:
        with pytest.raises(ValueError, match="unknown purpose code 'GDDS'"):
            doc.add_transaction(remote(), 1, "x", ext_purpose="GDDS")
    finally:
        sepa.EXTERNAL_PURPOSE_CODES["GDDS"] = gdds
    doc.add_transaction(remote(), 1, "x", ext_purpose="GDDS")


def test_payments_records_and_batches():
    doc = SEPACreditTransfer(local(), "HIGH")
    creditor = remote()
    t = doc.add_transaction(creditor, 10, "Rechnung M\u00fcller", eref="E-1", due_date="2027-01-04")
    assert isinstance(t, SEPATransaction) and bool(t) and len(t) == 0 and list(t) == []
    assert float(t.amount) == -10.0
    assert t.purpose == ("Rechnung Mueller",)
    assert (t.iban, t.bic, t.name, t.eref, t.status, t.msgid) == (
        "AT611904300234573201", "BKAUATWW", "Hans Gruber", "E-1", "INFO", doc.message_id)
    assert t.date == datetime.date(2027, 1, 4)
    assert t.get_account() is creditor
    assert (t.address, t.mref, t.batch, t.valuta, t.classification) == ((), None, False, None, None)
    rf = doc.add_transaction(creditor, 2.5, "rf18539007547034", due_date=datetime.date(2027, 1, 4))
    assert rf.purpose == ("RF18539007547034", "")
    later = doc.add_transaction(creditor, 3, ["RF18539007547034", "Text"],
                                due_date=datetime.datetime(2027, 1, 5, 8, 30))
    assert later.purpose == ("RF18539007547034", "Text")
    assert len(doc) == 2
    first, second = list(doc)
    assert list(first) == [t, rf] and list(first)[0] is t
    assert (first.modality, first.due_date, first.kref, len(first), first.count()) == (
        "HIGH", datetime.date(2027, 1, 4), t.kref, 2, 2)
    assert float(first.total()) == -12.5
    assert list(doc)[0] is first
    with pytest.raises(TypeError, match="^transaction must be of type 'SEPATransaction'$"):
        first.add({"kref": t.kref})
    with pytest.raises(ValueError, match="^transcation does not match$"):
        first.add(later)
    with pytest.raises(ValueError, match="^duplicate transaction$"):
        doc.add_transaction(creditor, 10, "rechnung  mueller", eref="E-1", due_date=3)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((0,), ValueError, "invalid amount '0.00'"),
        ((-5,), ValueError, "invalid amount '-5.00'"),
        ((0.004,), ValueError, "invalid amount '0.00'"),
        ((1e40,), None, None),
        ((1, ("a",)), ValueError, "purpose must be of type str or a tuple/list with exactly two items"),
        ((1, ("a", 5)), TypeError, "item 2 of sequence must be of type str, got type int: 5"),
        ((1, ["RF00", "x"]), ValueError, "First item of purpose is not a structured reference"),
        ((1, "a" * 141), ValueError, "max length of purpose exceeded"),
        ((1, "x", "e" * 36), ValueError, "max length of eref exceeded"),
        ((1, "x", "e//f"), ValueError, "eref contains invalid characters"),
        ((1, "x", None, "gdds"), ValueError, "unknown purpose code 'gdds'"),
        ((1, "x", None, None, 1.5), TypeError,
         "'due_date' must be either None or of type int, str, date or datetime, got type float: 1.5"),
        ((1, "x", None, None, -40), TypeError, "'due_date' must be of type date, datetime, str or int"),
        (("1",), TypeError, "'amount' must be of type"),
    ],
)
def test_refused_payments(args, error, message):
    doc = SEPACreditTransfer(local())
    amount, purpose, *rest = args + ("x",) if len(args) == 1 else args
    if error is None:
        doc.add_transaction(remote(), amount, purpose, *rest)
        return
    with pytest.raises(error) as info:
        doc.add_transaction(remote(), amount, purpose, *rest)
    assert str(info.value).startswith(message)
    assert len(doc) == 0


def test_batch_iteration_runs_over_the_live_list():
    doc = SEPACreditTransfer(local())
    first = doc.add_transaction(remote(), 1, "a", due_date="2027-01-04")
    (batch,) = doc
    seen = []
    for t in batch:
        seen.append(t)
        if len(seen) == 1:
            doc.add_transaction(remote(), 2, "b", due_date="2027-01-04")
    assert len(seen) == 2 and seen[0] is first
    # Lead days beyond any date of the calendar, either way.
    with pytest.raises(ValueError, match="^date value out of range$"):
        doc.add_transaction(remote(), 3, "c", due_date=10**30)
    with pytest.raises(TypeError, match="^'due_date' must be of type date, datetime, str or int$"):
        doc.add_transaction(remote(), 3, "c", due_date=-10**30)


def test_stored_fields_of_a_payment():
    account = local()
    account.ultimate_name = "Zelvora Holding"
    doc = SEPACreditTransfer(account)
    creditor = remote()
    t = doc.add_transaction(creditor, 5, "x", eref="E-1")
    account.ultimate_name = "Later"
    assert t._account is creditor and t._local_ultimate_name == "Zelvora Holding"
    assert b"<InstrId>%s</InstrId>" % t._id.encode() in doc.render()
    assert (t._iban, t._eref, t._amount, t._batch) == (t.iban, "E-1", t.amount, False)
    assert not hasattr(t, "id") and not hasattr(t, "local_ultimate_name")
    with pytest.raises(AttributeError):
        t._id = "X"


class Customer(Account):
    """A caller's own kind of account, with attributes of its own."""


@pytest.mark.parametrize("kind", ["SCT", "SDD"])
def test_documents_and_records_keep_the_very_accounts_given(kind):
    own = Customer((DE_IBAN, "COBADEFFXXX"), "Zelvora GmbH")
    payee = Customer("AT611904300234573201", "Payee")
    if kind == "SCT":
        doc = SEPACreditTransfer(own)
    else:
        own.set_creditor_id(DE_CID)
        payee.set_mandate("M-1", "2026-01-01")
        doc = SEPADirectDebit(own)
    own.customer_no, payee.customer_no = 1, 2
    t = doc.add_transaction(payee, 5, "x")
    del own, payee
    gc.collect()
    (in_batch,) = next(iter(doc))
    assert type(doc.account) is Customer and doc.account.customer_no == 1
    assert t.get_account() is t._account is in_batch.get_account()
    assert type(t._account) is Customer and t._account.customer_no == 2
    del doc, in_batch
    gc.collect()
    assert t.get_account().customer_no == 2


def test_direct_debit_mandates_and_sequence_types():
    doc = SEPADirectDebit(local(DE_CID))
    assert (doc.type, doc.cutoff, doc.pain_scheme) == ("CORE", 36, "pain.008.001.02")
    with pytest.raises(ValueError, match="^account has no mandate$"):
        doc.add_transaction(remote(), 1, "x")
    with pytest.raises(TypeError):
        SEPADirectDebit(local(DE_CID), "COR1")
    rcur = doc.add_transaction(debtor("M-1"), 1, "x")
    ooff = doc.add_transaction(debtor("M-2", False), 2, "x", due_date=rcur.date)
    assert float(rcur.amount) == 1.0 and rcur.mref == "M-1"
    assert sorted(b.modality for b in doc) == ["OOFF", "RCUR"]
    assert ooff.date == rcur.date


def test_rendered_documents_validate(tmp_path):
    for scheme in ("pain.001.001.03", "pain.001.003.03"):
        doc = SEPACreditTransfer(local(), scheme=scheme, cat_purpose="SALA")
        doc.add_transaction(remote(), 1234.5, "Salary", eref="E-1", ext_purpose="SALA")
        doc.add_transaction(remote("Other"), 0.01, "rf18539007547034", due_date=3)
        xml = doc.render()
        assert xml.startswith(b"<?xml version='1.0' encoding='utf-8'?>\n") and xml.endswith(b"\n")
        assert b"<PmtMtd>TRF</PmtMtd>" in xml and b"<CtrlSum>1234.51</CtrlSum>" in xml
        assert validate(xml, scheme, tmp_path) == "", scheme
    for scheme in ("pain.008.001.02", "pain.008.002.02", "pain.008.003.02"):
        for kind in ("CORE", "B2B"):
            doc = SEPADirectDebit(local(DE_CID), kind, scheme=scheme)
            doc.add_transaction(debtor(), 100, "Fee")
            doc.add_transaction(debtor("M-2", False, "FR1420041010050500013M02606"), 0.5, "Fee")
            xml = doc.render()
            assert b"<PmtMtd>DD</PmtMtd>" in xml and b"<Cd>%s</Cd>" % kind.encode() in xml
            if scheme == "pain.008.002.02":
                # The EPC schema wants every debtor's BIC.
                assert "BIC" in validate(xml, scheme, tmp_path)
            else:
                assert validate(xml, scheme, tmp_path) == "", scheme
    with pytest.raises(RuntimeError, match="^document contains no transactions$"):
        SEPADirectDebit(local(DE_CID)).render()
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'pretty'"):
        doc.render(pretty=True)


def test_class_tables_are_read_through_the_class(tmp_path):
    base = SEPACreditTransfer.__mro__[1]
    members = ["_OIN", "_CURRENCIES", "__new__", "__init__", "pain_scheme", "message_id", "account",
               "cutoff", "batch", "cat_purpose", "currency", "scl_check", "__len__", "__bool__",
               "__nonzero__", "__iter__", "add_transaction", "send"]
    assert [name for name in vars(base) if name in members] == members
    assert base._OIN == {"IE": "P", "GB": "P", "ES": "O"} and base._CURRENCIES["LI"] == "CHF"
    assert SEPADirectDebit._PAIN_SCHEMES == {"DEFAULT": "pain.008.001.02", "TYPE": "008", "VERSIONS": ("02",)}
    with pytest.raises(TypeError, match="^SEPADocument cannot instantiated directly$"):
        base.__new__(base)

    class GermanTransfer(SEPACreditTransfer):
        _PAIN_SCHEMES = dict(SEPACreditTransfer._PAIN_SCHEMES, DE="pain.001.003.03")
        _OIN = {"DE": "O"}

    with pytest.raises(ValueError, match="^missing creditor-id for account$"):
        GermanTransfer(local())
    doc = GermanTransfer(local(DE_CID))
    assert doc.pain_scheme == "pain.001.003.03"
    assert SEPACreditTransfer(local(DE_CID)).pain_scheme == "pain.001.001.03"
    doc.add_transaction(remote(), 12.5, "Invoice")
    base.add_transaction(doc, remote("Other"), 2.5, "Fee", None, None, None, "HIGH")
    assert sorted(batch.modality for batch in doc) == ["HIGH", "NORM"]
    xml = doc.render()
    assert b'xmlns="urn:iso:std:iso:20022:tech:xsd:pain.001.003.03"' in xml
    assert b"<OrgId>\n            <Othr>\n              <Id>%s</Id>" % DE_CID.encode() in xml
    assert validate(xml, "pain.001.003.03", tmp_path) == ""
    # A table changed later counts from then on.
    GermanTransfer._OIN = {}
    assert b"OrgId" not in doc.render()

    class Version03(SEPADirectDebit):
        _PAIN_SCHEMES = dict(SEPADirectDebit._PAIN_SCHEMES, VERSIONS=("02", "03"))
        _CURRENCIES = {"DE": "CHF"}

    doc = Version03(local(DE_CID), scheme="pain.008.001.03")
    assert (doc.pain_scheme, doc.currency) == ("pain.008.001.03", "CHF")


def test_render_reads_accounts_as_they_are_now():
    account = local()
    doc = SEPACreditTransfer(account)
    creditor = remote()
    doc.add_transaction(creditor, 5, "")
    creditor.ultimate_name = "Gruber Holding"
    xml = doc.render()
    assert b"<UltmtCdtr>\n          <Nm>Gruber Holding</Nm>" in xml
    # An empty purpose writes no remittance block.
    assert b"RmtInf" not in xml
    account.ultimate_name = "Later"
    assert b"UltmtDbtr" not in doc.render()


def test_missing_bic_is_logged_with_scl_check(caplog):
    doc = SEPACreditTransfer(local())
    assert doc.scl_check is False
    with caplog.at_level(logging.WARNING, logger="zelvora.sepa"):
        doc.add_transaction(remote(bic=None), 1, "x")
    assert caplog.records == []


# The clearing-directory check, in a fresh interpreter with a fake bank-data
# library: reachability per scheme, the warning for a counterparty without BIC.
SCL_SCRIPT = r'''
import json, logging, sys, types

kc = types.ModuleType("kontocheck")
class KontoCheckError(Exception):
    pass
def scl_get_routing(bic):
    if bic not in DIRECTORY:
        raise ValueError("BIC not found in SCL directory")
    return DIRECTORY[bic]
DIRECTORY = {"BKAUATWW": {"sct": 1, "sdd": 1, "b2b": 0}, "BNPAFRPP": {"sct": 0, "sdd": 0, "b2b": 1}}
kc.KontoCheckError = KontoCheckError
kc.get_version = lambda: "6.13 (fake)"
kc.lut_load = lambda *a: 1
kc.lut_is_valid = lambda: True
kc.check_iban = lambda iban: True
kc.get_bic = lambda iban: "COBADEFFXXX"
kc.scl_get_routing = scl_get_routing
sys.modules["kontocheck"] = kc

warnings = []
class Recorder(logging.Handler):
    def emit(self, record):
        if record.name == "zelvora.sepa":
            warnings.append([record.levelname, record.getMessage()])
logging.getLogger("zelvora.sepa").addHandler(Recorder())

from zelvora.sepa import Account, SEPACreditTransfer, SEPADirectDebit
out = {}
def attempt(doc, account, amount):
    try:
        doc.add_transaction(account, amount, "x")
        return "added"
    except ValueError as e:
        return str(e)
own = Account(("DE89370400440532013000", "COBADEFFXXX"), "Own")
ct = SEPACreditTransfer(own)
out["de"] = ct.scl_check
out["at"] = SEPACreditTransfer(Account("AT611904300234573201", "Own")).scl_check
at = Account(("AT611904300234573201", "BKAUATWW"), "A")
fr = Account(("FR1420041010050500013M02606", "BNPAFRPP"), "F")
nobic = Account("NL91ABNA0417164300", "N")
out["sct"] = [attempt(ct, at, 1), attempt(ct, fr, 2), attempt(ct, nobic, 3)]
out["warnings"] = list(warnings)
own.cid = "DE98ZZZ09999999999"
for kind in ("CORE", "B2B"):
    dd = SEPADirectDebit(own, kind)
    for a in (at, fr):
        a.set_mandate("M", "2026-01-01", True)
    out[kind] = [attempt(dd, at, 1), attempt(dd, fr, 2)]
ct.scl_check = False
out["off"] = attempt(ct, fr, 4)
print(json.dumps(out))
'''


def test_clearing_directory_check():
    proc = subprocess.run([sys.executable, "-c", SCL_SCRIPT], capture_output=True, text=True,
                          env=dict(os.environ))
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    assert (out["de"], out["at"]) == (True, False)
    assert out["sct"] == ["added", 'payment order type not supported by BIC "BNPAFRPP"', "added"]
    assert out["warnings"] == [["WARNING", "could not check against SCL because of missing BIC"]]
    assert out["CORE"] == ["added", 'payment order type not supported by BIC "BNPAFRPP"']
    assert out["B2B"] == ['payment order type not supported by BIC "BKAUATWW"', "added"]
    assert out["off"] == "added"


def test_amounts_follow_the_amount_class_attributes():
    doc = SEPACreditTransfer(local())
    sepa.Amount.decimal_places = 3
    try:
        t = doc.add_transaction(remote(), 1.2345, "a")
        doc.add_transaction(remote(), 1.0005, "b")
        assert repr(t.amount) == repr(sepa.Amount(-1.2345))
        assert repr(list(doc)[0].total()) == "Amount('-2.234', 'EUR')"
    finally:
        sepa.Amount.decimal_places = 2


CONTROL = "text contains a control character: %r"
NOT_XML = "text contains a character XML cannot carry: %r"


@pytest.mark.parametrize(
    "kind, field, text, message",
    [
        ("SCT", "purpose", "RF18\x01539007547034", CONTROL),
        ("SDD", "purpose", "RF18539007547034\x7f", CONTROL),
        ("SDD", "mref", "M\x85-1", CONTROL),
        ("SCT", "ext_purpose", "GD\x01S", CONTROL),
        ("SCT", "purpose", "RF18539007547034\uffff", NOT_XML),
        ("SDD", "purpose", "RF18\ufffe539007547034", NOT_XML),
        ("SDD", "mref", "M-\uffff", NOT_XML),
        ("SCT", "ext_purpose", "GDS\ufffe", NOT_XML),
        # The control character is named first.
        ("SDD", "mref", "\x01M-\uffff", CONTROL),
        # Before the mandate's own tests.
        ("SDD", "mref", "\uffff" * 36, NOT_XML),
    ],
)
def test_text_no_rendering_takes_is_refused_when_added(kind, field, text, message, monkeypatch):
    doc, counterparty = new_document(kind)
    doc.add_transaction(counterparty(), 1, "first", due_date="2027-01-04")
    before = doc.render()
    args = dict(account=counterparty(), amount=2, purpose="second", due_date="2027-01-04")
    if field == "purpose":
        args["purpose"] = [text, "second"]
    elif field == "mref":
        args["account"] = stored_debtor(text)
    else:
        monkeypatch.setitem(sepa.EXTERNAL_PURPOSE_CODES, text, "test")
        args["ext_purpose"] = text
    with pytest.raises(ValueError) as info:
        doc.add_transaction(**args)
    assert str(info.value) == message % text
    assert [batch.count() for batch in doc] == [1]
    without_time = lambda xml: re.sub(rb"<CreDtTm>[^<]*</CreDtTm>", b"", xml)  # noqa: E731
    assert without_time(doc.render()) == without_time(before)


@pytest.mark.parametrize(
    "scheme, mref, signed, message",
    [
        ("pain.008.001.02", "", "2026-01-01", "missing mref for mandate"),
        ("pain.008.001.02", "M-2", None, "missing date of signature for mandate 'M-2'"),
        ("pain.008.001.02", "X" * 36, "2026-01-01", "max length of mref exceeded"),
        ("pain.008.003.02", "ä" * 36, "2026-01-01", "max length of mref exceeded"),
        ("pain.008.002.02", "M 2", "2026-01-01", "mref contains invalid characters"),
        ("pain.008.003.02", "M 2", "2026-01-01", "mref contains invalid characters"),
        ("pain.008.003.02", "M-ä", "2026-01-01", "mref contains invalid characters"),
        ("pain.008.003.02", "M_2", "2026-01-01", "mref contains invalid characters"),
        ("pain.008.003.02", "M&2", "2026-01-01", "mref contains invalid characters"),
    ],
)
def test_mandates_no_rendering_takes_are_refused_when_added(scheme, mref, signed, message):
    doc = SEPADirectDebit(local(DE_CID), scheme=scheme)
    doc.add_transaction(debtor(), 1, "first", due_date="2027-01-04")
    before = doc.render()
    with pytest.raises(ValueError) as info:
        doc.add_transaction(stored_debtor(mref, signed), 2, "second", due_date="2027-01-04")
    assert str(info.value) == message
    assert [batch.count() for batch in doc] == [1]
    without_time = lambda xml: re.sub(rb"<CreDtTm>[^<]*</CreDtTm>", b"", xml)  # noqa: E731
    assert without_time(doc.render()) == without_time(before)


@pytest.mark.parametrize("scheme, mref", [
    ("pain.008.001.02", "X" * 35),
    ("pain.008.001.02", "Mandat Nr. 2 für Müller & Söhne <1>"),
    ("pain.008.003.02", "AZaz09+|?/-:().,'" + "X" * 18),
    ("pain.008.003.02", "M"),
])
def test_mandates_the_schema_takes_stay_accepted(scheme, mref, tmp_path):
    doc = SEPADirectDebit(local(DE_CID), scheme=scheme)
    doc.add_transaction(stored_debtor(mref), 1, "x")
    assert validate(doc.render(), scheme, tmp_path) == ""


# The amounts as added, whatever the decimal places are when the file is written.
@pytest.mark.parametrize("places_at_render", [3, 0])
@pytest.mark.parametrize("kind, scheme", [("SCT", "pain.001.001.03"), ("SDD", "pain.008.001.02")])
def test_control_sums_add_up_the_amounts_as_written(kind, scheme, places_at_render, tmp_path):
    doc, counterparty = new_document(kind)
    sepa.Amount.decimal_places = 3
    try:
        payments = [(0.014, "2027-01-04"), (0.014, "2027-01-04"), (0.016, "2027-01-05"),
                    (0.016, "2027-01-05"), (1234.5675, "2027-01-05")]
        added = [doc.add_transaction(counterparty(), amount, "p%d" % i, due_date=due).amount
                 for i, (amount, due) in enumerate(payments)]
        sepa.Amount.decimal_places = places_at_render
        xml = doc.render()
    finally:
        sepa.Amount.decimal_places = 2
    ns = {"p": "urn:iso:std:iso:20022:tech:xsd:" + scheme}
    root = ET.fromstring(xml)
    blocks = root.findall(".//p:PmtInf", ns)
    assert len(blocks) == 2
    for block in blocks:
        written = [Decimal(e.text) for e in block.iterfind(".//p:InstdAmt", ns)]
        assert Decimal(block.findtext("p:CtrlSum", namespaces=ns)) == sum(written)
        assert int(block.findtext("p:NbOfTxs", namespaces=ns)) == len(written)
    written = [Decimal(e.text) for e in root.iterfind(".//p:InstdAmt", ns)]
    assert written == [Decimal("%.2f" % abs(float(a.value))) for a in added]
    assert written[:2] == [Decimal("0.01")] * 2
    assert Decimal(root.findtext(".//p:GrpHdr/p:CtrlSum", namespaces=ns)) == sum(written)
    assert root.findtext(".//p:GrpHdr/p:NbOfTxs", namespaces=ns) == "5"
    assert validate(xml, scheme, tmp_path) == ""
