"""Cost of declared operations called from Python, next to an empty Python
function and an empty declared operation of check_iban's shape:
PYTHONPATH=build/python:build/python/testing /usr/bin/python3 bench/python_calls.py"""

import datetime
import os
import re
import timeit
import tracemalloc
from decimal import Decimal

from zelvora.datev import DatevKNE
from zelvora.iban import check_bic, check_iban
from zelvora.sepa import Amount

try:
    from _zelvora_testing import empty_check
except ImportError:  # an installed package has no test extension
    empty_check = None

# Valid and invalid IBANs of many countries, as a payment import sees them.
MIXED = [
    "DE89370400440532013000", "FR1420041010050500013M02606", "GB29NWBK60161331926819",
    "IT60X0542811101000000123456", "NL91ABNA0417164300", "AT611904300234573201",
    "CH9300762011623852957", "ES9121000418450200051332", "PL61109010140000071219812874",
    "BE68539007547035", "de89370400440532013000", "DE89370400440532013001",
    "MT84MALT011000012345MTLCAST001S", "NO9386011117947", "SE4550000000058398257466",
    "PT50000201231234567890154",
]


def each(call):
    def run():
        for iban in MIXED:
            call(iban)
    return run


def empty(iban):
    pass


CASES = [
    ("empty Python function", lambda: empty("DE89370400440532013000")),
    ("empty declared operation, mixed", each(empty_check) if empty_check else None),
    ("check_iban, mixed", each(check_iban)),
    ("check_iban", lambda: check_iban("DE89370400440532013000")),
    ("check_iban with BIC and SEPA",
     lambda: check_iban("DE89370400440532013000", bic="COBADEFFXXX", sepa=True)),
    ("check_bic", lambda: check_bic("COBADEFFXXX")),
]


# Amount operations next to the same decimal.Decimal operations (target: at
# most twice the Decimal's cost).
A1, A2 = Amount("12.34"), Amount("5.66")
D1, D2 = Decimal("12.34"), Decimal("5.66")
CASES += [
    ("Amount('12.34')", lambda: Amount("12.34")),
    ("Decimal('12.34')", lambda: Decimal("12.34")),
    ("Amount + Amount", lambda: A1 + A2),
    ("Decimal + Decimal", lambda: D1 + D2),
    ("Amount - Amount", lambda: A1 - A2),
    ("Decimal - Decimal", lambda: D1 - D2),
    ("Amount + 1", lambda: A1 + 1),
    ("Decimal + 1", lambda: D1 + 1),
    ("str(Amount)", lambda: str(A1)),
    ("str(Decimal)", lambda: str(D1)),
]


# ---------------------------------------------------------------------------
# Payment documents: a pain.001 of 20,000 payments, each to a new Account,
# built (Account construction and add_transaction) and rendered; the
# document of the previous run is freed inside the timing (target: 170,000
# payments/s or more).

def credit_transfer(payments=20_000):
    from zelvora.sepa import Account, SEPACreditTransfer

    local = Account(("DE89370400440532013000", "COBADEFFXXX"), "Muster GmbH")
    bbans = ["370400440532%06i" % i for i in range(payments)]
    ibans = ["DE%02i%s" % (98 - int(bban + "131400") % 97, bban) for bban in bbans]
    purposes = ["Rechnung %i" % i for i in range(payments)]
    due = datetime.date(2024, 3, 1)
    held = [None]

    def run():
        held[0] = None  # the previous run's document and accounts
        doc = SEPACreditTransfer(local)
        add = doc.add_transaction
        for i, iban in enumerate(ibans):
            add(Account((iban, "COBADEFFXXX"), "Erika Mustermann"), 10.0 + i % 500,
                purposes[i], due_date=due)
        held[0] = doc, doc.render()

    best = min(timeit.repeat(run, number=1, repeat=7))
    print(f"{'pain.001: 20,000 new accounts':36} {payments / best:8.0f} payments/s")


def datev_delivery(postings=100_000):
    """Adds postings to a DATEV collector and renders the delivery."""
    kne = DatevKNE(12345, "Muster", 99, "AB")
    add = kne.add
    dates = [datetime.date(2024, 1 + i % 12, 1 + i % 28) for i in range(336)]
    for i in range(postings):
        add(amount=19.99 + i % 1000, debitaccount=10000 + i % 5000, creditaccount=8400,
            date=dates[i % 336], voucherfield1="RE-%i" % i, postingtext="Müller & Söhne GmbH")
    return kne.as_dict()


def mt940_file(size=6 << 20):
    """Statements of 100 bookings with structured details, as German banks send them."""
    parts = []
    total = sheet = 0
    while total < size:
        lines = [":20:STARTUMSE", ":25:37040044/0532013000", ":28C:%i/001" % sheet,
                 ":60F:C240301EUR10000,00"]
        for i in range(100):
            lines += [":61:2403010301%s%i,50NTRFNONREF//%i" % ("CR" if i % 3 else "DR", i, i),
                      ":86:166?00SEPA-UEBERWEISUNG?109310?20EREF+E2E-%i?21KREF+PMT-2024-03"
                      "?22SVWZ+Rechnung %i vom 01.03.2" % (i, i),
                      "?23024 Kundennummer 4711?30COBADEFFXXX?31DE89370400440532013000",
                      "?32Muster Handels GmbH?33Niederlassung Nord?34997"]
        lines += [":62F:C240301EUR10000,00", "-"]
        text = "\n".join(lines) + "\n"
        parts.append(text)
        total += len(text)
        sheet += 1
    return "".join(parts).encode("ascii")


def camt053(entries=10_000):
    """A camt.053 statement of single bookings with their details."""
    entry = ("<Ntry><Amt Ccy='EUR'>%i.50</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>"
             "<BookgDt><Dt>2024-03-01</Dt></BookgDt><ValDt><Dt>2024-03-01</Dt></ValDt>"
             "<AcctSvcrRef>REF%i</AcctSvcrRef><BkTxCd><Prtry><Cd>NTRF+166+9310+997</Cd>"
             "<Issr>DK</Issr></Prtry></BkTxCd><NtryDtls><TxDtls><Refs><EndToEndId>E%i"
             "</EndToEndId></Refs><BkTxCd><Prtry><Cd>NTRF+166+9310+997</Cd><Issr>DK</Issr>"
             "</Prtry></BkTxCd><RltdPties><Dbtr><Nm>Kunde %i</Nm></Dbtr><DbtrAcct><Id><IBAN>"
             "DE02120300000000202051</IBAN></Id></DbtrAcct></RltdPties><RltdAgts><DbtrAgt>"
             "<FinInstnId><BIC>BYLADEM1001</BIC></FinInstnId></DbtrAgt></RltdAgts><RmtInf>"
             "<Ustrd>Rechnung %i</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>")
    body = "".join(entry % (i, i, i, i, i) for i in range(entries))
    return ("<Document xmlns='urn:iso:std:iso:20022:tech:xsd:camt.053.001.02'><BkToCstmrStmt>"
            "<GrpHdr><MsgId>M</MsgId></GrpHdr><Stmt><Id>S</Id><Acct><Id><IBAN>"
            "DE89370400440532013000</IBAN></Id></Acct>%s</Stmt></BkToCstmrStmt></Document>"
            % body).encode("ascii")


def statements():
    """parse_mt940 on a file of at least 5 MB, and a camt.053 of 10,000 entries read."""
    from zelvora.sepa import CAMTDocument
    from zelvora.swift import parse_mt940

    data = mt940_file()
    best = min(timeit.repeat(lambda: parse_mt940(data), number=1, repeat=5))
    print(f"{'parse_mt940: %.1f MB' % (len(data) / 1e6):36} {len(data) / best / 1e6:8.1f} MB/s")
    tracemalloc.start()
    result = parse_mt940(data)
    size = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    del result
    print(f"{'parse_mt940: result / input':36} {size / len(data):8.1f} x")
    xml = camt053()
    best = min(timeit.repeat(lambda: [t.name for t in CAMTDocument(xml)], number=1, repeat=5))
    print(f"{'CAMTDocument: 10,000 entries':36} {10_000 / best:8.0f} entries/s")


# --- camt.053 iteration -------------------------------------------------
# A month of an account's bookings as one statement: single credits and
# direct debits with their details, and batch bookings of three details.
# The previous run's result is freed inside the timing.

CAMT_ENTRIES = 6_000


def camt053_month(entries=CAMT_ENTRIES):
    credit = ("<Ntry><Amt Ccy='EUR'>{i}.50</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>"
              "<BookgDt><Dt>2024-03-{d:02}</Dt></BookgDt><ValDt><Dt>2024-03-{d:02}</Dt></ValDt>"
              "<AcctSvcrRef>REF{i}</AcctSvcrRef><BkTxCd><Prtry><Cd>NTRF+166+9310+997</Cd>"
              "<Issr>DK</Issr></Prtry></BkTxCd><NtryDtls><TxDtls><Refs><InstrId>I{i}</InstrId>"
              "<EndToEndId>E2E-{i}</EndToEndId></Refs><RltdPties><Dbtr><Nm>Kunde {c} GmbH</Nm>"
              "<PstlAdr><Ctry>DE</Ctry><AdrLine>Hauptstr. {c}</AdrLine><AdrLine>10115 Berlin"
              "</AdrLine></PstlAdr></Dbtr><DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id>"
              "</DbtrAcct></RltdPties><RltdAgts><DbtrAgt><FinInstnId><BIC>BYLADEM1001</BIC>"
              "</FinInstnId></DbtrAgt></RltdAgts><RmtInf><Ustrd>Rechnung {i} vom 01.03.2024"
              "</Ustrd><Ustrd>Kundennummer {c}</Ustrd></RmtInf><AddtlTxInf>GUTSCHRIFT"
              "</AddtlTxInf></TxDtls></NtryDtls></Ntry>")
    debit = ("<Ntry><Amt Ccy='EUR'>{i}.00</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts>BOOK</Sts>"
             "<BookgDt><Dt>2024-03-{d:02}</Dt></BookgDt><ValDt><Dt>2024-03-{d:02}</Dt></ValDt>"
             "<BkTxCd><Prtry><Cd>NDDT+105+9310+992</Cd><Issr>DK</Issr></Prtry></BkTxCd>"
             "<NtryDtls><TxDtls><Refs><EndToEndId>NOTPROVIDED</EndToEndId><MndtId>MANDATE-{c}"
             "</MndtId></Refs><RltdPties><Cdtr><Nm>Stadtwerke {c}</Nm><Id><PrvtId><Othr><Id>"
             "DE98ZZZ09999999999</Id></Othr></PrvtId></Id></Cdtr><CdtrAcct><Id><IBAN>"
             "DE89370400440532013000</IBAN></Id></CdtrAcct></RltdPties><Purp><Cd>ELEC</Cd>"
             "</Purp><RmtInf><Strd><CdtrRefInf><Ref>RF18539007547034</Ref></CdtrRefInf>"
             "</Strd><Ustrd>Abschlag Maerz</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>")
    detail = ("<TxDtls><Refs><EndToEndId>B{i}-{k}</EndToEndId><MndtId>M{k}</MndtId></Refs>"
              "<AmtDtls><TxAmt><Amt Ccy='EUR'>{k}0.00</Amt></TxAmt></AmtDtls><RltdPties>"
              "<Dbtr><Nm>Zahler {k}</Nm></Dbtr><DbtrAcct><Id><IBAN>DE02120300000000202051"
              "</IBAN></Id></DbtrAcct></RltdPties><RmtInf><Ustrd>Beitrag {k}</Ustrd></RmtInf>"
              "</TxDtls>")
    batch = ("<Ntry><Amt Ccy='EUR'>60.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>"
             "<BookgDt><Dt>2024-03-{d:02}</Dt></BookgDt><AcctSvcrRef>BATCH{i}</AcctSvcrRef>"
             "<NtryDtls><Btch><PmtInfId>PMT-{i}</PmtInfId></Btch>{details}</NtryDtls></Ntry>")
    body = []
    for i in range(entries):
        fields = {"i": i, "c": i % 97, "d": 1 + i % 28}
        if i % 10 == 9:
            details = "".join(detail.format(i=i, k=k) for k in (1, 2, 3))
            body.append(batch.format(details=details, **fields))
        else:
            body.append((debit if i % 3 == 2 else credit).format(**fields))
    return ("<?xml version='1.0' encoding='UTF-8'?><Document xmlns='urn:iso:std:iso:20022:"
            "tech:xsd:camt.053.001.02'><BkToCstmrStmt><GrpHdr><MsgId>M</MsgId></GrpHdr><Stmt>"
            "<Id>S</Id><Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>%s</Stmt>"
            "</BkToCstmrStmt></Document>" % "".join(body)).encode("utf-8")


def camt_iteration():
    """Iterating a camt.053 of CAMT_ENTRIES entries: the transactions alone,
    and with the fields an import reads (batches iterated too)."""
    from zelvora.sepa import CAMTDocument

    doc = CAMTDocument(camt053_month())
    held = [None]

    def transactions():
        held[0] = None
        held[0] = list(doc)

    def fields():
        held[0] = None
        rows = []
        for t in doc:
            for d in (list(t) or (t,)):
                rows.append((d.name, d.iban, d.amount, d.date, d.eref, d.purpose, d.info,
                             d.classification))
        held[0] = rows

    for name, run in (("transactions", transactions), ("with fields", fields)):
        best = min(timeit.repeat(run, number=1, repeat=7))
        print(f"{'CAMTDocument iteration, ' + name:36} {CAMT_ENTRIES / best:8.0f} entries/s")


def mandate_store(count=1_000):
    """Mandates created and looked up in a fresh store (target: over 1,000 created
    per second), and signing by scan of a rendered 300 dpi A4 page."""
    import os
    import subprocess
    import tempfile

    from zelvora.sepa import Account, MandateManager

    creditor = Account("DE89370400440532013000", "Muster GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    creditor.cid = "DE98ZZZ09999999999"
    debtor = Account("DE02120300000000202051", "Erika Mustermann", "DE", "Koeln", "50667", "Domplatz 2")
    with tempfile.TemporaryDirectory() as folder:
        store = MandateManager(os.path.join(folder, "store"), creditor)
        start = timeit.default_timer()
        refs = [store.add_mandate(debtor) for _ in range(count)]
        created = count / (timeit.default_timer() - start)
        start = timeit.default_timer()
        for mref in refs:
            store.get_mandate(mref)
        looked_up = count / (timeit.default_timer() - start)
        print(f"{'MandateManager.add_mandate':36} {created:8.0f} mandates/s")
        print(f"{'MandateManager.get_mandate':36} {looked_up:8.0f} mandates/s")
        try:
            from PIL import Image
        except ImportError:
            return
        # Signing by scan: open, shrink, scan, turn, PNG and PDF, per page.
        pages = []
        for i, mref in enumerate(refs[:5]):
            pdf = os.path.join(folder, "form%d.pdf" % i)
            store.get_pdf(mref, pdf)
            subprocess.run(["pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", pdf,
                            os.path.join(folder, "page%d" % i)], check=True)
            pages.append(os.path.join(folder, "page%d.png" % i))
        start = timeit.default_timer()
        for page in pages:
            store.sign_mandate(page)
        took = (timeit.default_timer() - start) / len(pages)
        print(f"{'MandateManager.sign_mandate by scan':36} {took * 1e3:8.1f} ms")


# ---- MT940 statements of several banks ------------------------------------
# Short statements in the styles of several banks (structured field 86 with
# SEPA keys, unstructured texts, an envelope, Latin-1, an MT942 report), each
# {n} and {a} of the template a new reference or amount. Target through
# Python: 70 MB/s or more, the previous result freed inside the timing and the
# collector as Python starts with it (enabled).

MT940_BANKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "mt940_banks.sta")


def mt940_bank_corpus(size=5 << 20):
    """The template repeated to at least size octets."""
    with open(MT940_BANKS, "rb") as f:
        pieces = re.split(rb"(\{[na]\})", f.read())
    out = []
    total = counter = 0
    while total < size:
        for piece in pieces:
            if piece == b"{n}":
                counter += 1
                piece = b"%06d" % counter
            elif piece == b"{a}":
                counter += 1
                piece = b"%d,%02d" % (counter * 37 % 5000, counter % 100)
            out.append(piece)
            total += len(piece)
    return b"".join(out)


def mt940_banks(runs=25):
    """parse_mt940 on the corpus, each run freeing the result of the one before."""
    from zelvora.swift import parse_mt940

    data = mt940_bank_corpus()
    result = parse_mt940(data)
    bookings = sum(len(s["transactions"]) for s in result)
    best = float("inf")
    for _ in range(runs):
        start = timeit.default_timer()
        result = parse_mt940(data)
        best = min(best, timeit.default_timer() - start)
    del result
    print(f"{'parse_mt940: %.2f MB, banks' % (len(data) / 1e6):36} {len(data) / best / 1e6:8.1f} MB/s"
          f"  ({bookings / len(data) * 1e6:.0f} bookings/MB)")

# ---- end of MT940 statements ------------------------------------------------


if __name__ == "__main__":
    # Rounds over all cases, the best of each kept: a busy machine slows
    # every case alike rather than one of them.
    number, rounds = 100_000, 15
    cases = [(name, call) for name, call in CASES if call is not None]
    best = {name: float("inf") for name, _ in cases}
    for _ in range(rounds):
        for name, call in cases:
            per_call = len(MIXED) if name.endswith("mixed") else 1
            took = timeit.timeit(call, number=number // per_call) / number
            best[name] = min(best[name], took)
    for name, _ in cases:
        print(f"{name:36} {best[name] * 1e9:8.0f} ns")
    best = min(timeit.repeat(datev_delivery, number=1, repeat=5))
    print(f"{'DATEV: 100,000 postings':36} {100_000 / best:8.0f} postings/s")
    credit_transfer()
    statements()
    camt_iteration()
    mt940_banks()
    mandate_store()
