"""The zelvora.iban module: IBAN and BIC checks, parsing and German bank data."""

import inspect
import json
import os
import subprocess
import sys
import textwrap

import pytest

# These tests run without the German bank-data library; the library paths run
# in subprocesses with a fake one.
sys.modules["kontocheck"] = None

from zelvora import iban  # noqa: E402

NOT_LOADED = "kontocheck library not loaded"


def test_exports_and_attributes():
    assert iban.__all__ == [
        "check_iban",
        "create_iban",
        "check_bic",
        "get_bic",
        "parse_iban",
        "get_bankname",
    ]
    assert iban.kontocheck_version is None
    for name in ("sepa_countries", "countries", "regex_mapping", "BIC_PATTERN", "kontocheck"):
        assert not hasattr(iban, name), name
    public = {n for n in dir(iban) if not n.startswith("_")}
    assert public == set(iban.__all__) | {"kontocheck_version"}


@pytest.mark.parametrize(
    "name, signature",
    [
        ("check_iban", "(iban, bic=None, country=None, sepa=False)"),
        ("create_iban", "(bankcode, account, bic=False)"),
        ("check_bic", "(bic, country=None, scl=False)"),
        ("get_bic", "(iban)"),
        ("parse_iban", "(iban)"),
        ("get_bankname", "(iban_or_bic)"),
    ],
)
def test_signatures(name, signature):
    function = getattr(iban, name)
    assert function.__name__ == name
    assert function.__module__ == "zelvora.iban"
    assert str(inspect.signature(function)) == signature


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        (("DE89370400440532013000",), {}, True),
        (("de89370400440532013000",), {}, True),
        ((b"DE89370400440532013000",), {}, True),
        (("DE89370400440532013001",), {}, False),
        (("DE89 3704 0044 0532 0130 00",), {}, False),
        (("DE89370400440532013000\n",), {}, False),
        (("",), {}, False),
        (("JE81NWBK60161331926819",), {}, False),
        (("CR05015202001026284066",), {}, True),
        (("IT60X0542811101000000123456",), {}, True),
        (("FR1420041010050500013M02606",), {"country": "gp", "sepa": True}, True),
        (("FR1420041010050500013M02606",), {"country": "NC"}, True),
        (("FR1420041010050500013M02606",), {"country": "NC", "sepa": True}, False),
        (("FR1420041010050500013M02606",), {"country": "DE"}, False),
        (("GB29NWBK60161331926819",), {"country": "JE"}, True),
        (("GB29NWBK60161331926819",), {"country": "JE", "sepa": True}, False),
        (("FI2112345600000785",), {"country": "AX", "sepa": True}, True),
        (("DE89370400440532013000", "COBADEFF"), {"sepa": True}, True),
        (("DE89370400440532013000", "BANKATWW"), {}, False),
        (("DE89370400440532013000", "COBADEFFXAB"), {}, False),
        (("FR1420041010050500013M02606", "BANKMQMQ"), {"sepa": True}, True),
        (("DE89370400440532013000", None, None, False), {}, True),
    ],
)
def test_check_iban(args, kwargs, expected):
    assert iban.check_iban(*args, **kwargs) is expected


@pytest.mark.parametrize("country", [None, ""])
def test_check_iban_sepa_needs_bic_or_country(country):
    with pytest.raises(ValueError) as e:
        iban.check_iban("DE89370400440532013000", country=country, sepa=True)
    assert str(e.value) == "bic or country required to check for sepa"


@pytest.mark.parametrize(
    "value, expected",
    [
        ("DE89370400440532013000", ("DE", "89", "37040044", "0532013000")),
        ("de00370400440532013000", ("DE", "00", "37040044", "0532013000")),
        ("IT60X0542811101000000123456", ("IT", "60", "0542811101", "000000123456")),
        ("SC18SSCB11010000000000001497USD", ("SC", "18", "SSCB1101", "0000000000001497")),
        ("CR05015202001026284066", ("CR", "05", "0152", "02001026284066")),
    ],
)
def test_parse_iban(value, expected):
    assert iban.parse_iban(value) == expected
    assert iban.parse_iban(iban=value) == expected


@pytest.mark.parametrize(
    "value, message",
    [
        ("", "invalid country code in iban"),
        ("JE81NWBK60161331926819", "invalid country code in iban"),
        ("DE89 3704 0044 0532 0130 00", "invalid iban"),
        ("DE89370400440532013000\n", "invalid iban"),
        ("IT6000542811101000000123456", "invalid iban"),
    ],
)
def test_parse_iban_refusals(value, message):
    with pytest.raises(ValueError) as e:
        iban.parse_iban(value)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "bic, country, expected",
    [
        ("", None, False),
        ("bankdeff", None, True),
        ("BANKDEFF500", None, True),
        ("BANKDEFFXXX", None, True),
        ("BANKDEFFXAB", None, False),
        ("BANKDEF", None, False),
        ("BANKDEFF5", None, False),
        ("BANK DEFF", None, False),
        ("BANKDEFF\n", None, False),
        ("BANKDE1F", None, False),
        ("BANKDE0F", None, False),
        ("BANKDEF0", None, False),
        ("BANKDEFO", None, False),
        ("BANKDE2F", None, True),
        ("BANKDEF1", None, True),
        ("BANKDEFF", "de", True),
        ("BANKDEFF", "AT", False),
        ("BANKDEFF", "", True),
    ],
)
def test_check_bic(bic, country, expected):
    assert iban.check_bic(bic, country) is expected


def test_refusals_without_the_library():
    assert iban.check_bic("", scl=True) is False
    calls = [
        lambda: iban.check_bic("XYZ", scl=True),
        lambda: iban.check_bic("BANKDEFF", scl="SDD"),
        lambda: iban.create_iban("37040044", "532013000"),
        lambda: iban.get_bic("AT611904300234573201"),
        lambda: iban.get_bankname(""),
        lambda: iban.get_bankname("DE89370400440532013000"),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == NOT_LOADED


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: iban.check_iban(None), "'iban' must be of type str, got type NoneType: None"),
        (lambda: iban.check_iban("DE", 5), "'bic' must be either None or of type str, got type int: 5"),
        (lambda: iban.check_iban("DE", sepa=1), "'sepa' must be of type bool, got type int: 1"),
        (lambda: iban.parse_iban(iban=22), "'iban' must be of type str, got type int: 22"),
    ],
)
def test_argument_types(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_scl_literals():
    with pytest.raises(TypeError) as e:
        iban.check_bic("BANKDEFF", scl="sct")
    message = str(e.value)
    assert message.startswith("'scl' must be either a value of (")
    assert message.endswith(") or of type bool, got type str: 'sct'")
    for scheme in ("SCT", "SDD", "COR1", "B2B"):
        assert scheme in message


# The library paths, each in a fresh interpreter with a fake "kontocheck".
FAKE_KONTOCHECK = '''
import json, logging, sys, types

records = []


class Recorder(logging.Handler):
    def emit(self, record):
        if record.name == "zelvora.iban" and record.levelno >= logging.INFO:
            records.append([record.levelname, record.getMessage()])


logging.getLogger("zelvora").addHandler(Recorder())
logging.getLogger("zelvora").setLevel(logging.DEBUG)

kc = types.ModuleType("kontocheck")
calls = []


class KontoCheckError(Exception):
    pass


def recorded(name, result):
    def call(*args):
        calls.append([name] + list(args))
        return result(*args)
    return call


def get_bic(iban):
    if iban == "DE89370400440532013000":
        return "COBADEFFXXX"
    if iban == "DE12500105170648489890":
        raise LookupError("LUT block missing")
    raise KontoCheckError("no BIC for bank code")


def check_iban(iban):
    if iban.startswith("NL"):
        raise OSError("LUT file unreadable")
    return not iban.startswith("AT")


def scl_get_routing(bic):
    if bic == "BROKENXX":
        raise KeyError(bic)
    if bic not in DIRECTORY:
        raise ValueError("BIC not found in SCL directory")
    return DIRECTORY[bic]


DIRECTORY = {
    "BANKDEFF": {"sct": 1, "sdd": True, "cor1": 0, "b2b": False},
    "BANKDE0F": {"sct": True},
    "XYZ": {},
}
kc.KontoCheckError = KontoCheckError
kc.get_version = recorded("get_version", lambda: "6.13 (fake)")
kc.lut_load = recorded("lut_load", lambda *a: LUT_LOAD(*a))
kc.lut_is_valid = recorded("lut_is_valid", lambda: LUT_VALID)
kc.check_iban = recorded("check_iban", check_iban)
kc.get_bic = recorded("get_bic", get_bic)
kc.create_iban = recorded("create_iban", lambda b, a, bic: ("DE89" + b + a.zfill(10), "COBADEFFXXX"))
kc.scl_get_routing = recorded("scl_get_routing", scl_get_routing)
kc.scl_get_bankname = recorded("scl_get_bankname", lambda bic: "Bank of " + bic)
kc.get_name = recorded("get_name", lambda code: "Bank " + code)
sys.modules["kontocheck"] = kc
'''


def run_with_fake(script, lut_valid=True, lut_load="lambda *a: 1"):
    prelude = FAKE_KONTOCHECK + "\nLUT_VALID = %r\nLUT_LOAD = %s\n" % (lut_valid, lut_load)
    result = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=os.environ,
    )
    return result


def run_json(script, **options):
    result = run_with_fake(script, **options)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_library_valid_table():
    out = run_json(
        """
        from zelvora import iban
        print(json.dumps({"version": iban.kontocheck_version, "records": records,
                          "calls": calls, "all": iban.__all__}))
        """
    )
    assert out["version"] == "6.13 (fake)"
    assert out["records"] == [["INFO", "6.13 (fake)"]]
    assert out["calls"] == [["get_version"], ["lut_load", 2], ["lut_is_valid"]]
    assert "kontocheck_version" not in out["all"]


def test_library_expired_table():
    out = run_json(
        """
        from zelvora import iban
        print(json.dumps({"records": records, "ok": iban.check_iban("DE89370400440532013000")}))
        """,
        lut_valid=False,
    )
    assert out["records"] == [
        ["INFO", "6.13 (fake)"],
        ["WARNING", "LUT file expired. The kontocheck package should be updated."],
    ]
    assert out["ok"] is True


def test_library_failure_at_load_stops_the_import():
    result = run_with_fake(
        """
        try:
            from zelvora import iban
        except OSError as e:
            print("failed:", e)
        """,
        lut_load="lambda *a: (_ for _ in ()).throw(OSError('no LUT file'))",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "failed: no LUT file"


def test_without_library_logs_not_available():
    script = """
        import logging, sys
        records = []
        class Recorder(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger("zelvora").addHandler(Recorder())
        logging.getLogger("zelvora").setLevel(logging.DEBUG)
        sys.modules["kontocheck"] = None
        from zelvora import iban
        assert iban.kontocheck_version is None
        print([r for r in records if r[0] == "zelvora.iban"])
        """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
    assert eval(result.stdout) == [
        ("zelvora.iban", "DEBUG", "load module zelvora.iban"),
        ("zelvora.iban", "INFO", "kontocheck not available"),
    ]


def test_library_check_iban_and_bics():
    out = run_json(
        """
        from zelvora import iban
        del calls[:]
        results = {
            "de": iban.check_iban("de89370400440532013000"),
            "de_bic8": iban.check_iban("DE89370400440532013000", "cobadeff", sepa=True),
            "de_bic11": iban.check_iban("DE89370400440532013000", "COBADEFFXXX"),
            "de_other_bic": iban.check_iban("DE89370400440532013000", "INGDDEFFXXX"),
            "de_unknown": iban.check_iban("DE02120300000000202051", "BYLADEM1001"),
            "de_bad_digits": iban.check_iban("DE00370400440532013000"),
            "at": iban.check_iban("AT611904300234573201"),
            "at_bad_form": iban.check_iban("AT61190430023457320"),
        }
        # Every other error of the library reaches the caller.
        for key, call in [("bic_error", lambda: iban.check_iban("DE12500105170648489890", "INGDDEFF")),
                          ("check_error", lambda: iban.check_iban("NL91ABNA0417164300"))]:
            try:
                call()
            except Exception as e:
                results[key] = [type(e).__name__, str(e)]
        print(json.dumps({"results": results, "calls": calls}))
        """
    )
    assert out["results"] == {
        "bic_error": ["LookupError", "LUT block missing"],
        "check_error": ["OSError", "LUT file unreadable"],
        "de": True,
        "de_bic8": True,
        "de_bic11": True,
        "de_other_bic": False,
        "de_unknown": False,
        "de_bad_digits": True,
        "at": False,
        "at_bad_form": False,
    }
    assert out["calls"][:3] == [
        ["check_iban", "DE89370400440532013000"],
        ["get_bic", "DE89370400440532013000"],
        ["check_iban", "DE89370400440532013000"],
    ]


def test_library_routing_per_scheme():
    out = run_json(
        """
        from zelvora import iban
        cases = [("bankdeff", True), ("BANKDEFF", "SCT"), ("BANKDEFF", "SDD"),
                 ("BANKDEFF", "COR1"), ("BANKDEFF", "B2B"), ("BANKATWW", True),
                 ("BANKATWW", False), ("BANKDE0F", "SCT"), ("XYZ", True), ("", True)]
        results = [iban.check_bic(bic, scl=scl) for bic, scl in cases]
        try:
            iban.check_bic("brokenxx", scl=True)
            other = None
        except KeyError as e:
            other = str(e)
        print(json.dumps({"results": results, "other": other}))
        """
    )
    assert out["results"] == [True, True, True, False, False, False, True, False, False, False]
    assert out["other"] == "'BROKENXX'"


def test_library_lookups_and_its_error():
    out = run_json(
        """
        from zelvora import iban
        del calls[:]
        res = {
            "created": iban.create_iban(" 37040044", "532013000"),
            "created_bic": iban.create_iban("37040044", "532013000", bic=True),
            "bic": iban.get_bic("de89370400440532013000"),
            "name_bic": iban.get_bankname("cobadeff"),
            "name_iban": iban.get_bankname("DE00370400440532013000"),
        }
        for key, call in [("error", lambda: iban.get_bic("DE02120300000000202051")),
                          ("not_german", lambda: iban.get_bic("AT611904300234573201")),
                          ("name_not_german", lambda: iban.get_bankname("AT611904300234573201")),
                          ("name_blanks", lambda: iban.get_bankname("DE89 3704 0044 0532 0130 00"))]:
            try:
                call()
            except Exception as e:
                res[key] = [type(e).__name__, type(e).__module__, str(e)]
        print(json.dumps({"results": res, "calls": calls}))
        """
    )
    res = out["results"]
    assert res["created"] == "DE89 370400440532013000"
    assert res["created_bic"] == ["DE8937040044" + "0532013000", "COBADEFFXXX"]
    assert res["bic"] == "COBADEFFXXX"
    assert res["name_bic"] == "Bank of cobadeff"
    assert res["name_iban"] == "Bank 37040044"
    # The library's own error reaches the caller as it raised it.
    assert res["error"] == ["KontoCheckError", "__main__", "no BIC for bank code"]
    assert res["not_german"] == ["ValueError", "builtins", "german iban required"]
    assert res["name_not_german"] == ["ValueError", "builtins", "german iban required"]
    assert res["name_blanks"] == ["ValueError", "builtins", "invalid iban"]
    assert out["calls"][:5] == [
        ["create_iban", " 37040044", "532013000", True],
        ["create_iban", "37040044", "532013000", True],
        ["get_bic", "DE89370400440532013000"],
        ["scl_get_bankname", "cobadeff"],
        ["get_name", "37040044"],
    ]


def test_library_answers_reach_the_caller_unchanged():
    # A library may answer with 1 and 0, or with None for a bank it has no
    # name for: the caller gets exactly that, not a converted value.
    out = run_json(
        """
        from zelvora import iban
        kc.check_iban = lambda iban: {"DE": 1, "AT": 0}.get(iban[:2], "")
        kc.get_bic = lambda iban: None
        kc.get_name = lambda code: None
        kc.scl_get_bankname = lambda bic: 0
        kc.create_iban = lambda b, a, bic: ["DE89" + b + a, None]
        res = {
            "de": repr(iban.check_iban("DE89370400440532013000")),
            "at": repr(iban.check_iban("AT611904300234573201")),
            "ch": repr(iban.check_iban("CH9300762011623852957")),
            # Refused before the library is asked: the module's own verdict.
            "short": repr(iban.check_iban("DE8937040044053201300")),
            # None is no BIC of the IBAN's bank.
            "de_bic": repr(iban.check_iban("DE89370400440532013000", "COBADEFF")),
            "bic": repr(iban.get_bic("DE89370400440532013000")),
            "name_iban": repr(iban.get_bankname("DE89370400440532013000")),
            "name_bic": repr(iban.get_bankname("COBADEFF")),
            "created": repr(iban.create_iban("37040044", "0532013000")),
            "created_bic": repr(iban.create_iban("37040044", "0532013000", True)),
        }
        print(json.dumps(res))
        """
    )
    assert out == {
        "de": "1",
        "at": "0",
        "ch": "''",
        "short": "False",
        "de_bic": "False",
        "bic": "None",
        "name_iban": "None",
        "name_bic": "0",
        "created": "'DE89370400440532013000'",
        "created_bic": "('DE89370400440532013000', None)",
    }


def test_library_answers_stay_with_their_call_across_threads():
    # The answer was once one slot for the whole process: with another thread
    # switching in while the verdict's __bool__ ran, a call returned the
    # other thread's answer.
    out = run_json(
        """
        import threading, time
        from zelvora import iban

        class Verdict:
            def __init__(self, code):
                self.code = code
            def __bool__(self):
                time.sleep(0.0005)  # lets the other thread run
                return True

        kc.check_iban = Verdict
        codes = {"DE": "DE89370400440532013000", "AT": "AT611904300234573201"}
        wrong = []

        def worker(code):
            for _ in range(200):
                answer = iban.check_iban(code)
                if answer.code != code:
                    wrong.append(code)

        threads = [threading.Thread(target=worker, args=(c,)) for c in codes.values()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(json.dumps(len(wrong)))
        """
    )
    assert out == 0


@pytest.mark.parametrize(
    "answer, error",
    [
        ("None", "TypeError: cannot unpack non-iterable NoneType object"),
        ("('DE89', 'COBADEFFXXX', 'x')", "ValueError: too many values to unpack (expected 2)"),
        ("['DE89']", "ValueError: not enough values to unpack (expected 2, got 1)"),
    ],
)
def test_library_create_iban_must_give_a_pair(answer, error):
    out = run_json(
        """
        from zelvora import iban
        kc.create_iban = lambda b, a, bic: %s
        try:
            iban.create_iban("37040044", "532013000")
        except Exception as e:
            print(json.dumps("%%s: %%s" %% (type(e).__name__, e)))
        """
        % answer
    )
    assert out == error


def test_library_version_kept_as_reported():
    # The attribute holds what the library reported; the log shows it as the
    # host's logging renders it.
    out = run_json(
        """
        kc.get_version = lambda: 613
        from zelvora import iban
        print(json.dumps({"version": repr(iban.kontocheck_version), "records": records}))
        """
    )
    assert out == {"version": "613", "records": [["INFO", "613"]]}
