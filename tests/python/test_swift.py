"""The zelvora.swift module: MT940 statements and MT942 interim reports."""

import datetime
import decimal
import inspect
import logging
import os
from decimal import Decimal

import pytest

from zelvora import swift

DATA = os.path.join(os.environ.get("ZELVORA_TEST_DATA", ""), "swift")
BANK_FILES = sorted(f for f in os.listdir(DATA) if f.endswith(".sta"))

STATEMENT_KEYS = [
    "order_reference", "reference", "bankcode", "account", "number", "balance_open",
    "balance_close", "balance_booked", "balance_noted", "sum_credits", "sum_debits",
    "transactions",
]
TRANSACTION_KEYS = [
    "description", "valuta", "date", "amount", "reversal", "booking_key", "booking_text",
    "reference", "bank_reference", "gvcode", "primanota", "bankcode", "account", "iban",
    "amount_original", "charges", "textkey", "name", "purpose",
]


def read(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def line61(value, details=None):
    text = ":20:X\n:61:%s\n" % value
    if details is not None:
        text += ":86:%s\n" % details
    return swift.parse_mt940(text)[0]["transactions"][0]


def test_module_contents():
    assert swift.__all__ == ["parse_mt940", "SWIFTParserError"]
    assert swift.parse_mt940.__doc__.startswith("Parses a SWIFT message of type MT940 or MT942.")
    assert str(inspect.signature(swift.parse_mt940)) == "(data)"
    assert issubclass(swift.SWIFTParserError, Exception)
    assert swift.SWIFTParserError.__module__ == "zelvora.swift"
    assert swift.SWIFTParserError.__doc__ == "SWIFT parser returned an error."
    for private in ("parse_date", "parse_float", "parse_transactions", "TEXTKEY_RETURN_CODES"):
        assert not hasattr(swift, private)


@pytest.mark.parametrize("value", [None, 42, ["x"], 1.5])
def test_data_must_be_text_or_bytes(value):
    with pytest.raises(TypeError):
        swift.parse_mt940(value)


def test_records_have_their_keys_in_order():
    (sheet,) = swift.parse_mt940(read("sparkasse.sta"))
    assert list(sheet) == STATEMENT_KEYS
    for t in sheet["transactions"]:
        keys = list(t)
        assert keys[: len(TRANSACTION_KEYS)] == TRANSACTION_KEYS
        assert keys[-1] == "sepa"
        assert "_collector" not in t
    assert list(sheet["balance_open"]) == ["amount", "currency", "date"]
    # A further numbered sub-field sits under its number.
    assert sheet["transactions"][1]["35"] == "sonstiges"


def test_sparkasse_statement():
    (sheet,) = swift.parse_mt940(read("sparkasse.sta"))
    assert sheet["order_reference"] == "STARTUMSE"
    assert (sheet["bankcode"], sheet["account"], sheet["number"]) == (
        "37050198", "1234567890", "00042/001")
    assert sheet["balance_open"] == {
        "amount": Decimal("2500.00"), "currency": "EUR", "date": datetime.date(2024, 2, 28)}
    debit, credit, charges = sheet["transactions"]
    assert debit["amount"] == Decimal("-149.90") and debit["booking_key"] == "DDT"
    assert debit["gvcode"] == "105" and debit["booking_text"] == "FOLGELASTSCHRIFT"
    assert debit["primanota"] == "9248"
    assert debit["bankcode"] == "SOLADES1KLN"  # a sub-field runs on across a line end
    assert debit["account"] == "DE21370501980012345678"
    assert debit["name"] == ["TELEKOMMUNIKATION AG"]
    assert debit["textkey"] == 992
    assert debit["sepa"] == {
        "EREF": "RG-2024-02-0815", "MREF": "M-000815", "CRED": "DE98ZZZ09999999999",
        "SVWZ": "Mobilfunk Februar 2024", "SQTP": "RCUR"}
    assert credit["purpose"] == ["EREF+NOTPROVIDED", "SVWZ+Miete Maerz 2024 Whg. 3"]
    assert credit["name"] == ["Max Mustermann"]
    assert credit["sepa"] == {"EREF": "NOTPROVIDED", "SVWZ": "Miete Maerz 2024 Whg. 3"}
    assert charges["gvcode"] == "805" and charges["sepa"] == {}
    assert charges["purpose"] == ["Entgelt Kontofuehrung", "Rechnungsabschluss", "zum 29.02.2024"]


def test_deutsche_bank_statement_in_its_envelope():
    (sheet,) = swift.parse_mt940(read("deutsche_bank.sta"))
    assert (sheet["bankcode"], sheet["account"]) == ("DEUTDEFF", "0123456")
    assert sheet["balance_open"]["amount"] == Decimal("-105.50")
    first, second = sheet["transactions"]
    assert first["reference"] == "KREF+CT-00815" and first["bank_reference"] == "DB-4711"
    assert first["amount_original"] == {"currency": "USD", "amount": Decimal("1100.00")}
    assert first["charges"] == {"currency": "EUR", "amount": Decimal("2.50")}
    assert first["sepa"] == {
        "EREF": "E2E-4711", "KREF": "CT-00815", "SVWZ": "Invoice 2024-17 paid",
        "ABWA": "Acme Holding Ltd"}
    assert first["account"] == "DE89370400440532013000"
    assert first["name"] == ["ACME LTD", "LONDON BRANCH"]
    assert second["sepa"]["SVWZ"] == "Lieferung 17"
    assert sheet["balance_booked"]["amount"] == sheet["balance_noted"]["amount"] == Decimal("644.50")
    assert sheet["balance_noted"]["date"] == datetime.date(2024, 3, 4)


def test_interim_report():
    (sheet,) = swift.parse_mt940(read("interim_commerzbank.sta"))
    assert sheet["balance_open"] is None and sheet["balance_close"] is None
    assert sheet["reference"] == "NONREF"
    assert sheet["bankcode"] is None and sheet["account"] == "DE89370400440532013000"
    assert sheet["sum_debits"] == {"count": 1, "currency": "EUR", "amount": Decimal("-12.00")}
    assert sheet["sum_credits"] == {"count": 1, "currency": "EUR", "amount": Decimal("88.00")}
    debits = sum(t["amount"] for t in sheet["transactions"] if t["amount"] < 0)
    credits = sum(t["amount"] for t in sheet["transactions"] if t["amount"] > 0)
    assert (debits, credits) == (sheet["sum_debits"]["amount"], sheet["sum_credits"]["amount"])


def test_latin1_statement_with_crlf():
    (sheet,) = swift.parse_mt940(read("volksbank_latin1.sta"))
    returned, storno = sheet["transactions"]
    assert returned["reversal"] is True and returned["amount"] == Decimal("-25.00")
    assert returned["booking_text"] == "RÜCKLASTSCHRIFT"
    assert returned["name"] == ["Turnverein München e.V."]
    assert returned["sepa"] == {"SVWZ": "Beitrag März", "EREF": "B-03", "_RTCD": "FF01"}
    assert storno["gvcode"] == "999"
    assert storno["purpose"] == ["Storno Rücklastschrift", "zum 04.03.2024"]


@pytest.mark.parametrize("name", BANK_FILES)
def test_balances_add_up(name):
    for sheet in swift.parse_mt940(read(name)):
        if sheet["balance_open"] is None:
            continue
        total = sheet["balance_open"]["amount"] + sum(t["amount"] for t in sheet["transactions"])
        assert total == sheet["balance_close"]["amount"]


@pytest.mark.parametrize("name", BANK_FILES)
def test_text_and_bytes_read_alike(name):
    data = read(name)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    assert swift.parse_mt940(text) == swift.parse_mt940(data)


def test_amounts_keep_the_places_of_their_text():
    t = line61("200102C12,5NMSC")
    assert t["amount"].as_tuple().exponent == -1
    assert str(line61("200102D1234,NMSC")["amount"]) == "-1234"
    zero = line61("200102D0,00NMSC")["amount"]
    assert str(zero) == "-0.00" and zero == 0


@pytest.mark.parametrize("text", ["NaN", "Inf", "Infinity", "1E999999", "1e5", "sNaN"])
def test_special_decimal_texts_are_no_amounts(text):
    with pytest.raises(decimal.InvalidOperation):
        swift.parse_mt940(":20:X\n:60F:C200101EUR%s\n" % text)


@pytest.mark.parametrize(
    "data, message",
    [
        ("plain text", "Seems not to be a MT94x message"),
        ("\ufeff:20:X\n", "Seems not to be a MT94x message"),  # a byte-order mark is no field
        (":20:A\n\n:99:x\n", 'Unknown MT940 field "99" at line 3'),
        (":20:A\n-\n-}\n", "Error parsing line 3"),
        (":20:A\n:86:x\n", 'Field "86" not supported in this context at line 2'),
        (":20:A\n:61:200102C1,00NMSC\n:86:1\n:86:2\n",
         'Field "86" not supported in this context at line 4'),
        (":20:A\n:61:200102C1,00NMSC\n/OCMT/EUR100,00/CHGS/\n", "Error parsing line 3"),
        (":20:A\n:90C:nothing\n", "Error parsing line 2"),
        (":61:200102C1,00NMSC\n", "Error parsing line 1"),
        (":20:A\n-}\n:62F:C200101EUR1,00\n", "Error parsing line 3"),
    ],
)
def test_parser_errors(data, message):
    for value in (data, data.encode("utf-8")):
        with pytest.raises(swift.SWIFTParserError) as info:
            swift.parse_mt940(value)
        assert info.value.args == (message,)


@pytest.mark.parametrize(
    "data, error",
    [
        (":20:A\n:25\n", ValueError),
        (":20:A\n:25:1/2/3\n", ValueError),
        (":20:A\n:60F:\n", IndexError),
        (":20:A\n:61:200102\n", IndexError),
        (":20:A\n:61:200102C12,34\n", IndexError),
        (":20:A\n:61:200230C1,NMSC\n:86:166?34X\n", ValueError),
        (":20:A\n:60F:C200101EUR\n", decimal.InvalidOperation),
        (":20:A\n:60F:C200101EUR12.34\n", None),  # the host's decimal reads a point as well
        (":20:A\n:61:200100C1,NMSC\n", ValueError),
    ],
)
def test_other_errors(data, error):
    if error is None:
        swift.parse_mt940(data)
        return
    with pytest.raises(error):
        swift.parse_mt940(data)


# White space of str.isspace(): int() strips all of it but U+001C to U+001F,
# Decimal all of it.
BLANKS = ["\t", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f", " ", "\x85", "\xa0", "\u2003",
          "\u3000"]


def result_or_error(read):
    try:
        return read()
    except (ValueError, ArithmeticError) as e:
        return type(e)


@pytest.mark.parametrize("blank", BLANKS)
def test_blanks_in_numbers_as_the_host_strips_them(blank):
    # Dates and the text key are read by int(), amounts by Decimal.
    cases = [
        (":60F:C2%s0101EUR1,5" % blank, lambda s: s["balance_open"]["date"],
         lambda: datetime.date(int("202" + blank), 1, 1)),
        (":61:2%s0102C1,NMSC" % blank, lambda s: s["transactions"][0]["valuta"],
         lambda: datetime.date(int("202" + blank), 1, 2)),
        (":60F:C240101EUR%s1,5" % blank, lambda s: s["balance_open"]["amount"],
         lambda: Decimal(blank + "1.5")),
        (":60F:D240101EUR1,5%s0" % blank, lambda s: s["balance_open"]["amount"],
         lambda: Decimal("-1.5%s0" % blank)),
        (":61:200102C1,NMSC\n/OCMT/EUR%s2,5/" % blank, lambda s: s["transactions"][0]["amount_original"]["amount"],
         lambda: Decimal(blank + "2.5")),
        (":61:200102C1,NMSC\n:86:105?34%s12" % blank, lambda s: s["transactions"][0]["textkey"],
         lambda: int(blank + "12")),
    ]
    for line, pick, host in cases:
        data = ":20:X\n%s\n" % line
        # In text, U+001C to U+001E (and other line ends) break the line.
        inputs = [data.encode("utf-8")] + [data] * (len(data.splitlines()) == data.count("\n"))
        for value in inputs:
            assert result_or_error(lambda: pick(swift.parse_mt940(value)[0])) == result_or_error(host), (
                repr(value))


def test_entry_date_at_the_turn_of_the_year():
    assert line61("2312310102DR100,00NMSC")["date"] == datetime.date(2024, 1, 2)
    assert line61("2401021231DR100,00NMSC")["date"] == datetime.date(2023, 12, 31)
    assert line61("2001020102RD12,34NTRFNONREF//4711")["date"] == datetime.date(2020, 1, 2)
    # 30 February is the last day of February, in both positions.
    t = line61("2402300230C1,NMSC")
    assert t["valuta"] == t["date"] == datetime.date(2024, 2, 29)


def test_line_without_details_keeps_its_defaults():
    t = line61("200102C1,00NMSC")
    assert t["gvcode"] is None and t["purpose"] == [] and t["sepa"] == {}
    assert t["textkey"] is None and t["name"] == []


@pytest.mark.parametrize("digits", ["7" * 19, "0" * 18 + "5", "1" * 4300, "1" * 4301,
                                    "0" * 4300 + "1", "1" * 800000],
                         ids=lambda d: "%s*%d" % (d[-1], len(d)))
def test_text_key_digits_are_limited_as_the_hosts(digits):
    try:
        expected = int(digits)
    except ValueError as e:
        with pytest.raises(ValueError) as info:
            line61("200102C1,00NMSC", "166?34" + digits)
        assert str(info.value) == str(e)
    else:
        assert line61("200102C1,00NMSC", "166?34" + digits)["textkey"] == expected


def test_invalid_sub_fields_are_logged(caplog):
    with caplog.at_level(logging.DEBUG, logger="zelvora.swift"):
        t = line61("200102C1,NMSC", "166?20P?0AQ")
    assert t["purpose"] == ["P?0AQ"]
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("zelvora.swift", logging.DEBUG, 'Added invalid structured field "0A" to purpose')]


def test_statements_without_end_lines_and_mixed_encodings():
    data = ":20:A\n:25:1\n:20:B\n:61:200102C1,NMSC\n:86:166?20Gr\xc3\xbc\xc3\x9fe\n?21\xe4\n"
    sheets = swift.parse_mt940(data.encode("latin-1"))
    assert [s["order_reference"] for s in sheets] == ["A", "B"]
    assert sheets[1]["transactions"][0]["purpose"] == ["Grüße", "ä"]


def test_untrusted_input_never_crashes():
    # A line of a megabyte, binary octets, NUL bytes, a truncated file.
    big = ":20:A\n:61:200102C1,NMSC\n:86:166?20" + "x" * (1 << 20) + "\n"
    assert len(swift.parse_mt940(big)[0]["transactions"][0]["purpose"][0]) == 1 << 20
    assert swift.parse_mt940(b":20:A\x00\xff\n")[0]["order_reference"] == "A\x00\xff"
    data = read("sparkasse.sta")
    for cut in range(0, len(data), 7):
        try:
            swift.parse_mt940(data[:cut])
        except (swift.SWIFTParserError, ValueError, IndexError, decimal.InvalidOperation):
            pass


FUZZ_CORPUS = os.path.join(os.environ.get("ZELVORA_TEST_DATA", ""), "..", "fuzz", "corpus", "mt940")


def corpus_inputs():
    """The bank files and the saved fuzz inputs, each also cut short every few octets."""
    inputs = [read(name) for name in BANK_FILES]
    for name in sorted(os.listdir(FUZZ_CORPUS)):
        with open(os.path.join(FUZZ_CORPUS, name), "rb") as f:
            inputs.append(f.read())
    inputs += [data[:cut] for data in inputs[: len(BANK_FILES)] for cut in range(0, len(data), 5)]
    return inputs


def outcome(parse, data, caplog):
    caplog.clear()
    try:
        result = ("result", repr(parse(data)))
    except Exception as e:  # the same error, message included, is part of the outcome
        result = ("error", type(e), e.args)
    return result, [(r.name, r.levelno, r.getMessage()) for r in caplog.records]


def test_records_as_the_record_reader_makes_them(caplog):
    # parse_mt940 makes its records straight from the reader's views; the
    # core's records, converted key by key, must come out the same: values,
    # key order, decimal places, errors and log records.
    testing = pytest.importorskip("_zelvora_testing")
    caplog.set_level(logging.DEBUG, logger="zelvora.swift")
    for data in corpus_inputs():
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = data.decode("latin-1")
        for value in (data, text):
            expected = outcome(testing.mt940_records, value, caplog)
            assert outcome(swift.parse_mt940, value, caplog) == expected, value[:200]
