"""The mandate store end to end: forms checked with qpdf, pdftotext and
zbarimg, scans rendered by pdftoppm, several processes on one store."""

import base64
import ctypes
import datetime
import errno
import json
import multiprocessing
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import time

import pytest

from zelvora.sepa import Account, Mandate, MandateManager, MANDATE_TEMPLATES

CID = "DE98ZZZ09999999999"


def creditor(cid=CID):
    account = Account("DE89370400440532013000", "Muster GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    account.set_creditor_id(cid)
    return account


def debtor(iban="DE02120300000000202051", country="DE"):
    return Account(iban, "Erika Mustermann", country, "Koeln", "50667", "Domplatz 2")


@pytest.fixture
def store(tmp_path):
    return MandateManager(str(tmp_path / "store"), creditor())


def tool(*command, **kwargs):
    if not shutil.which(command[0]):
        pytest.skip(command[0] + " not installed")
    return subprocess.run(command, capture_output=True, check=True, **kwargs).stdout


def stored_pdf(store, mref):
    for root, _, files in os.walk(store.path):
        if mref.upper() + ".pdf" in files:
            return os.path.join(root, mref.upper() + ".pdf")
    raise AssertionError("no PDF for " + mref)


def render(pdf, tmp_path, name="page"):
    """The first page at 300 dpi as a grey PNG, as a scanner would deliver it."""
    tool("pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", pdf, str(tmp_path / name))
    return str(tmp_path / (name + ".png"))


HEADINGS = {
    "de": "SEPA-Lastschriftmandat",
    "en": "SEPA Direct Debit Mandate",
    "fr": "Mandat de prélèvement SEPA",
    "nl": "SEPA Incasso Machtiging",
    "it": "Mandato",
    "es": "Orden de domiciliación",
}


@pytest.mark.parametrize("lang", sorted(HEADINGS))
def test_forms_in_each_language(store, tmp_path, lang):
    mref = store.add_mandate(debtor(), lang=lang, signature="Erika Mustermann")
    pdf = stored_pdf(store, mref)
    assert b"No syntax or stream encoding errors" in tool("qpdf", "--check", pdf)
    text = tool("pdftotext", pdf, "-").decode()
    assert HEADINGS[lang] in text
    for value in (mref, CID, "DE02120300000000202051", "Erika Mustermann", "Muster GmbH"):
        assert value in text
    info = tool("pdfinfo", pdf).decode()
    assert "Subject:         " + mref in info and "Author:          Muster GmbH" in info
    # An independent reader finds the reference on the printed page.
    page = render(pdf, tmp_path)
    assert tool("zbarimg", "--quiet", "--raw", "-Sdisable", "-Scode39.enable", page).decode().strip().startswith(mref)


def test_language_from_iban_and_added_templates(store):
    mref = store.add_mandate(debtor(("AT611904300234573201", "BKAUATWW"), "AT"))
    assert "SEPA-Lastschriftmandat" in tool("pdftotext", stored_pdf(store, mref), "-").decode()
    MANDATE_TEMPLATES["CORE"]["pl"] = "Upoważnienie\n=====\n{MANDATE_REF} {DEBTOR_NAME}"
    try:
        mref = store.add_mandate(debtor(), lang="PL")
        assert store.get_mandate(mref).mref == mref
    finally:
        del MANDATE_TEMPLATES["CORE"]["pl"]
    with pytest.raises(ValueError, match='language "pl" not available'):
        store.add_mandate(debtor(), lang="pl")
    # A country without a text of its own falls back to English, here removed.
    english = MANDATE_TEMPLATES["CORE"].pop("en")
    try:
        with pytest.raises(KeyError) as raised:
            store.add_mandate(debtor(("PL61109010140000071219812874", "WBKPPLPP"), "PL"))
        assert str(raised.value) == "'en'"
    finally:
        MANDATE_TEMPLATES["CORE"]["en"] = english


def test_signing_by_scan(store, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    upright, turned, noisy = (store.add_mandate(debtor()) for _ in range(3))
    pages = {mref: Image.open(render(stored_pdf(store, mref), tmp_path, mref)) for mref in (upright, turned, noisy)}

    def sign(page, name):
        page.save(tmp_path / name)
        return store.sign_mandate(str(tmp_path / name), signed="2026-12-01")

    assert sign(pages[upright], "upright.png") == upright
    # Upside down and without a reference: the bar code names the mandate.
    assert sign(pages[turned].rotate(180), "turned.png") == turned
    page = pages[noisy].convert("L")
    pixels = page.load()
    rnd = random.Random(7)
    for _ in range(page.width * page.height // 500):
        x, y = rnd.randrange(page.width), rnd.randrange(page.height)
        pixels[x, y] = 255 - pixels[x, y]
    assert sign(page, "noisy.png") == noisy

    signed = stored_pdf(store, turned)
    assert b"No syntax or stream encoding errors" in tool("qpdf", "--check", signed)
    info = tool("pdfinfo", signed).decode()
    assert "Subject:         " + turned in info and "Author:          Muster GmbH" in info
    assert "Page size:       595.28 x 841.89 pts (A4)" in info
    assert str(store.get_mandate(turned).signed) == "2026-12-01"
    # Stored upright: the stored page looks like the form, not like it turned.
    stored = Image.open(render(signed, tmp_path, "stored")).convert("L").resize((105, 148))
    form = pages[turned].convert("L").resize((105, 148))

    def distance(a, b):
        return sum(abs(p - q) for p, q in zip(a.getdata(), b.getdata()))

    assert distance(stored, form) < distance(stored, form.rotate(180))


def test_signing_from_pdfs(store, tmp_path):
    second = store.add_mandate(debtor())
    exported = tmp_path / "signed.pdf"
    store.get_pdf(second, str(exported))
    assert store.sign_mandate(str(exported), second.lower()) == second
    assert store.get_mandate(second).signed == datetime.date.today()

    with pytest.raises(ValueError, match="already signed"):
        store.sign_mandate(str(exported), second)
    with pytest.raises(ValueError, match="missing mref, could not find barcode"):
        store.sign_mandate(str(exported))
    tomorrow = datetime.date.today() + datetime.timedelta(days=1)
    with pytest.raises(ValueError, match="invalid date of signature"):
        store.sign_mandate(str(exported), second, tomorrow)
    with pytest.raises(ValueError, match="document '.*' does not exist"):
        store.sign_mandate(str(tmp_path / "missing.pdf"), second)
    (tmp_path / "junk.png").write_bytes(b"not an image")
    with pytest.raises(Exception, match="cannot identify image file"):
        store.sign_mandate(str(tmp_path / "junk.png"))


def test_lookup_export_update_archive(store, tmp_path):
    mref = store.add_mandate(debtor())
    assert store.get_account(mref.lower()).name == "Erika Mustermann"
    assert store.get_account(mref).mandate.mref == mref
    with pytest.raises(ValueError, match="mandate 'm000009' does not exist"):
        store.get_mandate("m000009")
    data = store.get_pdf(mref)
    assert b"%%SEPA" not in data and data.startswith(b"%PDF")
    with pytest.raises(ValueError):
        store.get_pdf(mref, stored_pdf(store, mref))
    assert store.get_mandate(mref).mref == mref

    store.update_mandate(mref, executed=datetime.datetime(2027, 1, 2, 3, 4, 5, 6), closed=True)
    mandate = store.get_mandate(mref)
    assert mandate.closed is True
    assert mandate.executed == datetime.datetime(2027, 1, 2, 3, 4, 5)
    store.update_mandate(mref, executed="", closed=False)
    assert store.get_mandate(mref).closed is False

    (tmp_path / "closed.zip").write_bytes(b"")
    with pytest.raises(ValueError, match="already exists"):
        store.archive_mandates(str(tmp_path / "closed.zip"))
    with pytest.raises(NotImplementedError):
        store.archive_mandates(str(tmp_path / "new.zip"))
    assert not (tmp_path / "new.zip").exists()


def test_references_that_leave_the_store(store, tmp_path):
    for mref in ("../../escape", "/etc/x", "A\\B", "A\x00B"):
        with pytest.raises(ValueError):
            store.add_mandate(debtor(), mref=mref)
        with pytest.raises(ValueError):
            store.get_pdf(mref, str(tmp_path / "out.pdf"))
    assert sorted(os.listdir(tmp_path)) == ["store"]
    assert store.add_mandate(debtor(), mref="A/2024/1") == "A/2024/1"
    assert store.get_mandate("A/2024/1").mref == "A/2024/1"


LINKED = {
    "get_mandate": lambda store, document: store.get_mandate("M000001"),
    "get_account": lambda store, document: store.get_account("M000001"),
    "get_pdf": lambda store, document: store.get_pdf("M000001"),
    "update_mandate": lambda store, document: store.update_mandate("M000001", closed=True),
    "sign_mandate": lambda store, document: store.sign_mandate(document, "M000001"),
    "add_mandate": lambda store, document: store.add_mandate(debtor(), mref="M000002"),
}


@pytest.mark.parametrize("operation", sorted(LINKED))
def test_mandate_files_linked_out_of_the_store(store, tmp_path, operation):
    # A mandate of this creditor moved out of the store, a link left in its place.
    first = store.add_mandate(debtor())
    document = str(tmp_path / "signed.pdf")
    store.get_pdf(first, document)
    pdf = stored_pdf(store, first)
    outside = tmp_path / "outside.pdf"
    shutil.move(pdf, outside)
    os.symlink(outside, pdf)
    new = pdf.replace(first, "M000002")
    os.symlink(outside, new)
    before = outside.read_bytes()
    with pytest.raises(ValueError) as raised:
        LINKED[operation](store, document)
    linked = new if operation == "add_mandate" else pdf
    assert str(raised.value) == "mandate path '%s' lies outside the store" % linked
    assert outside.read_bytes() == before


# What can stand where a new mandate's first directory level goes.
IN_THE_WAY = {
    "dangling link out": lambda store, level, tmp_path: os.symlink(tmp_path / "gone" / "x", level),
    "dangling link in": lambda store, level, tmp_path: os.symlink(os.path.join(store.path, "gone"), level),
    "file": lambda store, level, tmp_path: open(level, "wb").close(),
}


@pytest.mark.parametrize("entry", sorted(IN_THE_WAY))
def test_entries_in_the_way_of_a_mandates_directory(store, tmp_path, entry):
    level = os.path.join(store.path, "04")
    IN_THE_WAY[entry](store, level, tmp_path)
    for number in (1, 2):
        with pytest.raises((ValueError, OSError)) as raised:
            store.add_mandate(debtor())
        if entry == "dangling link out":
            pdf = os.path.join(level, "ea/cd/4c/cb/e9/M%06d.pdf" % number)
            assert str(raised.value) == "mandate path '%s' lies outside the store" % pdf
        else:
            assert raised.type is OSError
            assert str(raised.value) == "[Errno %d] %s: '%s'" % (errno.EEXIST, os.strerror(errno.EEXIST), level)
        # The number is used up all the same.
        assert open(os.path.join(store.path, ".sepa")).read() == CID + "\nM\n%06d\n" % number
    assert not (tmp_path / "gone").exists() and not os.path.exists(os.path.join(store.path, "gone"))


REFERENCE_LOOKUPS = {
    "get_mandate": lambda store, mref, document: store.get_mandate(mref),
    "get_account": lambda store, mref, document: store.get_account(mref),
    "get_pdf": lambda store, mref, document: store.get_pdf(mref),
    "update_mandate": lambda store, mref, document: store.update_mandate(mref, closed=True),
    "sign_mandate": lambda store, mref, document: store.sign_mandate(document, mref),
}


@pytest.mark.parametrize("operation", sorted(REFERENCE_LOOKUPS))
@pytest.mark.parametrize("mref", ["M\u00e4", "\u00df\u20ac1"])
def test_references_outside_ascii_fail_as_the_hosts_encoder(store, tmp_path, operation, mref):
    document = tmp_path / "signed.pdf"
    document.write_bytes(b"%PDF-1.4\n")
    with pytest.raises(UnicodeEncodeError) as host:
        mref.upper().encode("ascii")
    with pytest.raises(UnicodeEncodeError) as raised:
        REFERENCE_LOOKUPS[operation](store, mref, str(document))
    assert str(raised.value) == str(host.value)


@pytest.mark.parametrize("counter", ["+5", " 7", "\t0009", "-3", "x7", "0x1f"])
def test_counter_is_read_as_the_hosts_int_reads_it(store, counter):
    cfg = os.path.join(store.path, ".sepa")
    # Blanks inside the text stay: only its two ends are trimmed.
    open(cfg, "w").write(CID + "\nM\n" + counter + "\nend\n")
    try:
        number = int(counter) + 1
    except ValueError as error:
        with pytest.raises(ValueError) as raised:
            store.add_mandate(debtor())
        assert str(raised.value) == str(error)
        return
    mref = "M" + "%0*d" % (len(counter), number)
    assert store.add_mandate(debtor()) == mref and store.get_mandate(mref).mref == mref
    assert open(cfg).read() == CID + "\nM\n" + mref[1:] + "\nend\n"


def data_line(pdf):
    """The PDF's bytes, and where the Base64 text of its data line starts and ends."""
    data = open(pdf, "rb").read()
    start = data.rindex(b"%%SEPA ") + len(b"%%SEPA ")
    return data, start, data.index(b"\n", start)


def rewrite_record(pdf, change):
    """The PDF's data line with its JSON text changed, written without the library."""
    data, start, end = data_line(pdf)
    text = change(base64.b64decode(data[start:end]))
    open(pdf, "wb").write(data[:start] + base64.b64encode(text) + data[end:])


def stored_record(pdf):
    data, start, end = data_line(pdf)
    return json.loads(base64.b64decode(data[start:end]))


def test_update_keeps_the_record_as_the_hosts_json_reads_it(store):
    mref = store.add_mandate(debtor())
    pdf = stored_pdf(store, mref)
    big = {"recurrent": 2 ** 64 + 1, "b2b": -(2 ** 63) - 1, "extra": [10 ** 30, {"n": -(10 ** 40)}]}
    rewrite_record(pdf, lambda text: json.dumps(dict(json.loads(text), **big)).encode())
    store.update_mandate(mref, closed=True)
    record = stored_record(pdf)
    assert {key: record[key] for key in big} == big and record["closed"] is True
    assert (store.get_mandate(mref).recurrent, store.get_mandate(mref).b2b) == (2 ** 64 + 1, -(2 ** 63) - 1)
    # Anything after the record is refused as the host's reader refuses it, and nothing is written.
    rewrite_record(pdf, lambda text: text + b"\x00 junk")
    before = open(pdf, "rb").read()
    with pytest.raises(ValueError) as host:
        json.loads(json.dumps(record) + "\x00 junk")
    with pytest.raises(ValueError) as raised:
        store.update_mandate(mref, closed=False)
    assert str(raised.value) == str(host.value)
    assert open(pdf, "rb").read() == before


def _life_of(store, mref, tmp_path):
    assert store.add_mandate(debtor(), mref=mref) == mref
    assert store.get_mandate(mref).mref == mref
    store.update_mandate(mref, executed="2027-01-15")
    document = str(tmp_path / "signed.pdf")
    store.get_pdf(mref, document)
    assert store.sign_mandate(document, mref, "2026-12-01") == mref.upper()
    assert str(store.get_mandate(mref).signed) == "2026-12-01"


# The longest name beside a PDF is its lock: the reference, ".pdf" and ".lock".
@pytest.mark.parametrize("mref, fits", [
    ("M" * 246, True),
    ("M" * 247, False),
    ("M" * 248, False),
    ("AB/" * 250 + "C", True),  # short names, a long path
    ("AB/" * 400 + "C", False),  # beyond the longest path
    ("AB/" + "C" * 256 + "/D", False),  # a directory name too long
    ("M" * 2 ** 16, False),
], ids=["246", "247", "248", "long-path", "too-long-path", "long-directory", "64k"])
def test_references_too_long_for_the_store(store, tmp_path, mref, fits):
    if fits:
        try:
            _life_of(store, mref, tmp_path)
        finally:
            # Deeper than Python's own removal goes.
            subprocess.run(["rm", "-rf", store.path], check=True)
        return
    with pytest.raises(ValueError) as raised:
        store.add_mandate(debtor(), mref=mref)
    assert str(raised.value) == "mandate reference too long (%d characters)" % len(mref)
    assert [files + dirs for _, dirs, files in os.walk(store.path)] == [[".sepa"]]
    # Looked up, it names no mandate.
    for look_up in (store.get_mandate, store.get_account, store.get_pdf, store.update_mandate):
        with pytest.raises(ValueError) as raised:
            look_up(mref)
        assert str(raised.value) == "mandate '%s' does not exist" % mref
    document = tmp_path / "signed.pdf"
    document.write_bytes(b"%PDF-1.4\n")
    with pytest.raises(ValueError) as raised:
        store.sign_mandate(str(document), mref)
    assert str(raised.value) == "mandate '%s' does not exist" % mref.upper()


def test_damaged_and_foreign_files(store, tmp_path):
    mref = store.add_mandate(debtor())
    pdf = stored_pdf(store, mref)
    data = open(pdf, "rb").read()
    open(pdf, "wb").write(data[:200])
    with pytest.raises(RuntimeError, match="no valid pdf file"):
        store.get_mandate(mref)
    open(pdf, "wb").write(data.replace(b"%%SEPA", b"%%XXXX"))
    with pytest.raises(RuntimeError, match="PDF is not a SEPA mandate"):
        store.get_mandate(mref)
    with pytest.raises(ValueError, match="creditor id mismatch"):
        MandateManager(store.path, creditor("DE51ZZZ12345678901"))


def _create_many(path, count, queue):
    store = MandateManager(path, creditor())
    made = []
    while len(made) < count:
        try:
            made.append(store.add_mandate(debtor()))
        except RuntimeError as error:
            if str(error) != "could not acquire lock":
                raise
    queue.put(made)


def test_processes_share_one_store(store):
    queue = multiprocessing.get_context("fork").Queue()
    workers = [multiprocessing.get_context("fork").Process(target=_create_many, args=(store.path, 50, queue))
               for _ in range(8)]
    for worker in workers:
        worker.start()
    refs = [ref for _ in workers for ref in queue.get(timeout=120)]
    for worker in workers:
        worker.join(timeout=120)
        assert worker.exitcode == 0
    assert sorted(refs) == ["M%06d" % n for n in range(1, 401)]
    assert open(os.path.join(store.path, ".sepa")).read() == CID + "\nM\n000400\n"


def _fill_disk(path, limit):
    # Writes beyond the limit fail as on a full disk.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    store = MandateManager(path, creditor())
    try:
        store.add_mandate(debtor())
    except OSError as error:
        os._exit(0 if "File too large" in str(error) else 2)
    os._exit(1)


def test_full_disk_loses_nothing(store):
    first = store.add_mandate(debtor())
    before = open(stored_pdf(store, first), "rb").read()
    worker = multiprocessing.get_context("fork").Process(target=_fill_disk, args=(store.path, 1000))
    worker.start()
    worker.join(timeout=60)
    assert worker.exitcode == 0
    assert open(stored_pdf(store, first), "rb").read() == before
    # The number was taken; no partial or temporary file stays behind.
    assert open(os.path.join(store.path, ".sepa")).read() == CID + "\nM\n000002\n"
    leftovers = [f for _, _, files in os.walk(store.path) for f in files if f.startswith(".tmp")]
    assert leftovers == []
    assert store.add_mandate(debtor()) == "M000003"


def _crash_while_writing(path, limit):
    # A write beyond the limit stops the process in its signal handler, for
    # good: the temporary file stays half written until the parent kills it.
    libc = ctypes.CDLL(None)
    libc.signal.restype = ctypes.c_void_p
    libc.signal.argtypes = [ctypes.c_int, ctypes.c_void_p]
    libc.signal(signal.SIGXFSZ, ctypes.cast(libc.pause, ctypes.c_void_p))
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    MandateManager(path, creditor()).add_mandate(debtor())
    os._exit(1)


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".tmp-"))


NEXT_WRITE = {
    "add_mandate": lambda store: store.add_mandate(debtor()),
    "update_mandate": lambda store: store.update_mandate("M000001", closed=True),
}


@pytest.mark.parametrize("write", sorted(NEXT_WRITE))
def test_temporary_files_of_a_killed_writer(store, write):
    folder = os.path.dirname(stored_pdf(store, store.add_mandate(debtor())))
    worker = multiprocessing.get_context("fork").Process(target=_crash_while_writing, args=(store.path, 1000))
    worker.start()
    deadline = time.monotonic() + 60
    while not any(os.path.getsize(os.path.join(folder, name)) == 1000 for name in temporaries(folder)):
        assert worker.is_alive() and time.monotonic() < deadline
        time.sleep(0.01)
    os.kill(worker.pid, signal.SIGKILL)
    worker.join()
    [left] = temporaries(folder)
    host = socket.gethostname()
    assert left.startswith(".tmp-%s-%d-" % (host, worker.pid))

    # A live writer's file, another host's, and one in a directory not written stay.
    live = ".tmp-%s-%d-0-0" % (host, os.getpid())
    foreign = ".tmp-elsewhere.example-%d-0-0" % worker.pid
    for name in (live, foreign):
        open(os.path.join(folder, name), "wb").close()
    shutil.copy(os.path.join(folder, left), os.path.dirname(folder))
    NEXT_WRITE[write](store)
    assert temporaries(folder) == sorted([live, foreign])
    assert temporaries(os.path.dirname(folder)) == [left]
