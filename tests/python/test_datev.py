"""The zelvora.datev module: DatevKNE and its KNE deliveries."""

import datetime
import hashlib
import inspect
import json
import os
import subprocess
import zipfile

import pytest

import zelvora
from zelvora import datev
from zelvora.datev import DatevKNE

PRODUCT = ("PyZelVora " + zelvora.__version__)[:16].ljust(16).encode()
THIS_YEAR = datetime.date.today().year


def example():
    return DatevKNE(12345, "Muster", 99, "AB")


def posting(day, amount, **extra):
    record = dict(date=day, amount=amount, debitaccount=10000, creditaccount=8400)
    record.update(extra)
    return record


def example_delivery():
    kne = example()
    kne.add("Test", 1, **posting(datetime.date(2024, 1, 5), 1000.00))
    kne.add("Test", 1, **posting("2024-02-28", 234.50))
    kne.add(account=10000, name1="Müller & Söhne Handelsgesellschaft")
    return kne


def test_module_publishes_only_the_collector(run_python):
    assert datev.__all__ == ["DatevKNE"]
    for name in ("PRODUCT_NAME", "prepare_text", "_DataFile"):
        assert not hasattr(datev, name), name
    assert DatevKNE.__doc__ == "The DatevKNE class (Postversanddateien)"
    assert DatevKNE.__module__ == "zelvora.datev"
    assert str(inspect.signature(DatevKNE)) == (
        "(adviserid, advisername, clientid, dfv='', kne=4, mediumid=1, password='')"
    )
    assert str(inspect.signature(DatevKNE.add)) == "(self, inputinfo='', accountingno=None, **kwargs)"
    assert str(inspect.signature(DatevKNE.save)) == "(self, path)"
    assert DatevKNE.as_dict.__doc__.startswith(
        "Generates the DATEV files and returns them as a dictionary."
    )
    assert DatevKNE.save.__doc__.startswith("Generates and saves all DATEV files.")
    assert "Generalumkehr bei aufzuteilender Vorsteuer" in DatevKNE.add.__doc__
    out = run_python(
        """
        import logging, json
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import zelvora.datev
        print(json.dumps([r for r in records if r[0] == "zelvora.datev"]))
        """
    )
    assert json.loads(out) == [["zelvora.datev", "DEBUG", "load module zelvora.datev"]]


@pytest.mark.parametrize(
    "name, doc",
    [
        ("adviserid", "Datev adviser number (read-only)"),
        ("advisername", "Datev adviser name (read-only)"),
        ("clientid", "Datev client number (read-only)"),
        ("dfv", "Datev DFV label (read-only)"),
        ("kne", "Length of accounting numbers (read-only)"),
        ("mediumid", "Data medium id (read-only)"),
        ("password", "Datev password (read-only)"),
    ],
)
def test_settings_are_read_only_properties(name, doc):
    assert getattr(DatevKNE, name).__doc__ == doc
    with pytest.raises(AttributeError):
        setattr(example(), name, getattr(example(), name))


def test_settings():
    kne = DatevKNE(" 0012345 ", "Muster   ", "+99", "  AB ", 5, "007", "  ")
    assert (kne.adviserid, kne.advisername, kne.clientid, kne.dfv, kne.kne, kne.mediumid,
            kne.password) == ("12345", "Muster   ", "99", "AB", 5, "7", "")
    kne = DatevKNE(b"1234567", b"Muster", 12345, mediumid=999, password="abcd")
    assert (kne.adviserid, kne.clientid, kne.mediumid, kne.password) == (
        "1234567", "12345", "999", "abcd")
    assert example().mediumid == "1"
    assert DatevKNE(-5, "", 1).adviserid == "-5"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(adviserid=12345678), ValueError, "max length of adviserid exceeded"),
        (dict(adviserid="-1234567"), ValueError, "max length of adviserid exceeded"),
        (dict(advisername=" 12345678 "), ValueError, "max length of advisername exceeded"),
        (dict(clientid=123456), ValueError, "max length of clientid exceeded"),
        (dict(dfv="ABC"), ValueError, "max length of dfv exceeded"),
        (dict(mediumid=1000), ValueError, "max length of mediumid exceeded"),
        (dict(password="abcde"), ValueError, "max length of password exceeded"),
        (dict(adviserid=2**80), ValueError, "max length of adviserid exceeded"),
        (dict(adviserid="12a"), ValueError, "invalid literal for int() with base 10: '12a'"),
        (dict(kne=3), TypeError, "'kne' must be a value of (4, 5, 6, 7, 8), got type int: 3"),
        (dict(kne=9), TypeError, None),
        (dict(adviserid=1.0), TypeError, None),
        (dict(advisername=None), TypeError, None),
    ],
)
def test_refused_settings(kwargs, error, message):
    arguments = dict(adviserid=1, advisername="", clientid=1)
    arguments.update(kwargs)
    with pytest.raises(error) as raised:
        DatevKNE(**arguments)
    if message:
        assert str(raised.value) == message


def test_worked_example_delivery():
    files = example_delivery().as_dict()
    assert sorted(files) == ["ED00001", "ED00002", "EV01"]
    ed1, ed2, ev01 = files["ED00001"], files["ED00002"], files["EV01"]
    header = (b"\x1d\x181001" b"11" b"AB" b"0012345" b"00099" b"0001" b"24" b"050124" b"280224"
              b"001" b"    " + PRODUCT + b"Test" + b" " * 12 + b"y" + b"\xb51,4,4,----\x1cy")
    assert ed1 == (
        header.ljust(256, b"\0")
        + (b"+100000a8400d0501e10000\xb3EUR\x1cy+23450a8400d2802e10000\xb3EUR\x1cy").ljust(256, b"\0")
        + b"x123450yz".ljust(256, b"\0")
    )
    year = b"%02d" % (THIS_YEAR % 100)
    assert ed2[:78] == (b"\x1d\x181001" b"13" b"AB" b"0012345" b"00099" b"0189" + year
                        + b"    " + PRODUCT + b" " * 16 + b"y" + b"\xb61,4,4,----\x1cy")
    assert ed2[256:].rstrip(b"\0").startswith(b"t101\x1e2\x1cyt102\x1e10000\x1cy")
    assert ed2[512:] == b"z".ljust(256, b"\0")
    tail = b"001    00003001 11,4,4,----" + b" " * 57
    assert ev01 == (
        b"001   0012345Muster    00002" b"00002" + b" " * 95
        + b"V00001" b"11" b"AB" b"0012345" b"00099" b"0001" b"24" b"0000" b"050124" b"280224" + tail
        + b"V00002" b"13" b"AB" b"0012345" b"00099" b"0189" + year + b" " * 16 + tail
    )


def test_as_dict_leaves_the_collector_as_it_was():
    kne = example_delivery()
    first = kne.as_dict()
    assert kne.as_dict() == first
    kne.add("Test", 1, **posting("2024-03-01", 1.0))
    second = kne.as_dict()
    assert second["ED00002"] == first["ED00002"]
    assert second["ED00001"][256:512].rstrip(b"\0").endswith(b"+100a8400d0103e10000\xb3EUR\x1cy")
    assert DatevKNE(1, "", 1).as_dict() == {}


def test_records_find_their_data_files():
    kne = example()
    kne.add(**posting("2024-03-15T10:30:00", 1.0))
    kne.add("", 0, **posting(datetime.datetime(2024, 4, 1, 12, 30), 2))
    kne.add(**posting(datetime.date(2023, 4, 1), 3.0))
    kne.add("ABCDEFGHIJKLMNOPQ", **posting("2024-04-01", 4.0))
    kne.add("ABCDEFGHIJKLMNOPR", **posting("2024-04-01", 5.0))
    kne.add(accountingno=7, **posting("2024-04-01", 6.0))
    files = kne.as_dict()
    assert len(files) == 6
    assert files["ED00001"][512:520] == b"x300yz\0\0"
    volume = files["EV01"]
    records = [volume[i:i + 128] for i in range(128, len(volume), 128)]
    assert [r[22:28] for r in records] == [b"000124", b"000123", b"000124", b"000124", b"000724"]
    assert records[0][32:44] == b"150324010424"


@pytest.mark.parametrize(
    "args, record, error, message",
    [
        ((), dict(name1="x"), ValueError, "unrecognized data record"),
        ((), dict(amount=1.0), KeyError, "'date'"),
        ((), posting("15.03.2024", 1.0), ValueError, None),
        ((), posting("2024-02-30", 1.0), ValueError, None),
        ((), posting("2024-02", 1.0), TypeError, None),
        (("", 70), posting("2024-02-03", 1.0), ValueError, "invalid accountingno"),
        (("", 2**70), posting("2024-02-03", 1.0), ValueError, "invalid accountingno"),
        (("", 189), posting("2024-02-03", 1.0), TypeError, None),
        (("", 5), dict(account=1, name1="x"), TypeError,
         "unexpected keyword arguments: account, name1"),
        ((), dict(account=1), KeyError, "'name1'"),
        ((), dict(account=1, name1="x", color="red"), TypeError,
         "unexpected keyword arguments: color"),
        ((), posting("2024-02-03", "1.0"), TypeError,
         "'amount' must be of type float, got type str: '1.0'"),
        ((), dict(account=1, name1="x", title=8), TypeError, None),
        ((), dict(account="1", name1="x"), TypeError, None),
        (("", 1.0), posting("2024-02-03", 1.0), TypeError, None),
        ((b"info",), dict(name1="x"), ValueError, "unrecognized data record"),
        ((), posting("2024-02-03", float("inf")), ValueError, "amount must be a finite number"),
        ((), posting("2024-02-03", 1.0, discount=float("nan")), ValueError,
         "discount must be a finite number"),
        ((), posting("2024-02-03", 1.0, eutaxrate=float("-inf")), ValueError,
         "eutaxrate must be a finite number"),
        ((), posting("2024-02-03", 1.0, exchangerate=float("nan")), ValueError,
         "exchangerate must be a finite number"),
        ((), posting("2024-02-03", 1e240), ValueError, "invalid data set"),
        ((), posting("2024-02-03", 1.0, debitaccount=10**250), ValueError, "invalid data set"),
    ],
)
def test_refused_records(args, record, error, message):
    kne = example()
    kne.add(**posting("2024-06-15", 1.0))
    before = kne.as_dict()
    with pytest.raises(error) as raised:
        kne.add(*args, **record)
    if message:
        assert str(raised.value) == message
    # The refused record left no trace: not in the data, the dates nor the total.
    assert kne.as_dict() == before


def test_fields_reach_the_data_set():
    kne = example()
    kne.add(**posting("2024-01-01", -0.004, accountingkey=3, voucherfield1=815,
                      voucherfield2="ABCDEFGHIJKLMNOPQRST", costcenter1=120, costcenter2=None,
                      discount=-2.5, postingtext="  Miete   März ", vatid="DE123456789",
                      eutaxrate=19, currency="USD", exchangerate=1.0876))
    kne.add(**posting("2024-01-02", 7, currency=None, postingtext=""))
    kne.add(account=10**8 + 1, name1="Ä" * 30, title=True, street="", iban=None)
    files = kne.as_dict()
    assert files["ED00001"][256:512].rstrip(b"\0") == (
        b"-0l03a8400\xbd815\x1c\xbeABCDEFGHIJKL\x1cd0101e10000\xbb120\x1ch250\x1eMiete M\x84rz\x1c"
        b"\xbaDE123456789\x1cj1900\xb3USD\x1cn1087600y"
        b"+700a8400d0201e10000\x1e\x1cy"
    )
    assert files["ED00002"][256:512].rstrip(b"\0") == (
        b"t101\x1e2\x1cyt102\x1e100000001\x1cyt103\x1e" + b"\x8e" * 20 + b"\x1cyt108\x1e\x1cyt109\x1e1\x1cy"
    )


def reader(data):
    """Walks a rendered data file by its blocks and returns the data bytes of
    each (block rules are checked on the way)."""
    assert len(data) % 256 == 0 and len(data) >= 768
    blocks = [data[i:i + 256] for i in range(0, len(data), 256)]
    used = []
    for block in blocks:
        content = block.rstrip(b"\0")
        assert len(content) <= 250 and content.endswith((b"y", b"z"))
        assert b"\0" not in content
        used.append(content)
    assert used[-1].endswith(b"z")
    return used


def test_random_deliveries_keep_the_block_rules():
    import random

    rng = random.Random(4711)
    words = ["Müller", "yy", "Straße", "€", "  ", "Ω", "\t", "z", "\x00", "\udc80", "ÄÖÜ"]
    for _ in range(20):
        kne = example()
        for _ in range(rng.randrange(1, 600)):
            text = "".join(rng.choice(words) for _ in range(rng.randrange(12)))
            if rng.random() < 0.2:
                kne.add(account=rng.randrange(10**9), name1=text, city=text, email=text * 3)
            else:
                kne.add(rng.choice(["", "A"]), rng.choice([None, 1, 2]),
                        **posting(datetime.date(2024, rng.randrange(1, 13), rng.randrange(1, 29)),
                                  rng.randrange(-10**7, 10**7) / 100, postingtext=text,
                                  voucherfield1=text))
        files = kne.as_dict()
        volume = files.pop("EV01")
        assert len(volume) == 128 * (len(files) + 1)
        for number, name in enumerate(sorted(files), 1):
            record = volume[128 * number:128 * (number + 1)]
            assert record[:6] == b"V%05d" % number
            assert int(record[51:56]) * 256 == len(files[name])
            reader(files[name])


def unzip_test(path):
    return subprocess.run(["unzip", "-t", str(path)], capture_output=True, text=True)


def test_save_into_a_zip_archive(tmp_path):
    kne = example_delivery()
    path = tmp_path / "delivery.Zip"
    assert kne.save(str(path)) is None
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        assert sorted(archive.namelist()) == ["ED00001", "ED00002", "EV01"]
        assert {i.compress_type for i in archive.infolist()} == {zipfile.ZIP_DEFLATED}
        assert {n: archive.read(n) for n in archive.namelist()} == kne.as_dict()
    result = unzip_test(path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "No errors detected" in result.stdout
    with pytest.raises(OSError, match="^path already exists$"):
        kne.save(str(path))


def test_save_an_empty_zip_archive(tmp_path):
    path = tmp_path / "empty.zip"
    example().save(str(path).encode())
    with zipfile.ZipFile(path) as archive:
        assert archive.namelist() == []
        assert archive.testzip() is None
    result = unzip_test(path)
    # unzip's word for a sound archive without members
    assert result.returncode == 1 and "zipfile is empty" in result.stdout + result.stderr


# A save that the file size limit stops part way (the full disk), then the
# retry with the limit lifted, in a process of its own: ED00001 fits under the
# limit, ED00002 and the archive do not.
FULL_DISK = r"""
import datetime, hashlib, json, os, resource, signal
from zelvora.datev import DatevKNE

path = PATH
kne = DatevKNE(12345, "Muster", 99, "AB")
kne.add("small", 1, date=datetime.date(2024, 1, 5), amount=1.0, debitaccount=10000,
        creditaccount=8400)
for i in range(300):
    kne.add("large", 1, date=datetime.date(2024, 1, 1 + i % 28), amount=i * 7.31 + 0.01,
            debitaccount=10000 + i * 37 % 9000, creditaccount=8400,
            postingtext="Rechnung %d" % (i * 7919))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (1000, hard))
try:
    kne.save(path)
    error = None
except OSError as e:
    error = str(e)
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
left = sorted(os.listdir(os.path.dirname(path)))
inside = sorted(os.listdir(path)) if os.path.isdir(path) else None
kne.save(path)
files = {name: hashlib.sha256(data).hexdigest() for name, data in kne.as_dict().items()}
print(json.dumps(dict(error=error, left=left, inside=inside, files=files)))
"""


@pytest.mark.parametrize("name, existing, failing", [
    ("delivery.zip", False, "delivery.zip"),
    ("out", False, "out/ED00002"),
    ("out", True, "out/ED00002"),
])
def test_a_failed_save_leaves_the_target_as_it_was(run_python, tmp_path, name, existing, failing):
    path = tmp_path / name
    if existing:
        path.mkdir()
    out = json.loads(run_python(FULL_DISK.replace("PATH", repr(str(path)))))
    assert out["error"] == "[Errno 27] File too large: '%s'" % (tmp_path / failing)
    assert out["left"] == ([name] if existing else [])
    assert out["inside"] == ([] if existing else None)
    assert sorted(out["files"]) == ["ED00001", "ED00002", "EV01"]
    if path.is_dir():
        saved = {n: (path / n).read_bytes() for n in os.listdir(path)}
    else:
        with zipfile.ZipFile(path) as archive:
            assert archive.testzip() is None
            saved = {n: archive.read(n) for n in archive.namelist()}
        result = unzip_test(path)
        assert result.returncode == 0 and "No errors detected" in result.stdout, result.stdout
    assert {n: hashlib.sha256(data).hexdigest() for n, data in saved.items()} == out["files"]


def test_save_into_a_folder(tmp_path):
    kne = example_delivery()
    folder = tmp_path / "out"
    kne.save(str(folder))
    files = kne.as_dict()
    assert sorted(os.listdir(folder)) == sorted(files)
    for name, content in files.items():
        assert (folder / name).read_bytes() == content
    for existing in (folder, folder / "EV01"):
        with pytest.raises(OSError, match="^path already exists$"):
            kne.save(str(existing))
    empty = tmp_path / "empty"
    empty.mkdir()
    kne.save(str(empty))
    assert sorted(os.listdir(empty)) == sorted(files)
    nothing = tmp_path / "nothing"
    example().save(str(nothing))
    example().save(str(nothing))  # an empty folder stays usable
    assert os.listdir(nothing) == []
    missing = tmp_path / "missing" / "out"
    with pytest.raises(OSError) as raised:
        kne.save(str(missing))
    assert str(raised.value) == "[Errno 2] No such file or directory: '%s'" % missing
    with pytest.raises(TypeError):
        kne.save(tmp_path / "path-object")
