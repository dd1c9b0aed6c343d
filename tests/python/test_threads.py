"""The objects whose calls run without the GIL, used from several threads at
once for a few seconds: a client's orders against the test bank with its key
ring and keys, key generation, the mandate store and the scanner. Each test
passes when nothing crashes (run it under scripts/sanitize) and every call
returns or raises an error of its own kind."""

import os
import sys
import threading
import time

import pytest

import ebics_support
from ebics_support import PASSPHRASE, ebics, initialise, ring

from zelvora.sepa import Account, MandateManager

SECONDS = 2


def run_together(workers, main=None, seconds=SECONDS):
    """Runs each worker in a loop on a thread of its own, and main in a loop
    on this one, until the time is up or one raises; returns the errors."""
    done = threading.Event()
    errors = []

    def loop(work):
        try:
            while not done.is_set():
                work()
        except BaseException as error:  # noqa: B902 -- reported to the test
            errors.append(error)
            done.set()

    threads = [threading.Thread(target=loop, args=(work,)) for work in workers]
    # The GIL changes hands often: a busy main loop does not starve the
    # others, and their calls interleave more.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + seconds
    try:
        while main and time.monotonic() < deadline and not done.is_set():
            main()
        while not main and time.monotonic() < deadline and not done.is_set():
            time.sleep(0.05)
    finally:
        done.set()
        for thread in threads:
            thread.join()
        sys.setswitchinterval(interval)
    return errors


def tolerating(call, *kinds):
    """call, where a refusal of one of the kinds is a possible outcome."""

    def work():
        try:
            call()
        except kinds:
            pass

    return work


def new_client(bank, keys):
    user = ebics.EbicsUser(keys, "PARTNER1", "USER0001")
    if not user._keys:
        user.create_keys("A006", 1536)
    client = ebics.EbicsClient(ebics.EbicsBank(keys, bank.host_id, bank.url), user)
    client.check_ssl_certificates = False
    return client


@pytest.fixture(params=["mapping", "file"])
def keys(request, tmp_path):
    if request.param == "mapping":
        return ring()
    r = ebics.EbicsKeyRing(str(tmp_path / "keys.json"), PASSPHRASE)
    r.set_pbkdf_iterations(1000)
    return r


EBICS_REFUSALS = (ebics.EbicsTechnicalError, ebics.EbicsFunctionalError)


def test_certificates_replaced_while_key_orders_run(ebics_bank):
    """INI, HIA and H3K read the chains of the keys in use while the
    application gives the signature key a long chain, then none."""
    client = new_client(ebics_bank, ring())
    client.user.create_certificates(CN="Subscriber")
    key = client.user._keys["A"]
    other = client.user._keys["X"].cert_chain[0]
    long_chain = [key.cert_chain[0]] + [other] * 40

    def replace():
        key.set_certificate(*long_chain)
        key.set_certificate()

    def h3k():
        try:
            client.H3K()
        except RuntimeError as error:
            assert str(error) == "no certificate available for key 'A006'"

    # Once the bank has the keys it refuses the orders, after they have read
    # the chains.
    orders = [tolerating(order, *EBICS_REFUSALS) for order in (client.INI, client.HIA, h3k)]
    assert run_together(orders, replace) == []


def test_ring_written_by_orders_and_the_application(ebics_bank, keys):
    """Key changes and HPB write the ring on their threads while the
    application writes, reads and saves it on its own."""
    client = initialise(new_client(ebics_bank, keys), ebics_bank)
    spare = ebics.EbicsUser(ring(), "P", "U")
    spare.create_keys("A006", 1536)
    other = spare._keys
    # A ring of some size: every operation takes a while to read and write it.
    for n in range(40):
        keys["@BANK%d" % n] = client.bank._keys
    rounds = iter(range(10**6))

    def hpb():
        client.HPB()
        client.bank.activate_keys(fail_silently=True)

    def application():
        keys["#OTHER"] = other
        assert "#OTHER" in keys
        del keys["#OTHER"]
        if next(rounds) % 20 == 0:
            assert sorted(keys["#USER"]) == ["A", "E", "X"]
            keys.change_passphrase(PASSPHRASE)
            if keys.keyfile:
                keys.save()

    assert run_together([lambda: client.PUB(1536)] + [hpb] * 3, application) == []
    assert "#OTHER" not in keys
    # The last key change is the one in use and in the ring.
    assert keys["#USER"]["A"].mod == client.user._keys["A"].mod


def test_one_client_shared_by_threads(ebics_bank):
    """Downloads and their receipts on one client from eight threads while
    another reads the pending ids. Which thread confirms which download is
    the callers' business."""
    client = initialise(new_client(ebics_bank, ring()), ebics_bank)
    client.suppress_no_data_error = True

    def download(data):
        if data:
            ebics_bank.put_download("STA", os.urandom(64))
        client.STA()
        client.confirm_download()

    def read():
        for _ in range(1000):
            pending, last = client._trans_ids, client.last_trans_id
        assert all(isinstance(tid, str) for tid in pending)
        assert isinstance(last, (str, type(None)))

    workers = [tolerating(lambda data=n % 2: download(data), *EBICS_REFUSALS) for n in range(8)]
    assert run_together(workers, read, seconds=4) == []
    tolerating(client.confirm_download, *EBICS_REFUSALS)()
    assert client._trans_ids == []


def test_keys_generated_on_one_ring():
    """Users on one ring make their keys at once, and keys are made on their
    own, while the ring is read."""
    shared = ring()

    def create():
        user = ebics.EbicsUser(shared, "PARTNER1", "USER0001")
        try:
            user.create_keys("A005", 1536)
        except RuntimeError as error:
            assert str(error) == "keys already present"
        del shared["#USER"]

    def read():
        found = shared["#USER"]
        assert found is None or len(found) == 3

    def new_key():
        assert ebics_support.EbicsKey.new("E002", 1536).has_private()

    assert run_together([create] * 4 + [new_key] * 2, read) == []


def test_mandate_store_and_scanner_shared_by_threads(tmp_path):
    """One store: PDFs exported and records updated on some threads, blank
    scans signed on others, while mandates are added and read."""
    image = pytest.importorskip("PIL.Image")
    creditor = Account("DE89370400440532013000", "Muster GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    creditor.set_creditor_id("DE98ZZZ09999999999")
    store = MandateManager(str(tmp_path / "store"), creditor)
    debtor = Account("DE02120300000000202051", "Erika Mustermann", "DE", "Koeln", "50667", "Domplatz 2")
    mref = store.add_mandate(debtor)
    scan = tmp_path / "scan.png"
    image.new("L", (500, 400), 255).save(scan)
    counter = iter(range(10**6))

    def export():
        assert store.get_pdf(mref, str(tmp_path / ("copy%d.pdf" % next(counter)))).startswith(b"%PDF")

    def update():
        # Updates of one mandate wait for its lock, and may give up waiting.
        try:
            store.update_mandate(mref, executed="2027-01-02", closed=False)
        except RuntimeError as error:
            assert str(error) == "could not acquire lock"

    def sign_scan():
        with pytest.raises(ValueError, match="missing mref, could not find barcode"):
            store.sign_mandate(str(scan))

    def application():
        store.get_mandate(store.add_mandate(debtor))
        assert store.get_account(mref).name == "Erika Mustermann"

    workers = [export, update, sign_scan, sign_scan]
    assert run_together(workers, application) == []
    assert store.get_mandate(mref).closed is False
