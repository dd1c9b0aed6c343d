"""Package start-up, module loading and the TLS host-name check."""

import json

import pytest


def test_package_attributes(run_python):
    out = run_python(
        """
        import json, zelvora
        host_given = {"__name__", "__loader__", "__spec__", "__package__"}
        print(json.dumps({
            "names": sorted(set(vars(zelvora)) - host_given),
            "file": zelvora.__file__,
            "version": zelvora.__version__,
            "version_info": list(zelvora.__version_info__),
            "is_tuple": type(zelvora.__version_info__) is tuple,
            "all": zelvora.__all__,
            "doc": zelvora.__doc__,
        }))
        """
    )
    got = json.loads(out)
    assert got["names"] == ["__all__", "__doc__", "__file__", "__path__", "__version__",
                            "__version_info__"]
    assert got["file"] == "<frozen zelvora>"
    assert got["version"] == "4.4.1"
    assert got["version_info"] == [4, 4, 1] and got["is_tuple"]
    assert got["all"] == []
    assert got["doc"] == "\nThe Python ZelVora package\n"


def test_star_import_brings_nothing(run_python):
    out = run_python(
        """
        before = set(globals())
        from zelvora import *
        print(sorted(set(globals()) - before - {"before"}))
        """
    )
    assert out.strip() == "[]"


def test_start_up_records_at_debug(run_python):
    out = run_python(
        """
        import logging, json
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.msg, list(record.args)))
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import zelvora
        print(json.dumps([r for r in records if r[0].startswith("zelvora")]))
        """
    )
    assert json.loads(out) == [
        ["zelvora", "INFO", "zelvora version %s", ["4.4.1"]],
        ["zelvora", "DEBUG", "load package %s", ["zelvora"]],
    ]


def test_default_logging_configuration(run_python):
    out = run_python(
        """
        import logging, sys
        import zelvora
        root = logging.getLogger()
        handlers = root.handlers
        ok = len(handlers) == 1 and handlers[0].stream is sys.stderr
        logging.basicConfig(level=logging.DEBUG)   # no effect any more
        print(ok, len(root.handlers), root.level == logging.WARNING)
        """
    )
    assert out.split() == ["True", "1", "True"]


def test_configured_handler_is_kept(run_python):
    out = run_python(
        """
        import logging, io
        handler = logging.StreamHandler(io.StringIO())
        logging.getLogger().addHandler(handler)
        import zelvora
        print(logging.getLogger().handlers == [handler])
        """
    )
    assert out.strip() == "True"


@pytest.mark.parametrize("failure", ["KeyboardInterrupt", "RuntimeError('handler broke')"])
def test_failing_log_call_from_a_destructor_is_reported_not_fatal(run_python, failure):
    # A record written while a destructor runs once ended in std::terminate
    # when the host's logging raised.
    out = run_python(
        f"""
        import logging, sys
        import _zelvora_testing as t

        class Failing(logging.Filter):
            def filter(self, record):
                raise {failure}

        logging.getLogger("zelvora").addFilter(Failing())
        seen = []
        sys.unraisablehook = lambda u: seen.append(u.exc_type.__name__)
        t.log_in_destructor()
        print(seen)
        """
    )
    assert out.strip() == repr([failure.split("(")[0]])


def test_module_loading(run_python):
    out = run_python(
        """
        import logging, json, sys
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import zelvora
        importer = next(f for f in sys.meta_path if type(f).__name__ == "Importer")
        first = sorted(importer.modules)
        import zelvora.swift
        registry = importer.modules
        print(json.dumps({
            "first": first,
            "after": sorted(registry),
            "same": registry["zelvora.swift"] is sys.modules["zelvora.swift"],
            "attr": zelvora.swift is sys.modules["zelvora.swift"],
            "file": zelvora.swift.__file__,
            "all": zelvora.swift.__all__,
            "hidden": [n for n in ("__init__", "__load__") if n in vars(zelvora.swift)],
            "records": [r for r in records if r[0] == "zelvora.swift"],
        }))
        """
    )
    got = json.loads(out)
    assert got["first"] == ["zelvora"]
    assert got["after"] == ["zelvora", "zelvora.swift"]
    assert got["same"] and got["attr"]
    assert got["file"] == "<frozen zelvora.swift>"
    assert got["all"] == ["parse_mt940", "SWIFTParserError"]
    assert got["hidden"] == []
    assert got["records"] == [["zelvora.swift", "DEBUG", "load module zelvora.swift"]]


def test_every_module_loads(run_python):
    out = run_python(
        """
        import importlib
        for name in ("iban", "sepa", "swift", "datev", "ebics"):
            m = importlib.import_module("zelvora." + name)
            print(m.__name__, m.__file__)
        """
    )
    assert out.split("\n")[:5] == [
        "zelvora.iban <frozen zelvora.iban>",
        "zelvora.sepa <frozen zelvora.sepa>",
        "zelvora.swift <frozen zelvora.swift>",
        "zelvora.datev <frozen zelvora.datev>",
        "zelvora.ebics <frozen zelvora.ebics>",
    ]


def test_failed_load_leaves_no_trace_and_retries(run_python):
    # zelvora.sepa imports zelvora.iban at start-up; blocking that import
    # makes the sepa load fail.
    out = run_python(
        """
        import sys, json
        import zelvora
        importer = next(f for f in sys.meta_path if type(f).__name__ == "Importer")
        sys.modules["zelvora.iban"] = None
        try:
            import zelvora.sepa
            failed = False
        except ImportError:
            failed = True
        trace = ["zelvora.sepa" in sys.modules, "zelvora.sepa" in importer.modules]
        del sys.modules["zelvora.iban"]
        import zelvora.sepa
        print(json.dumps({
            "failed": failed,
            "trace": trace,
            "loaded": sorted(importer.modules),
        }))
        """
    )
    got = json.loads(out)
    assert got["failed"]
    assert got["trace"] == [False, False]
    assert got["loaded"] == ["zelvora", "zelvora.iban", "zelvora.sepa"]


MODULES = ["zelvora.iban", "zelvora.sepa", "zelvora.swift", "zelvora.datev", "zelvora.ebics"]


@pytest.mark.parametrize("drop", ["importlib.reload(first)", "del sys.modules[name]"])
def test_module_loads_again(run_python, drop):
    out = run_python(
        f"""
        import importlib, json, sys
        import zelvora
        got = {{}}
        for name in {MODULES!r}:
            first = importlib.import_module(name)
            names = list(first.__all__)
            try:
                {drop}
            except KeyError:
                pass
            again = importlib.import_module(name)
            got[name] = [again.__all__ == names, all(hasattr(again, n) for n in names)]
        import zelvora.datev, zelvora.ebics as ebics
        zelvora.datev.DatevKNE(1, "A", 2)
        bank = ebics.EbicsBank(ebics.EbicsKeyRing({{}}), "HOST", "https://127.0.0.1:1/")
        got["client"] = ebics.EbicsClient(bank, None).version
        print(json.dumps(got))
        """
    )
    got = json.loads(out)
    assert got.pop("client") == "H004"
    assert got == dict.fromkeys(MODULES, [True, True])


def test_unknown_module_is_not_found(run_python):
    out = run_python(
        """
        import zelvora
        try:
            import zelvora.nothing
        except ModuleNotFoundError as e:
            print(e.name)
        """
    )
    assert out.strip() == "zelvora.nothing"


def test_host_tls_check_is_kept(run_python):
    out = run_python(
        """
        import ssl
        own = ssl.match_hostname
        import zelvora
        print(ssl.match_hostname is own, ssl.CertificateError.__module__)
        """
    )
    assert out.split() == ["True", "ssl"]


def test_tls_check_passes_on_the_error_of_a_values_truth(run_python):
    out = run_python(
        """
        import ssl
        del ssl.match_hostname
        del ssl.CertificateError
        import zelvora

        class Name(str):
            def __len__(self):
                raise KeyError("name")

        class Cert(dict):
            def __len__(self):
                raise KeyError("cert")

        for call in (lambda: ssl._dnsname_match(Name("a.b"), "a.b"),
                     lambda: ssl.match_hostname(Cert(subjectAltName=(("DNS", "a.b"),)), "a.b")):
            try:
                call()
            except KeyError as e:
                print(e)
        """
    )
    assert out.split() == ["'name'", "'cert'"]


def test_tls_check_installed_when_missing(run_python):
    out = run_python(
        """
        import ssl, json
        del ssl.match_hostname
        del ssl.CertificateError
        import zelvora
        results = {
            "module": ssl.CertificateError.__module__,
            "value_error": issubclass(ssl.CertificateError, ValueError),
            "doc": ssl.CertificateError.__doc__,
            "wildcard": ssl._dnsname_match("*.b.c", "a.b.c"),
            "too_deep": ssl._dnsname_match("*.b.c", "x.a.b.c"),
        }
        cert = {"subjectAltName": (("DNS", "a.b.c"), ("DNS", "d.b.c")),
                "subject": ((("commonName", "e.b.c"),),)}
        ssl.match_hostname(cert, "D.B.C")
        try:
            ssl.match_hostname(cert, "e.b.c")
        except ssl.CertificateError as e:
            results["mismatch"] = str(e)
        try:
            ssl.match_hostname({}, "e.b.c")
        except ValueError as e:
            results["empty"] = [type(e).__name__, str(e)]
        print(json.dumps(results))
        """
    )
    got = json.loads(out)
    assert got["module"] == "zelvora"
    assert got["value_error"]
    assert got["doc"] is None
    assert got["wildcard"] is True and got["too_deep"] is False
    assert got["mismatch"] == "hostname 'e.b.c' doesn't match either of 'a.b.c', 'd.b.c'"
    assert got["empty"] == ["ValueError", "empty or no certificate"]


# Names that are not text never match; a wrong argument is named.
INSTALLED_CHECK_CASES = [
    ('ssl.match_hostname({"subjectAltName": (("DNS", None),)}, "None")',
     ["CertificateError", "hostname 'None' doesn't match None"]),
    ('ssl.match_hostname({"subjectAltName": (("DNS", 5), ("DNS", "a.b.c"))}, "5")',
     ["CertificateError", "hostname '5' doesn't match either of 5, 'a.b.c'"]),
    ('ssl.match_hostname({"subject": ((("commonName", None),),)}, "None")',
     ["CertificateError", "hostname 'None' doesn't match None"]),
    ('ssl.match_hostname({"subjectAltName": ((5, "a.b.c"),)}, "a.b.c")',
     ["CertificateError", "no appropriate commonName or subjectAltName fields were found"]),
    ('ssl.match_hostname({"subjectAltName": (("DNS", "a.b.c"),)}, None)',
     ["TypeError", "'hostname' must be of type str, got type NoneType: None"]),
    ("ssl._dnsname_match(None, 'None')", False),
    ("ssl._dnsname_match(5, '5')", False),
    ("ssl._dnsname_match('a', 5)", ["TypeError", "'hostname' must be of type str, got type int: 5"]),
    ("ssl._dnsname_match('a', 'a', '1')",
     ["TypeError", "'max_wildcards' must be of type int, got type str: '1'"]),
    ("ssl._dnsname_match('**.b', 'a.b', 2**80)", True),
]
SURROGATE = "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"
INSTALLED_CHECK_CASES += [
    (call, ["UnicodeEncodeError", SURROGATE])
    for call in ['ssl.match_hostname({"subjectAltName": (("DNS", "a.b.c"),)}, chr(0xd800))',
                 'ssl.match_hostname({"subjectAltName": (("DNS", chr(0xd800)),)}, "a")',
                 "ssl._dnsname_match(chr(0xd800), 'a')"]
]


def test_installed_check_takes_text_only(run_python):
    out = run_python(
        f"""
        import ssl, json
        del ssl.match_hostname
        import zelvora
        results = []
        for call in {[call for call, _ in INSTALLED_CHECK_CASES]!r}:
            try:
                results.append(eval(call))
            except ssl.CertificateError as e:
                results.append(["CertificateError", e.args[0]])
            except Exception as e:
                results.append([type(e).__name__, str(e)])
        print(json.dumps(results))
        """
    )
    got = json.loads(out)
    assert dict(zip((call for call, _ in INSTALLED_CHECK_CASES), got)) == dict(
        INSTALLED_CHECK_CASES)


def test_host_certificate_error_is_kept_where_only_the_check_is_missing(run_python):
    # The shape of hosts from 3.12 on: CertificateError without match_hostname.
    out = run_python(
        """
        import ssl, json
        del ssl.match_hostname
        own = ssl.CertificateError
        import zelvora
        cert = {"subjectAltName": (("DNS", "a.b.c"),)}
        caught = []
        for check in (lambda: ssl.match_hostname(cert, "e.b.c"),
                      lambda: ssl._dnsname_match("**.b.c", "a.b.c")):
            try:
                check()
            except own as e:
                caught.append(e.args[0])
        print(json.dumps({
            "kept": ssl.CertificateError is own,
            "host_errors_caught": issubclass(ssl.SSLCertVerificationError, ssl.CertificateError),
            "caught": caught,
        }))
        """
    )
    assert json.loads(out) == {
        "kept": True,
        "host_errors_caught": True,
        "caught": ["hostname 'e.b.c' doesn't match 'a.b.c'",
                   "too many wildcards in certificate DNS name: '**.b.c'"],
    }


def test_publication(run_python):
    out = run_python(
        """
        import json
        import zelvora.swift as swift
        import _zelvora_testing as t

        def made_here(name, module="zelvora.swift"):
            def f():
                pass
            f.__name__ = name
            f.__module__ = module
            return f

        first = made_here("parse")
        second = made_here("parse")
        private = made_here("_helper")
        results = {
            "returns": t.publish(first) is first,
            "again": t.publish(second) is second,
            "private": t.publish(private) is private,
            "foreign": t.publish(made_here("other", "json")),
            "unloaded": t.publish(made_here("other", "zelvora.datev")),
            "all": swift.__all__,
            "attr": swift.parse is second and swift._helper is private,
            "no_other": hasattr(swift, "other"),
        }
        try:
            t.publish(type("X", (), {"__module__": "zelvora.swift", "__name__": property()})())
        except AttributeError:
            results["nameless"] = "AttributeError"
        print(json.dumps(results))
        """
    )
    got = json.loads(out)
    assert got["returns"] and got["again"] and got["private"]
    assert got["foreign"] is None and got["unloaded"] is None
    assert got["all"] == ["parse_mt940", "SWIFTParserError", "parse", "parse"]
    assert got["attr"] and not got["no_other"]
    assert got["nameless"] == "AttributeError"



# Errors whose message quotes input holding a NUL, by every path from the
# core or the binding to the host's error.
NUL_MESSAGES = [
    # a registered class, and a UTF-16 file without byte-order mark
    (lambda z: z.swift.parse_mt940(":2\x000:X"), "SWIFTParserError",
     'Unknown MT940 field "2\x000" at line 1'),
    (lambda z: z.swift.parse_mt940(":20:X".encode("utf-16-le")), "SWIFTParserError",
     'Unknown MT940 field "\x002\x000\x00" at line 1'),
    # a standard kind
    (lambda z: z.sepa.Amount(1, "E\x00R"), "ValueError", "invalid currency 'E\x00R'"),
    # errors the binding raises itself
    (lambda z: __import__("ebics_support").EbicsKey("A\x00B", None), "ValueError",
     'Unsupported key version "A\x00B"'),
    (lambda z: z.iban.check_iban("X", **{"a\x00b": 1}), "TypeError",
     "check_iban() got an unexpected keyword argument 'a\x00b'"),
]


@pytest.mark.parametrize("call, kind, message", NUL_MESSAGES)
def test_messages_keep_what_follows_a_nul(call, kind, message):
    import zelvora.iban
    import zelvora.sepa
    import zelvora.swift

    with pytest.raises(Exception) as info:
        call(zelvora)
    assert (type(info.value).__name__, info.value.args) == (kind, (message,))


def test_import_error_keeps_what_follows_a_nul(run_python):
    out = run_python(
        """
        import zelvora
        zelvora.cryptolib = "no\\x00such"
        try:
            import zelvora.ebics
        except ImportError as e:
            print(ascii(e.args))
        """
    )
    assert out == "(\"unknown cryptolib 'no\\x00such'\",)\n"
