"""CAMTDocument of the zelvora.sepa module: camt.052, camt.053 and camt.054."""

import datetime
import gc
import logging
import os
import subprocess
import sys
from decimal import Decimal

import pytest

from zelvora import sepa

DATA = os.environ.get("ZELVORA_TEST_DATA", "")
FIXTURES = {
    "statement.camt053.xml": "camt.053.001.02",
    "batches.camt053.xml": "camt.053.001.02",
    "notification.camt054.xml": "camt.054.001.02",
    "report.camt052.xml": "camt.052.001.02",
}


def read(name):
    with open(os.path.join(DATA, "camt", name), "rb") as f:
        return f.read()


def statement(entries, ns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"):
    return (
        '<Document xmlns="%s"><BkToCstmrStmt><GrpHdr><MsgId>DOC</MsgId></GrpHdr><Stmt>'
        "<Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>%s</Stmt></BkToCstmrStmt>"
        "</Document>" % (ns, entries))


def entry(details, indicator="CRDT"):
    return ('<Ntry><Amt Ccy="EUR">1.00</Amt><CdtDbtInd>%s</CdtDbtInd><NtryDtls><TxDtls>%s'
            "</TxDtls></NtryDtls></Ntry>" % (indicator, details))


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_fixtures_validate_against_their_schema(name):
    schema = os.path.join(DATA, "xsd", FIXTURES[name] + ".xsd")
    subprocess.run(["xmllint", "--noout", "--schema", schema, os.path.join(DATA, "camt", name)],
                   check=True, capture_output=True)
    assert sepa.CAMTDocument(read(name)).type == FIXTURES[name]


def test_class_and_properties():
    assert sepa.__all__.index("CAMTDocument") == sepa.__all__.index("SEPADirectDebit") + 1
    assert sepa.CAMTDocument.__doc__.startswith("The CAMTDocument class is used to parse CAMT52")
    assert sepa.CAMTDocument.__init__.__doc__.startswith("Initializes the CAMTDocument instance.")
    assert sepa.CAMTDocument.type.__doc__ == "The CAMT type, eg. *camt.053.001.02* (read-only)."
    doc = sepa.CAMTDocument(read("statement.camt053.xml").decode("utf-8"))
    assert (doc.message_id, doc.reference_id, doc.sequence_id) == (
        "STMT-2024-0301", "STMT-2024-0301-1", "61")
    assert doc.created == datetime.datetime(2024, 3, 2, 6, 30)
    assert (doc.iban, doc.bic, doc.name, doc.currency) == (
        "DE89370400440532013000", "COBADEFFXXX", "Muster GmbH", "EUR")
    assert (doc.date_from, doc.date_to) == (datetime.date(2024, 3, 1),) * 2
    assert isinstance(doc.balance_open, sepa.Amount)
    assert doc.balance_open.value == Decimal("1000.00")
    assert len(doc) == 2 and bool(doc)
    with pytest.raises(AttributeError):
        doc.iban = "X"


def utf32_forms(document):
    """A UTF-8 document with the encoding named otherwise, in every UTF-32 form."""
    def named(encoding):
        return document.replace('encoding="UTF-8"', 'encoding="%s"' % encoding, 1)
    return {
        "marked, little-endian": b"\xff\xfe\0\0" + named("UTF-32").encode("utf-32-le"),
        "marked, big-endian": b"\0\0\xfe\xff" + named("UTF-32").encode("utf-32-be"),
        "little-endian": named("UTF-32LE").encode("utf-32-le"),
        "big-endian": named("UTF-32BE").encode("utf-32-be"),
        "text": named("UTF-32"),
    }


def test_utf32_documents_read_as_lxml_reads_them():
    etree = pytest.importorskip("lxml.etree")
    document = read("statement.camt053.xml").decode("utf-8")
    assert 'encoding="UTF-8"' in document
    entries = [(t.amount.value, t.purpose, t.name) for t in sepa.CAMTDocument(document)]
    for form, data in utf32_forms(document).items():
        # The independent reader sees the same tree in this form.
        if isinstance(data, bytes):
            assert etree.tostring(etree.fromstring(data)) == etree.tostring(
                etree.fromstring(document.encode("utf-8"))), form
        doc = sepa.CAMTDocument(data)
        assert (doc.iban, doc.name) == ("DE89370400440532013000", "Muster GmbH"), form
        assert [(t.amount.value, t.purpose, t.name) for t in doc] == entries, form


@pytest.mark.parametrize("name", ["statement.camt053.xml", "batches.camt053.xml"])
def test_balances_add_up(name):
    doc = sepa.CAMTDocument(read(name))
    total = doc.balance_open.value + sum(t.amount.value for t in doc)
    assert total == doc.balance_close.value


def test_single_details():
    credit, debit = sepa.CAMTDocument(read("statement.camt053.xml"))
    assert isinstance(credit, sepa.SEPATransaction)
    assert (credit.name, credit.iban, credit.bic) == (
        "Kunde AG", "DE02120300000000202051", "BYLADEM1001")
    assert credit.address == ("Hauptstr. 1", "10115 Berlin") and credit.country == "DE"
    assert credit.purpose == ("Rechnung 4711", "vom 15.02.2024")
    assert credit.classification == ("NTRF", "166", "9310", "997")
    assert (credit.date, credit.valuta) == (datetime.date(2024, 3, 1),) * 2
    assert credit.status == "BOOK" and credit.info == "GUTSCHRIFT"
    assert credit.batch is False and len(credit) == 0 and list(credit) == []
    assert debit.amount.value == Decimal("-244.50")
    assert (debit.eref, debit.mref, debit.purpose_code) == ("NOTPROVIDED", "MANDATE-01", "ELEC")
    assert debit.originator_id == "DE98ZZZ09999999999"
    assert debit.purpose == ("RF18539007547034", "Abschlag Maerz")


def test_the_account_a_record_builds_is_kept():
    credit, _ = sepa.CAMTDocument(read("statement.camt053.xml"))
    account = credit.get_account()
    account.note = "kept"
    del account
    gc.collect()
    assert credit.get_account().note == "kept" and credit._account is credit.get_account()


def test_batches_inline_and_merged():
    doc = sepa.CAMTDocument(read("batches.camt053.xml"),
                            camt54={"note": read("notification.camt054.xml")})
    inline, merged, returned = list(doc)
    assert inline.batch and len(inline) == 3 and inline.amount.value == Decimal("300.00")
    first = [(t.name, t.amount.value, t.mref) for t in inline]
    assert first == [("Payer One", Decimal("100.00"), "M1"), ("Payer Two", Decimal("150.00"), "M2"),
                     ("Payer Three", Decimal("50.00"), "M3")]
    assert [(t.name, t.mref) for t in inline] == [(n, m) for n, _, m in first]
    assert merged.camt_reference == ("camt.054.001.02", "NTFCTN-55")
    assert len(merged) == 2 and merged.bank_reference == "NOTE-REF-1"
    assert [t.amount.value for t in merged] == [Decimal("-80.00"), Decimal("-100.00")]
    assert returned.reversal is True and returned.return_info == ("AC04", "Konto erloschen")
    alone = list(sepa.CAMTDocument(read("batches.camt053.xml")))[1]
    assert alone.batch and len(alone) == 0 and alone.bank_reference is None


def test_caller_fields():
    doc = sepa.CAMTDocument(read("batches.camt053.xml"))
    assert [t.kref for t in doc.__iter__(kref="K")] == ["PMT-DD-1", "PMT-CT-9", "K"]
    assert [t.status for t in doc.__iter__(status="S")] == ["BOOK"] * 3
    with pytest.raises(TypeError):
        list(doc.__iter__(batch=True))
    with pytest.raises(AttributeError, match="SEPATransaction has no attribute '_nonsense'"):
        list(doc.__iter__(nonsense=1))


def test_empty_remittance_elements_are_empty_lines():
    (t,) = sepa.CAMTDocument(statement(entry(
        "<RmtInf><Ustrd/><Strd><AddtlRmtInf/></Strd><Ustrd> x </Ustrd></RmtInf>")))
    assert t.purpose == ("", "", "x")


def test_classification_warning(caplog):
    code = "<BkTxCd><Prtry><Cd>NTRF+166+931+ABC</Cd><Issr>DK</Issr></Prtry></BkTxCd>"
    with caplog.at_level(logging.WARNING, logger="zelvora.sepa"):
        (t,) = sepa.CAMTDocument(statement(entry(code)))
    assert t.classification == "NTRF+166+931+ABC"
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("zelvora.sepa", "non-standard DK classification: NTRF+166+931+ABC")]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((None,), TypeError, None),
        ((statement(""), 5), TypeError, None),
        ((statement(""), [5]), TypeError, None),
        (("<Document><CstmrCdtTrfInitn/></Document>",), ValueError, "not a camt document"),
        (("not xml",), ValueError, None),
        (("<a>" * 100000,), ValueError, None),
        ((read("notification.camt054.xml"), read("notification.camt054.xml")), TypeError,
         "cannot merge camt.054 with camt.054"),
        ((read("statement.camt053.xml"), (read("report.camt052.xml"),)), TypeError,
         "cannot merge camt.053.001.02 with camt.052.001.02"),
    ],
)
def test_construction_errors(args, error, message):
    with pytest.raises(error) as info:
        sepa.CAMTDocument(*args)
    if message:
        assert str(info.value) == message


class Refused(Exception):
    pass


class EmptiedThenRefused(dict):
    """A mapping whose keys() empties it and fails; iterating it is no copy."""

    def __iter__(self):
        return iter(())

    def keys(self):
        self.clear()
        raise Refused


class RefusedLength(str):
    def __len__(self):
        raise Refused


class RefusedTruth:
    def __bool__(self):
        raise Refused


def clearing_text(mapping):
    """An object that passes for a text, by a __class__ that clears mapping."""

    class Clearing:
        @property
        def __class__(self):
            mapping.clear()
            return str

    return Clearing()


def test_caller_code_that_fails_or_changes_what_is_read():
    xml = statement("")
    with pytest.raises(Refused):
        sepa.CAMTDocument(xml, camt54=EmptiedThenRefused(a="<x/>"))
    with pytest.raises(Refused):
        sepa.CAMTDocument(xml, camt54=RefusedLength("<x/>"))
    # The mapping is read from a copy: clearing the original while its values
    # are checked changes nothing that is read.
    documents = {}
    documents.update(("n%d" % i, clearing_text(documents)) for i in range(8))
    with pytest.raises(TypeError):
        sepa.CAMTDocument(xml, camt54=documents)
    doc = sepa.CAMTDocument(xml)
    with pytest.raises(Refused):
        doc.__iter__(reversal=RefusedTruth())


def test_empty_merges_and_a_document_of_no_statements():
    for empty in ("", b"", [], (), {}):
        sepa.CAMTDocument(read("notification.camt054.xml"), empty)
    doc = sepa.CAMTDocument("<Document><BkToCstmrStmt><GrpHdr><MsgId>M</MsgId></GrpHdr>"
                            "</BkToCstmrStmt></Document>")
    assert len(doc) == 0 and bool(doc) and list(doc) == []
    assert doc.iban is None and doc.balance_open is None


@pytest.mark.parametrize(
    "entries, message",
    [
        (entry("", "dbit"), 'Invalid indicator "dbit"'),
        ('<Ntry><Amt Ccy="EUR">1</Amt></Ntry>', 'Invalid indicator "None"'),
        ('<Ntry><Amt Ccy="EUR">1</Amt><CdtDbtInd>CRDT</CdtDbtInd></Ntry>', "expected AmtDtls node"),
    ],
)
def test_entry_errors(entries, message):
    with pytest.raises(RuntimeError, match=message):
        list(sepa.CAMTDocument(statement(entries)))


STORED = ("_id", "_account", "_bank_reference", "_iban", "_bic", "_name", "_country", "_address",
          "_ultimate_name", "_originator_id", "_amount", "_purpose", "_date", "_valuta", "_msgid",
          "_kref", "_eref", "_mref", "_purpose_code", "_cheque", "_status", "_reversal", "_info",
          "_classification", "_return_info", "_camt_reference", "_local_ultimate_name", "_batch",
          "_SEPATransaction__iter_batch")


def test_stored_fields_are_readable_and_read_only():
    refs = "<Refs><MsgId>MSG</MsgId><InstrId>INSTR-1</InstrId><EndToEndId>E2E</EndToEndId></Refs>"
    parties = ("<RltdPties><Dbtr><Nm>Own</Nm></Dbtr><UltmtDbtr><Nm>Own Ultimate</Nm></UltmtDbtr>"
               "<Cdtr><Nm>Payee</Nm></Cdtr><UltmtCdtr><Nm>Payee Ultimate</Nm></UltmtCdtr>"
               "</RltdPties>")
    (debit,) = sepa.CAMTDocument(statement(entry(refs + parties, "DBIT")))
    assert (debit._id, debit._local_ultimate_name) == ("INSTR-1", "Own Ultimate")
    assert (debit.name, debit.ultimate_name, debit.eref) == ("Payee", "Payee Ultimate", "E2E")
    assert not hasattr(debit, "id") and not hasattr(debit, "local_ultimate_name")
    assert debit._account is None and debit._SEPATransaction__iter_batch is None
    for name in STORED:
        if hasattr(type(debit), name[1:]):
            assert getattr(debit, name) == getattr(debit, name[1:]), name
        with pytest.raises(AttributeError):
            setattr(debit, name, None)

    inline = list(sepa.CAMTDocument(read("batches.camt053.xml")))[0]
    factory = inline._SEPATransaction__iter_batch
    assert factory is inline._SEPATransaction__iter_batch and factory.count == len(inline) == 3
    assert [t.mref for t in factory()] == [t.mref for t in inline] == ["M1", "M2", "M3"]


def test_libxml2_prints_nothing_and_keeps_the_callers_handlers():
    # Bytes that the declared encoding refuses: libxml2 reports them without a
    # parser context, through the thread's handlers.
    code = r'''
import ctypes, logging
from zelvora import sepa

logged = []
handler = logging.Handler(logging.DEBUG)
handler.emit = lambda record: logged.append(record.getMessage())
log = logging.getLogger("zelvora")
log.addHandler(handler)
log.setLevel(logging.DEBUG)
log.propagate = False
BAD = b'<?xml version="1.0" encoding="EUC-JP"?><Document><a>\xff\xff</a></Document>'

def parse():
    try:
        sepa.CAMTDocument(BAD)
    except ValueError as e:
        return str(e)

print(parse())
print([m for m in logged if m.startswith("libxml2: ")][0])

import lxml.etree
lib = ctypes.CDLL("libxml2.so.2")
getters = [lib[name] for name in ("__xmlStructuredError", "__xmlStructuredErrorContext",
                                   "__xmlGenericError", "__xmlGenericErrorContext")]
for getter in getters:
    getter.restype = ctypes.POINTER(ctypes.c_void_p)
def handlers():
    return [getter().contents.value for getter in getters]

lxml_handlers = handlers()
parse()
print(handlers() == lxml_handlers)
heard = []
Structured = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
own = Structured(lambda context, error: heard.append(error))
lib.xmlSetStructuredErrorFunc(None, own)
mine = handlers()
parse()
print(handlers() == mine, len(heard))
try:
    lxml.etree.fromstring(BAD)
except lxml.etree.XMLSyntaxError as e:
    print(type(e).__name__)
lib.xmlReadMemory.restype = ctypes.c_void_p
lib.xmlFreeDoc(ctypes.c_void_p(lib.xmlReadMemory(b"<a>", 3, None, None, 0)))
print(handlers() == mine, len(heard) > 0)
lib.xmlSetStructuredErrorFunc(None, None)
'''
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert proc.stdout.splitlines() == [
        "Premature end of data in tag a line 1, line 1, column 53",
        "libxml2: input conversion failed due to input error, bytes 0xFF 0xFF 0x3C 0x2F",
        "True", "True 0", "XMLSyntaxError", "True True"]
