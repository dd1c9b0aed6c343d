"""A first look at zelvora: the package and its version, an IBAN and a BIC, SEPA accounts
and a mandate, a mandate store, amounts with a conversion, a SEPA credit transfer and
direct debit written as XML files, an MT940 and a camt.053 statement read back, a small
DATEV delivery written into a ZIP archive, then an EBICS subscriber with its INI letter."""

import datetime
import os
import tempfile
import zipfile
from decimal import Decimal

import zelvora
from zelvora import ebics, iban, sepa, swift
from zelvora.datev import DatevKNE

print("zelvora", zelvora.__version__)

IBAN = "DE89370400440532013000"
BIC = "COBADEFFXXX"
print("IBAN", IBAN, "valid:", iban.check_iban(IBAN))
country, check_digits, bank_code, account = iban.parse_iban(IBAN)
print("  country", country, "check digits", check_digits, "bank code", bank_code,
      "account", account)
print("BIC", BIC, "valid:", iban.check_bic(BIC))
print("IBAN with BIC, in SEPA:", iban.check_iban(IBAN, BIC, sepa=True))
print("German bank data:", iban.kontocheck_version or "not available")

debtor = sepa.Account(IBAN, "Müller & Söhne GmbH", "DE", "Köln")
print("Account", debtor.iban, "name in SEPA characters:", debtor.name)
mandate = debtor.set_mandate("M-2024-001", "2024-05-01", recurrent=True)
print("Mandate", mandate.mref, "signed", mandate.signed, "valid:", mandate.is_valid())
creditor = sepa.Account(("DE02120300000000202051", "BYLADEM1001"), "Stadtwerke")
creditor.cid = "de98zzz09999999999"
print("Creditor id", creditor.cid)

with tempfile.TemporaryDirectory() as folder:
    # A mandate store in a temporary folder: a form for the debtor, signed with its PDF.
    own = sepa.Account(IBAN, "Zelvora GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    own.cid = "DE98ZZZ09999999999"
    store = sepa.MandateManager(os.path.join(folder, "mandates"), own)
    customer = sepa.Account("DE02120300000000202051", "Erika Mustermann", "DE", "Köln",
                            "50667", "Domplatz 2")
    mref = store.add_mandate(customer)
    signed = os.path.join(folder, "signed.pdf")
    store.get_pdf(mref, signed)
    store.sign_mandate(signed, mref)
    print("Mandate store: %s signed %s for %s" % (mref, store.get_mandate(mref).signed,
                                                  store.get_account(mref).name))

total = sum([sepa.Amount("19.99"), sepa.Amount(5), sepa.Amount("0.015")])
print("Total", total, "value", repr(total.value), "a third:", total / 3)
# A rate table the application sets (no fetch while it is dated today).
sepa.Amount.exchange_rates.update({"USD": Decimal("1.0848"), "JPY": Decimal("170.32")})
sepa.Amount.effective_date = datetime.date.today()
print("In dollars:", total.convert("USD"), "in yen:", total.convert("JPY"))

with tempfile.TemporaryDirectory() as folder:
    transfer = sepa.SEPACreditTransfer(sepa.Account((IBAN, BIC), "Zelvora GmbH"))
    transfer.add_transaction(sepa.Account(("AT611904300234573201", "BKAUATWW"), "Hans Gruber"),
                             1234.50, "Invoice 2024-001", eref="E2E-0001")
    debit = sepa.SEPADirectDebit(creditor)
    debit.add_transaction(debtor, 49.90, "Subscription May")
    for name, document in (("transfer.xml", transfer), ("debit.xml", debit)):
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(document.render())
        print("%s: %s, %d batch(es), %d bytes" % (name, document.pain_scheme, len(document),
                                                 os.path.getsize(path)))

MT940 = """:20:STARTUMSE
:25:37040044/0532013000
:28C:00001/001
:60F:C240301EUR1000,00
:61:2403010301CR250,00NTRFNONREF
:86:166?00GUTSCHRIFT?20EREF+INV-7?21SVWZ+Rechnung 7?32Kunde AG
:62F:C240301EUR1250,00
-
"""
for sheet in swift.parse_mt940(MT940):
    print("MT940 statement", sheet["number"], "opening", sheet["balance_open"]["amount"],
          "closing", sheet["balance_close"]["amount"])
    for t in sheet["transactions"]:
        print("  %s %s %s %s" % (t["valuta"], t["amount"], t["name"], t["sepa"]))

CAMT053 = b"""<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt>
<GrpHdr><MsgId>STMT-1</MsgId><CreDtTm>2024-03-02T06:30:00</CreDtTm></GrpHdr>
<Stmt><Id>STMT-1-1</Id><CreDtTm>2024-03-02T06:30:00</CreDtTm>
<Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>
<Ntry><Amt Ccy="EUR">250.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>
<BookgDt><Dt>2024-03-01</Dt></BookgDt><BkTxCd/><NtryDtls><TxDtls>
<RltdPties><Dbtr><Nm>Kunde AG</Nm></Dbtr></RltdPties><RmtInf><Ustrd>Rechnung 7</Ustrd></RmtInf>
</TxDtls></NtryDtls></Ntry></Stmt></BkToCstmrStmt></Document>"""
camt = sepa.CAMTDocument(CAMT053)
print("camt statement", camt.type, camt.iban, "entries:", len(camt))
for t in camt:
    print("  %s %s %s %s" % (t.date, t.amount, t.name, t.purpose))

kne = DatevKNE(adviserid=12345, advisername="Muster", clientid=99, dfv="AB")
kne.add(date="2024-01-05", amount=1190.0, debitaccount=10000, creditaccount=8400,
        accountingkey=3, voucherfield1="RE-2024-001", postingtext="Müller GmbH")
kne.add(date="2024-01-09", amount=-25.5, debitaccount=1200, creditaccount=70000)
kne.add(account=10000, name1="Müller GmbH", street="Hauptstraße 12", city="Musterstadt")
with tempfile.TemporaryDirectory() as folder:
    archive = os.path.join(folder, "delivery.zip")
    kne.save(archive)
    with zipfile.ZipFile(archive) as delivery:
        print("DATEV delivery in a ZIP archive:")
        for member in delivery.infolist():
            print("  %-8s %6d bytes" % (member.filename, member.file_size))

with tempfile.TemporaryDirectory() as folder:
    keyring = ebics.EbicsKeyRing(os.path.join(folder, "keys.json"), "my long passphrase")
    user = ebics.EbicsUser(keyring, "PARTNER1", "USER0001")
    user.create_keys()
    letter = os.path.join(folder, "ini_letter.pdf")
    user.create_ini_letter("Example Bank", letter, lang="en")
    print("EBICS subscriber", user.partnerid, user.userid, "with its keys in",
          os.path.basename(keyring.keyfile) + ";", "INI letter", os.path.getsize(letter), "bytes")
