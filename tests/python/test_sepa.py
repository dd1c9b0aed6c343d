"""The zelvora.sepa module: its load, export list and tables."""
import pytest

from zelvora import sepa


def test_load_logs_and_exports(run_python):
    out = run_python(
        """
        import logging
        logging.basicConfig(level=logging.DEBUG, format="%(name)s %(levelname)s %(message)s")
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger("zelvora").addHandler(Keep())
        import zelvora.sepa
        for r in records:
            if r[0] == "zelvora.sepa":
                print(r)
        """
    )
    assert out.splitlines() == ["('zelvora.sepa', 'DEBUG', 'load module zelvora.sepa')"]


def test_private_state_is_not_exposed():
    names = set(dir(sepa))
    for private in ("SEPADocument", "SEPATransactionList", "SEPA_CHARS", "holiday_cache",
                    "_create_instance", "logger", "iban_", "Image", "uid", "encode_sepa",
                    "check_creditor_id", "check_structured_reference",
                    "check_creditor_reference", "get_due_date", "get_bank_holidays"):
        assert private not in names
    for table in ("RETURN_CODES", "CATEGORY_PURPOSE_CODES", "EXTERNAL_PURPOSE_CODES",
                  "MANDATE_TEMPLATES"):
        assert table in names and table not in sepa.__all__
        assert type(getattr(sepa, table)) is dict


def test_loads_without_image_library(run_python):
    # A finder that reports both image modules as missing.
    out = run_python(
        """
        import sys
        class NoImages:
            def find_spec(self, name, path=None, target=None):
                if name in ("PIL", "PIL.Image", "Image"):
                    raise ModuleNotFoundError(name)
        sys.meta_path.insert(0, NoImages())
        import zelvora.sepa
        print("loaded")
        """
    )
    assert out == "loaded\n"


def test_image_library_failing_otherwise_fails_the_load(run_python):
    out = run_python(
        """
        import sys
        class Broken:
            def find_spec(self, name, path=None, target=None):
                if name == "PIL":
                    raise ImportError("broken image library")
        sys.meta_path.insert(0, Broken())
        try:
            import zelvora.sepa
        except ImportError as e:
            print(e)
        """
    )
    assert out == "broken image library\n"


def test_code_tables():
    assert len(sepa.RETURN_CODES) == 65
    assert len(sepa.CATEGORY_PURPOSE_CODES) == 27
    assert len(sepa.EXTERNAL_PURPOSE_CODES) == 159
    assert sepa.RETURN_CODES["AC01"] == "Account identifier incorrect (invalid IBAN)"
    assert "ac01" not in sepa.RETURN_CODES
    assert sepa.CATEGORY_PURPOSE_CODES["TREA"] == (
        "Transaction is related to treasury operations.  E.g. financial contract settlement.")
    assert "DIVI" in sepa.CATEGORY_PURPOSE_CODES and "DIVI" not in sepa.EXTERNAL_PURPOSE_CODES
    assert "DIVD" in sepa.EXTERNAL_PURPOSE_CODES and "DIVD" not in sepa.CATEGORY_PURPOSE_CODES
    both = set(sepa.CATEGORY_PURPOSE_CODES) & set(sepa.EXTERNAL_PURPOSE_CODES)
    same = {c for c in both if sepa.CATEGORY_PURPOSE_CODES[c] == sepa.EXTERNAL_PURPOSE_CODES[c]}
    assert same == set("CASH CBLK FCOL GOVT ICCP IDCP INTC OTHR PENS SALA SECU SSBE SUPP "
                       "TAXS VATX".split())
    assert both - same == set("BONU CCRD DCRD HEDG INTE LOAN TRAD TREA WHLD".split())


ALIASES = {"at": "de", "ch": "de", "li": "de", "gb": "en", "ie": "en", "lu": "fr", "mc": "fr",
           "be": "nl"}


def test_mandate_templates_and_aliases():
    assert list(sepa.MANDATE_TEMPLATES) == ["CORE", "B2B"]
    for scheme, texts in sepa.MANDATE_TEMPLATES.items():
        assert sorted(texts) == sorted(["de", "en", "es", "fr", "it", "nl", *ALIASES])
        for alias, language in ALIASES.items():
            assert texts[alias] == texts[language]
    assert sepa.MANDATE_TEMPLATES["CORE"]["en"].strip().splitlines()[0] == (
        "SEPA Direct Debit Mandate")
    assert sepa.MANDATE_TEMPLATES["B2B"]["de"].strip().splitlines()[0] == (
        "SEPA-Firmenlastschrift-Mandat")


def test_filled_english_form():
    text = sepa.MANDATE_TEMPLATES["CORE"]["en"].strip().format(
        CREDITOR_NAME="C", CREDITOR_STREET="S", CREDITOR_COUNTRY="DE", CREDITOR_POSTCODE="1",
        CREDITOR_CITY="X", CREDITOR_ID="ID", MANDATE_REF="M", DEBTOR_ULTIMATE_NAME="U",
        DEBTOR_NAME="D", DEBTOR_STREET="T", DEBTOR_COUNTRY="AT", DEBTOR_POSTCODE="2",
        DEBTOR_CITY="Y", DEBTOR_IBAN="I", DEBTOR_BIC="n/a", SIGNATURE="")
    assert text.endswith("BIC: n/a\n\n\n\n\n" + "_" * 57 +
                         "\nPlace, date and signature of the account holder")
    assert "within 8 weeks starting from the date on which my account was debited." in text


def test_tables_are_fresh_per_load(run_python):
    out = run_python(
        """
        import sys
        import zelvora.sepa as s
        s.MANDATE_TEMPLATES["CORE"]["de"] = "x"
        del sys.modules["zelvora.sepa"]
        import zelvora.sepa as t
        print(t is s, t.MANDATE_TEMPLATES["CORE"]["de"] == "x")
        """
    )
    assert out == "False False\n"
