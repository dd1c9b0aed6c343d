"""The EBICS client end to end against the test bank over HTTPS on
127.0.0.1: a subscriber initialised (INI, HIA, HPB, activation), SEPA
uploads, statement downloads in several segments with their receipts, the
faults the bank answers, and the debug log of requests and responses."""

import base64
import contextlib
import decimal
import http.server
import io
import json
import logging
import os
import re
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import time
import types
import zipfile

import pytest
from lxml import etree

from ebics_support import PASSPHRASE, ebics, initialise, openssl, openssl_key, ring

from zelvora import sepa

try:
    from ebics_bank import protocol as P
    from ebics_bank.bank import NEW, READY
except ImportError:  # the test bank is not part of this tree
    NEW = READY = P = None

    @pytest.fixture
    def ebics_bank():
        pytest.skip("the test bank is not available")

_USER_KEYS = {}
_STORES = {}
_ORDER_IDS = iter("A%03d" % i for i in range(100, 1000))


class H003Bank(ebics.EbicsBank):
    def _next_order_id(self, partnerid):
        return next(_ORDER_IDS)


def make_client(bank, version="H004", userid="USER0001"):
    # RSA generation is slow: the user's keys are shared, the bank's are not.
    cached = _USER_KEYS.setdefault(userid, {})
    store = {k: v for k, v in cached.items() if not k.startswith(("@", "~"))}
    keys = ring(store)
    user = ebics.EbicsUser(keys, "PARTNER1", userid)
    if not user._keys:
        user.create_keys("A006", 2048)
        cached.update(store)
    bank_class = H003Bank if version == "H003" else ebics.EbicsBank
    client = ebics.EbicsClient(bank_class(keys, bank.host_id, bank.url), user, version)
    # The bank's certificate comes from its own test CA.
    client.check_ssl_certificates = False
    _STORES[id(client)] = store
    return client


def initialised(bank, version="H004"):
    return initialise(make_client(bank, version), bank)


def credit_transfer():
    account = sepa.Account(("DE02120300000000202051", "BYLADEM1001"), "Zelvora GmbH")
    sct = sepa.SEPACreditTransfer(account)
    creditor = sepa.Account(("AT611904300234573201", "BKAUATWW"), "Creditor")
    sct.add_transaction(creditor, sepa.Amount("12.50"), "Invoice 1")
    return sct


def direct_debit(kind="CORE"):
    account = sepa.Account(("DE02120300000000202051", "BYLADEM1001"), "Zelvora GmbH")
    account.set_creditor_id("DE98ZZZ09999999999")
    sdd = sepa.SEPADirectDebit(account, kind)
    debtor = sepa.Account(("AT611904300234573201", "BKAUATWW"), "Debtor")
    debtor.set_mandate("M-1", "2026-01-01", True)
    sdd.add_transaction(debtor, sepa.Amount("3.00"), "Membership")
    return sdd


def camt_zip(count=1, size=1000):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i in range(count):
            z.writestr("camt053_%d.xml" % i, b"<Document>" + os.urandom(size).hex().encode() + b"</Document>")
    return out.getvalue()


@pytest.mark.parametrize("version", ["H003", "H004"])
def test_initialisation(ebics_bank, version):
    client = make_client(ebics_bank, version)
    assert client.HEV()["H004"] == "02.50"
    client.INI()
    client.HIA()
    assert ebics_bank.subscriber("USER0001").state != "new"
    ebics_bank.activate("USER0001")
    text = client.HPB()
    assert "\n" in text
    # Stored for activation, not yet used.
    assert not client.bank._keys
    client.bank.activate_keys()
    assert sorted(client.bank._keys) == ["E", "X"]


@pytest.mark.parametrize("version", ["H003", "H004"])
def test_uploads(ebics_bank, version):
    client = initialised(ebics_bank, version)
    sct = credit_transfer()
    order_id = client.CCT(sct)
    assert order_id == ebics_bank.uploaded("CCT")[0].order_id
    assert order_id and sct.message_id.encode() in ebics_bank.uploaded("CCT")[0].data
    # The same bytes again: a second rendering may carry the next second's
    # creation time and so be another file.
    with pytest.raises(ValueError, match="document already uploaded"):
        client.CCT(ebics_bank.uploaded("CCT")[0].data)
    with pytest.raises(ValueError, match="document is not of type SCT"):
        client.CCT(b"<Document/>")
    with pytest.raises(TypeError, match="document must be of type string, bytes or SEPACreditTransfer"):
        client.CCT(1)
    sdd = direct_debit()
    assert client.CDD(sdd) and sdd.message_id.encode() in ebics_bank.uploaded("CDD")[0].data
    with pytest.raises(ValueError, match="SEPADirectDebit instance must be of type 'CORE', got 'B2B'"):
        client.CDD(direct_debit("B2B"))
    with pytest.raises(ValueError, match="document is not of type SDD CORE"):
        client.CDD(sct.render())
    cor1 = sdd.render().replace(b"<Cd>CORE</Cd>", b"<Cd>COR1</Cd>").replace(b"MSG", b"MSH")
    assert client.CD1(cor1.decode()) and b"<Cd>COR1</Cd>" in ebics_bank.uploaded("CD1")[0].data
    with pytest.raises(ValueError, match="document is not of type SDD COR1"):
        client.CD1(sdd.render())
    # The list of recent uploads is the process's: each version sends its own file.
    data = b"<Document>file %s</Document>" % version.encode()
    ful_id = client.FUL("pain.001.001.03", data, "DE")
    assert ful_id and ebics_bank.uploaded("FUL")[0].data == data


def test_send(ebics_bank):
    client = initialised(ebics_bank)
    # A German account: CCT, else FUL with the format of type and scheme.
    assert credit_transfer().send(client)
    assert len(ebics_bank.uploaded("CCT")) == 1
    sdd = direct_debit("B2B")
    assert sdd.send(client, use_ful=True)
    [upload] = ebics_bank.uploaded("FUL")
    assert sdd.message_id.encode() in upload.data
    assert "sbb.pain.008.001.02" in str(upload.params)


def test_failed_upload_can_be_sent_again(ebics_bank):
    client = initialised(ebics_bank)
    data = b"<Document><PmtMtd>TRF</PmtMtd>retry</Document>"
    # The bank refuses the first attempt; the digest does not join the list.
    try:
        ebics_bank.subscriber("USER0001").state = NEW
        with pytest.raises(ebics.EbicsTechnicalError):
            client.CCT(data)
    finally:
        ebics_bank.subscriber("USER0001").state = READY
    assert client.CCT(data)


@pytest.mark.parametrize("version", ["H003", "H004"])
def test_downloads_in_segments(ebics_bank, version):
    client = initialised(ebics_bank, version)
    archive = camt_zip(3, 20000)
    ebics_bank.put_download("C53", archive, segments=3)
    result = client.C53("2024-03-01", "2024-03-31")
    assert sorted(result) == ["camt053_0.xml", "camt053_1.xml", "camt053_2.xml"]
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        assert result["camt053_1.xml"] == z.read("camt053_1.xml")
    assert client._trans_ids == [client.last_trans_id]
    client.confirm_download()
    assert client._trans_ids == []
    assert ebics_bank.downloads_left("C53") == []

    mt940 = b":20:STARTUMS\r\n:25:12030000/202051\r\n:28C:1/1\r\n:60F:C240301EUR100,00\r\n:62F:C240301EUR100,00\r\n-"
    ebics_bank.put_download("STA", mt940, segments=3)
    assert client.STA() == mt940
    with pytest.raises(ValueError, match="trans_id does not exist"):
        client.confirm_download("0" * 32)
    client.confirm_download(client.last_trans_id)


@pytest.mark.parametrize("order", ["HCA", "HCS", "PUB"])
def test_key_changes(ebics_bank, order):
    client = initialised(ebics_bank)
    before = dict(client.user._keys)
    changed = {"HCA": ["E", "X"], "HCS": ["A", "E", "X"], "PUB": ["A"]}[order]
    assert getattr(client, order)(1536)
    after = client.user._keys
    for letter in "AEX":
        assert (after[letter].mod["hex"] != before[letter].mod["hex"]) == (letter in changed)
    # The bank took the new keys: the next download is signed with them.
    ebics_bank.put_download("STA", b"after the change")
    assert client.STA() == b"after the change"
    backups = [name for name in ebics_bank_names(client) if name.startswith("#USER_BACKUP_")]
    assert len(backups) == 1 and "#USER~pending" not in ebics_bank_names(client)


def ebics_bank_names(client):
    return [name for name in _STORES[id(client)]]


def test_two_key_changes_keep_two_backups(ebics_bank):
    client = initialised(ebics_bank)
    client.HCA(1536)
    client.HCA(1536)
    backups = sorted(name for name in _STORES[id(client)] if name.startswith("#USER_BACKUP_"))
    assert len(backups) == 2


def test_key_change_backups_are_named_by_local_time(ebics_bank):
    client = initialised(ebics_bank)
    store = _STORES[id(client)]
    # A backup of an earlier release stays as it is.
    store["#USER-20240101120000"] = earlier = json.loads(json.dumps(store["#USER"]))
    before = time.strftime("%Y-%m-%d_%H:%M:%S")
    client.HCA(1536)
    client.HCA(1536)
    after = time.strftime("%Y-%m-%d_%H:%M:%S")
    backups = sorted(name for name in store if name.startswith("#USER_"))
    assert len(backups) == 2
    for name in backups:
        stamp = re.fullmatch(r"#USER_BACKUP_(\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d)(-2)?", name).group(1)
        assert before <= stamp <= after
    assert store["#USER-20240101120000"] == earlier


def test_refused_key_change_keeps_the_keys(ebics_bank):
    client = initialised(ebics_bank)
    before = client.user._keys["X"].mod["hex"]
    ebics_bank.subscriber("USER0001").state = NEW
    with pytest.raises(ebics.EbicsTechnicalError):
        client.HCA(1536)
    assert client.user._keys["X"].mod["hex"] == before
    assert not [name for name in _STORES[id(client)]
                if name.startswith("#USER_BACKUP_") or "pending" in name]


def test_h3k(ebics_bank):
    client = make_client(ebics_bank, "H003")
    with pytest.raises(NotImplementedError, match="H3K is not available before version H004"):
        client.H3K()
    client = make_client(ebics_bank)
    with pytest.raises(RuntimeError, match="no certificate available for key 'A006'"):
        client.H3K()
    client.user.create_certificates(CN="Zelvora GmbH")
    client.H3K()
    assert ebics_bank.subscriber("USER0001").state != NEW


def test_distributed_signatures(ebics_bank):
    client = initialised(ebics_bank)
    order_id = ebics_bank.add_pending_order("CCT", b"<Document>pending</Document>", "PARTNER1")
    listing = client.HVU(parsed=True)["HVUResponseOrderData"]
    details = listing["OrderDetails"]
    details = details if isinstance(details, dict) else details[0]
    assert details["OrderID"] == order_id and details["OrderType"] == "CCT"
    assert b"HVUResponseOrderData" in client.HVU()
    status = client.HVD(order_id, "CCT", parsed=True)["HVDResponseOrderData"]
    assert status["OrderDataAvailable"] == "true"
    client.confirm_download()
    # The requests pass the bank's schema check; it may have no data for them.
    for order, call in (("HVZ", lambda: client.HVZ(["CCT"], parsed=True)),
                        ("HVT", lambda: client.HVT(order_id, "CCT", complete=True, parsed=True))):
        try:
            assert "%sResponseOrderData" % order in call()
        except ebics.EbicsFunctionalError as error:
            assert error.code == ebics.EbicsFunctionalError.EBICS_NO_DOWNLOAD_DATA_AVAILABLE
    client.confirm_download()
    assert client.HVE(order_id, "CCT")
    assert ebics_bank.pending[order_id].signers == ["USER0001"]
    # A second signature of the same user is refused.
    with pytest.raises(ebics.EbicsFunctionalError) as error:
        client.HVE(order_id, "CCT")
    assert error.value.code == ebics.EbicsFunctionalError.EBICS_DUPLICATE_SIGNATURE
    assert client.HVS(order_id, "CCT")
    assert ebics_bank.pending[order_id].cancelled
    with pytest.raises(ebics.EbicsFunctionalError) as error:
        client.HVE("Z999", "CCT")
    assert error.value.code == ebics.EbicsFunctionalError.EBICS_ORDERID_UNKNOWN


@pytest.mark.parametrize("order", ["HVD", "HVT", "HVE", "HVS"])
def test_distributed_signatures_need_a_user(order):
    # Refused before anything is sent: nothing listens at the bank's address.
    client = ebics.EbicsClient(ebics.EbicsBank(ring(), "ZELVBANK", "https://127.0.0.1:9/"), None)
    with pytest.raises(RuntimeError, match="^no user available$"):
        getattr(client, order)("A001", "CCT")


def test_parsed_results(ebics_bank):
    client = initialised(ebics_bank)
    mt940 = (b":20:STARTUMS\r\n:25:12030000/202051\r\n:28C:1/1\r\n:60F:C240301EUR100,00\r\n"
             b":61:2403010301D12,50NTRFNONREF\r\n:86:116?00SEPA-UEBERWEISUNG?20Invoice 1\r\n"
             b":62F:C240301EUR87,50\r\n-")
    ebics_bank.put_download("STA", mt940)
    [statement] = client.STA(parsed=True)
    assert statement["balance_close"]["amount"] == decimal.Decimal("87.50")
    ebics_bank.put_download("C53", camt_zip())
    [(name, doc)] = client.C53(parsed=True).items()
    assert name == "camt053_0.xml" and "Document" in doc
    htd = b'<?xml version="1.0"?><HTDResponseOrderData xmlns="urn:org:ebics:H004"><UserInfo><UserID Status="1">USER0001</UserID></UserInfo></HTDResponseOrderData>'
    ebics_bank.put_download("HTD", htd)
    assert client.HTD(parsed=True) == {"HTDResponseOrderData": {"UserInfo": {"UserID": {"@Status": "1", "#text": "USER0001"}}}}
    for order in ("HAA", "HPD", "HKD"):
        assert "%sResponseOrderData" % order in getattr(client, order)(parsed=True)
    ebics_bank.put_download("FDL", b"file content")
    assert client.FDL("camt.xxx.cfonb120.stm", country="FR", TEST="TRUE") == b"file content"
    client.confirm_download()


def test_compat_client(ebics_bank):
    client = ebics.EbicsClientCompat({}, "correct horse battery", ebics_bank.url, ebics_bank.host_id,
                                     "PARTNER1", "USER0001", keyversion="A005")
    assert client.user._keys["A"].version == "A005"
    assert client.version == "H004"
    with pytest.raises(TypeError):
        ebics.EbicsClientCompat({}, "p", ebics_bank.url, "H", "P", "U", version="H003")


def test_no_data(ebics_bank):
    client = initialised(ebics_bank)
    with pytest.raises(ebics.EbicsFunctionalError) as error:
        client.STA()
    assert error.value.code == ebics.EbicsFunctionalError.EBICS_NO_DOWNLOAD_DATA_AVAILABLE
    client.suppress_no_data_error = True
    assert client.STA() is None


def test_with_block_confirms(ebics_bank):
    client = initialised(ebics_bank)
    ebics_bank.put_download("C53", camt_zip())
    with client:
        client.C53()
        assert len(client._trans_ids) == 1
    assert client._trans_ids == []


def test_with_block_logs_a_failed_receipt(ebics_bank, caplog):
    client = initialised(ebics_bank)
    ebics_bank.put_download("C53", camt_zip())
    handle = ebics_bank.bank.handle

    def refuse_receipts(body):
        if b"Receipt" in body:
            raise RuntimeError("bank down")
        return handle(body)

    with caplog.at_level(logging.ERROR, logger="zelvora.ebics"):
        with pytest.raises(KeyError):
            with client:
                client.C53()
                ebics_bank.bank.handle = refuse_receipts
                raise KeyError("caller's error")
    [record] = [r for r in caplog.records if r.name == "zelvora.ebics"]
    assert record.getMessage() == "failed to confirm download (%s)" % client.last_trans_id
    assert record.exc_text or record.exc_info
    assert client._trans_ids == []


def order_data_garbled(bank):
    handle = bank.handle

    def garble(body):
        return handle(re.sub(rb"<OrderData>[^<]*</OrderData>", b"<OrderData>" + b"A" * 24 +
                             b"</OrderData>", body) if b"Transfer" in body else body)
    bank.handle = garble


def order_signature_refused(bank):
    subscriber = bank.subscriber("USER0001")
    subscriber.keys["A"] = subscriber.keys["X"]


def subscriber_locked(bank):
    bank.subscriber("USER0001").state = NEW


@pytest.mark.parametrize("fault, order, kind, message", [
    (None, lambda c: c.STA(), "EbicsFunctionalError", "EBICS_NO_DOWNLOAD_DATA_AVAILABLE"),
    (order_signature_refused, lambda c: c.CCT(credit_transfer()), "EbicsFunctionalError",
     "EBICS_SIGNATURE_VERIFICATION_FAILED"),
    (order_data_garbled, lambda c: c.CCT(credit_transfer()), "EbicsFunctionalError",
     "EBICS_INVALID_ORDER_DATA_FORMAT"),
    # The header's report text describes a technical code.
    (subscriber_locked, lambda c: c.STA(), "EbicsTechnicalError",
     "[EBICS_INVALID_USER_OR_USER_STATE] Subscriber unknown or subscriber state inadmissible"),
], ids=["no data", "order signature", "order data", "technical"])
def test_return_code_messages(ebics_bank, fault, order, kind, message):
    client = initialised(ebics_bank)
    if fault:
        fault(ebics_bank.bank)
    with pytest.raises(getattr(ebics, kind)) as error:
        order(client)
    assert error.value.message == message
    assert error.value._error_codes[error.value.code] in message


def test_hpb_refuses_numbers_that_form_no_key(ebics_bank):
    client = make_client(ebics_bank)
    client.INI()
    client.HIA()
    ebics_bank.activate("USER0001")
    key_info = ebics_bank.bank._pub_key_info

    def exponent_one(E, tag, version_tag, version, key):
        info = key_info(E, tag, version_tag, version, key)
        if version == "E002":
            info.find(".//{*}Exponent").text = "AQ=="
        return info
    ebics_bank.bank._pub_key_info = exponent_one
    with pytest.raises(ValueError, match=r"^e must be >= 3 and < n\.$"):
        client.HPB()
    assert not [name for name in _STORES[id(client)] if name[0] in "@~"]


def test_unknown_user(ebics_bank):
    client = make_client(ebics_bank, userid="NOBODY")
    with pytest.raises(ebics.EbicsTechnicalError) as error:
        client.INI()
    assert error.value.code == ebics.EbicsTechnicalError.EBICS_USER_UNKNOWN


@pytest.mark.parametrize("part", ["SignatureValue", "DigestValue"])
def test_response_without_valid_signature(ebics_bank, part):
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", b"data")
    handle = ebics_bank.bank.handle

    def tampered(body):
        answer = etree.fromstring(handle(body))
        value = answer.find(".//{*}%s" % part)
        value.text = ("B" if value.text[0] == "A" else "A") + value.text[1:]
        return etree.tostring(answer, xml_declaration=True, encoding="UTF-8")

    ebics_bank.bank.handle = tampered
    with pytest.raises(ebics.EbicsVerificationError):
        client.STA()


def test_debug_log_hides_order_data(ebics_bank, caplog):
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", b"secret statement")
    with caplog.at_level(logging.DEBUG, logger="zelvora.ebics"):
        client.STA()
    texts = [r.getMessage() for r in caplog.records if r.name == "zelvora.ebics"]
    assert "process order type STA" in texts
    assert any("EBICS request" in t for t in texts)
    for t in texts:
        if "OrderData" in t:
            assert "<OrderData>[...]</OrderData>" in t
        if "SignatureValue>" in t:
            assert "SignatureValue>[...]<" in t


# Transport failures of the client's requests, against local servers on
# Python's ssl: the host's certificate error, time-out, URL and HTTP errors,
# as the host's URL opener gives them.

_CLIENT_IN_CHILD = """
import ctypes, json, os, ssl, sys, urllib.error
trust, url, order, keyfile, passphrase, timeout, verified = sys.argv[1:]
if trust:
    # The system's CA bundle replaced by the test CA, in a mount namespace of
    # this process alone.
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(0x10000000 | 0x00020000) != 0:  # CLONE_NEWUSER | CLONE_NEWNS
        sys.exit("no namespaces: " + os.strerror(ctypes.get_errno()))
    for name, value in (("setgroups", "deny"), ("uid_map", "0 %d 1" % uid), ("gid_map", "0 %d 1" % gid)):
        with open("/proc/self/" + name, "w") as f:
            f.write(value)
    bundles = {os.path.realpath(p) for p in (ssl.get_default_verify_paths().openssl_cafile,
                                             "/etc/ssl/certs/ca-certificates.crt")}
    for bundle in filter(os.path.isfile, bundles):
        if libc.mount(trust.encode(), bundle.encode(), None, 4096, None) != 0:  # MS_BIND
            sys.exit("no namespaces: " + os.strerror(ctypes.get_errno()))
import zelvora
zelvora.cryptolib = "cryptography"
from zelvora import ebics
with open(keyfile) as f:
    keys = ebics.EbicsKeyRing(json.load(f), passphrase)
client = ebics.EbicsClient(ebics.EbicsBank(keys, "ZELVBANK", url),
                           ebics.EbicsUser(keys, "PARTNER1", "USER0001"))
client.timeout = int(timeout)
client.check_ssl_certificates = verified == "verified"
orders = {"HEV": client.HEV, "INI": client.INI, "upload": lambda: client.FUL("pain.001.001.03", b"<x/>"),
          "download": client.STA}
kinds = {ssl.CertificateError: "CertificateError", TimeoutError: "TimeoutError",
         urllib.error.URLError: "URLError", urllib.error.HTTPError: "HTTPError", ValueError: "ValueError"}
try:
    orders[order]()
except Exception as error:
    kind = kinds.get(type(error), repr(error))
    detail = {"URLError": lambda: str(error.reason), "HTTPError": lambda: error.code}
    print(json.dumps([kind, detail.get(kind, lambda: error.args[0])()]))
"""


@pytest.fixture(scope="module")
def transport_faults(tmp_path_factory):
    """failure -> (URL, the CA to trust or None), and the key file of a
    subscriber with the bank's keys in use."""
    d = tmp_path_factory.mktemp("transport")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
            "-keyout", str(d / "ca.key"), "-out", str(d / "ca.pem"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost", "-keyout", str(d / "untrusted.key"),
            "-out", str(d / "untrusted.pem"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=other.example",
            "-addext", "subjectAltName=DNS:other.example", "-CA", str(d / "ca.pem"),
            "-CAkey", str(d / "ca.key"), "-keyout", str(d / "other-host.key"),
            "-out", str(d / "other-host.pem"))
    class Failing(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # noqa: N802 - the http.server name
            self.send_error(500)

        def log_message(self, format, *args):
            pass

    listeners = []
    for name, handler in (("untrusted", http.server.BaseHTTPRequestHandler),
                          ("other-host", http.server.BaseHTTPRequestHandler),
                          ("untrusted", Failing)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(d / (name + ".pem")), str(d / (name + ".key")))
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        httpd.daemon_threads = True
        httpd.handle_error = lambda *args: None  # the handshakes the client refuses
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        listeners.append(httpd)
    silent = socket.create_server(("127.0.0.1", 0))
    refusing = socket.socket()  # bound, never listening
    refusing.bind(("127.0.0.1", 0))
    held = []

    def hold():
        with contextlib.suppress(OSError):
            while True:
                held.append(silent.accept()[0])
    threading.Thread(target=hold, daemon=True).start()

    store = {}
    user = ebics.EbicsUser(ring(store), "PARTNER1", "USER0001")
    user.create_keys("A006", 1536)
    bank = {}
    for letter, version in (("E", "E002"), ("X", "X002")):
        der = openssl("pkey", "-pubout", "-outform", "DER", data=openssl_key(d / (letter + ".pem")))
        bank[letter] = {"version": version, "key": base64.b64encode(der).decode(), "certs": []}
    store["@ZELVBANK"] = bank
    (d / "keys.json").write_text(json.dumps(store))
    url = "https://127.0.0.1:%d/ebics"
    yield {"untrusted chain": (url % listeners[0].server_address[1], None),
           "wrong host name": (url % listeners[1].server_address[1], str(d / "ca.pem")),
           "HTTP error status": (url % listeners[2].server_address[1], None),
           "no answer": (url % silent.getsockname()[1], None),
           "refused": (url % refusing.getsockname()[1], None)}, d / "keys.json"
    for httpd in listeners:
        httpd.shutdown()
    silent.close()
    refusing.close()


# A time-out of 0 fails at once, as a socket that does not wait: nothing is
# sent again.
@pytest.mark.parametrize("failure, timeout, verified, kind, detail", [
    ("untrusted chain", 1, True, "CertificateError", "certificate verify failed"),
    ("wrong host name", 1, True, "CertificateError",
     "hostname '127.0.0.1' doesn't match 'other.example'"),
    ("no answer", 1, True, "TimeoutError", None),
    ("refused", 1, True, "URLError", re.compile(r"cannot connect to .*: Connection refused")),
    ("HTTP error status", 1, False, "HTTPError", 500),
    ("no answer", 0, True, "URLError", "[Errno 115] Operation now in progress"),
    ("no answer", -1, True, "ValueError", "Timeout value out of range"),
])
@pytest.mark.parametrize("order", ["HEV", "INI", "upload", "download"])
def test_transport_failures_are_the_hosts_errors(transport_faults, order, failure, timeout,
                                                 verified, kind, detail):
    servers, keyfile = transport_faults
    url, trust = servers[failure]
    proc = subprocess.run([sys.executable, "-c", _CLIENT_IN_CHILD, trust or "", url, order,
                           str(keyfile), PASSPHRASE, str(timeout),
                           "verified" if verified else "unverified"],
                          capture_output=True, text=True, timeout=60)
    if proc.stderr.startswith("no namespaces"):
        pytest.skip("the system's CA bundle cannot be replaced here: " + proc.stderr.strip())
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    assert got[0] == kind
    if isinstance(detail, re.Pattern):
        assert detail.fullmatch(got[1]), got[1]
    elif detail is not None:
        assert got[1] == detail


# --- Order parameters, order ids, the parameter table, keys in use ----------

NOWHERE = types.SimpleNamespace(host_id="ZELVBANK", url="https://127.0.0.1:9/ebicsweb")


def nested(levels):
    """A list with levels of lists below it."""
    params = []
    for _ in range(levels):
        params = [params]
    return params


def looped():
    params = {"Loop": []}
    params["Loop"].append(params)
    return params


@pytest.mark.parametrize("params, refused", [
    pytest.param(nested(100000), True, id="100000 levels"),
    pytest.param(nested(501), True, id="501 levels"),
    pytest.param(looped(), True, id="contains itself"),
    pytest.param({"Tuple": (looped(),)}, True, id="contains a loop"),
    pytest.param(nested(500), False, id="500 levels"),
])
def test_order_parameters_nested_too_deeply(params, refused):
    # The bank has no keys: parameters that pass stop at the keys, before
    # anything is sent.
    client = make_client(NOWHERE)
    for order in (lambda: client.upload("FUL", os.urandom(16), params),
                  lambda: client.download("FDL", params)):
        if refused:
            with pytest.raises(ValueError, match="^order parameters nested too deeply$"):
                order()
        else:
            with pytest.raises(RuntimeError, match="^bank keys not available$"):
                order()


def test_order_parameters_cleared_while_read():
    """A value whose text form empties its mapping: the conversion holds the
    entries itself. Python's debug allocator overwrites what is freed, so an
    entry read after it was freed fails at once."""
    code = """
        from ebics_support import ebics, subscriber

        class Clears:
            def __init__(self, mapping):
                self.mapping = mapping

            def __str__(self):
                self.mapping.clear()
                return "cleared"

        user = subscriber()
        client = ebics.EbicsClient(ebics.EbicsBank(user.keyring, "ZELVBANK", "https://127.0.0.1:9/"), user)
        for order in (lambda p: client.upload("FUL", b"data", p), lambda p: client.download("FDL", p)):
            params = {}
            for i in range(20):
                params["Name%d" % i] = Clears(params)
            try:
                order({"Outer": params})
            except RuntimeError as error:
                print(error)
    """
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONMALLOC="debug",
               PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["bank keys not available"] * 2


class OwnOrderIds(ebics.EbicsClient):
    def __init__(self, ids, *args):
        super().__init__(*args)
        self.ids = iter(ids)

    def _get_order_id(self):
        return next(self.ids)


def test_subclass_gives_the_order_ids(ebics_bank):
    # The bank's own hook would give A100, A101, ...
    hooked = make_client(ebics_bank, "H003")
    client = OwnOrderIds(["b001", "B002", "c003", "1abc"], hooked.bank, hooked.user, "H003")
    client.check_ssl_certificates = False
    assert client.INI() == "B001"
    assert client.HIA() == "B002"
    ebics_bank.activate("USER0001")
    client.HPB()
    client.bank.activate_keys()
    assert client.CCT(credit_transfer()) == "C003"
    assert [u.order_id for u in ebics_bank.uploaded("CCT")] == ["C003"]
    sent = len(ebics_bank.requests)
    with pytest.raises(ValueError, match="^invalid order id '1ABC'$"):
        client.CCT(credit_transfer())
    assert len(ebics_bank.requests) == sent
    ids = [etree.fromstring(body).findtext(".//{*}OrderID") for body in ebics_bank.requests]
    assert [i for i in ids if i] == ["B001", "B002", "C003"]


def test_order_params_table_is_read_by_each_request(ebics_bank):
    client = initialised(ebics_bank)
    table = ebics.EbicsClient._DISTINCT_ORDER_PARAMS
    assert table is ebics.EbicsClient._DISTINCT_ORDER_PARAMS and table["FDL"] == "FDL"

    def params_of_last_request():
        details = etree.fromstring(ebics_bank.requests[-1]).find(".//{*}OrderDetails")
        return etree.QName(details[-1]).localname

    ebics_bank.put_download("FDL", b"file content")
    del table["FDL"]
    try:
        # The file format has no place among standard order parameters.
        with pytest.raises(ebics.EbicsTechnicalError, match="EBICS_INVALID_XML"):
            client.FDL("pain.002")
        assert params_of_last_request() == "StandardOrderParams"
    finally:
        table["FDL"] = "FDL"
    assert client.FDL("pain.002") == b"file content"
    assert params_of_last_request() == "FDLOrderParams"


def test_keys_replaced_while_orders_run(ebics_bank):
    """Orders hold the key sets they started with: new certificates for the
    user, made over and over on another thread, free nothing they read."""
    first = initialised(ebics_bank)
    clients = [ebics.EbicsClient(first.bank, first.user) for _ in range(3)]
    for client in clients:
        client.check_ssl_certificates = False
    done = threading.Event()
    errors = []

    def download(client):
        client.HAA()
        client.confirm_download()

    def upload(client):
        client.FUL("pain.001.001.03", os.urandom(32))

    def key_management(client):
        # The bank refuses them once the subscriber is ready; the client has
        # built and sent the order data by then.
        for order in (client.INI, client.HIA):
            with pytest.raises(ebics.EbicsTechnicalError):
                order()

    def run(order, client):
        try:
            while not done.is_set():
                order(client)
        except BaseException as error:  # noqa: B902 -- reported below
            errors.append(error)
            done.set()

    threads = [threading.Thread(target=run, args=pair)
               for pair in zip((download, upload, key_management), clients)]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + 3
    n = 0
    while time.monotonic() < deadline and not done.is_set():
        first.user.create_certificates(CN="Subscriber %d" % n)
        n += 1
    done.set()
    for thread in threads:
        thread.join()
    assert errors == []
    assert first.user._keys["X"].cert_chain[0].get_distinguished_names() == {
        "commonName": "Subscriber %d" % (n - 1)}


# --- Answers changed on the path after the bank signed them -----------------

STATEMENT = b":20:STARTUMS\r\n:25:12030000/202051\r\n:28C:1/1\r\n:60F:C240301EUR100,00\r\n-"
FORGED = b":20:FORGED\r\n:25:12030000/666666\r\n:28C:1/1\r\n:60F:C240301EUR999999,00\r\n-"


def make(answer, tag, *children, text=None, **attrs):
    """An element in the answer's namespace."""
    element = etree.Element("{%s}%s" % (etree.QName(answer).namespace, tag), **attrs)
    element.text = text
    element.extend(children)
    return element


def forged_key_and_data(bank, answer, data, key=None):
    """TransactionKey and OrderData elements of data under a key of the
    attacker's, encrypted with the subscriber's public E key."""
    key = os.urandom(16) if key is None else key
    subscriber = bank.subscriber("USER0001")
    return (make(answer, "TransactionKey", text=P.b64(P.rsa_encrypt(subscriber.keys["E"], key))),
            make(answer, "OrderData", text=P.pack(data, key)))


def phase_of(answer):
    return answer.findtext("{*}header/{*}mutable/{*}TransactionPhase")


def resigned(bank, answer):
    if answer.find("{*}AuthSignature") is not None:
        bank.resign(answer)


def insert_key_and_data(bank, data):
    def edit(answer):
        if answer.find("{*}body/{*}DataTransfer") is not None:
            answer[0:0] = forged_key_and_data(bank, answer, data)
    return edit


def decoy_header(bank, data):
    # A bank's refusal (091005) with an unsigned header of success before the
    # signed one, and forged data in the body.
    def edit(answer):
        if answer.findtext("{*}header/{*}mutable/{*}ReturnCode") != "091005":
            return
        key, order_data = forged_key_and_data(bank, answer, data)
        answer.insert(0, make(answer, "header",
                              make(answer, "static", make(answer, "TransactionID", text="AB" * 16),
                                   make(answer, "NumSegments", text="1")),
                              make(answer, "mutable", make(answer, "TransactionPhase", text="Initialisation"),
                                   make(answer, "SegmentNumber", text="1", lastSegment="true"),
                                   make(answer, "ReturnCode", text="000000"),
                                   make(answer, "ReportText", text="[EBICS_OK] OK"))))
        answer.find("{*}body").insert(0, make(answer, "DataTransfer",
                                              make(answer, "DataEncryptionInfo", key), order_data))
    return edit


def without_authenticate(bank):
    # The digest then covers nothing: any content passes under it.
    def edit(answer):
        for element in answer.iter():
            element.attrib.pop("authenticate", None)
        resigned(bank, answer)
    return edit


def key_outside_the_digest(bank, data):
    # A bank that leaves DataEncryptionInfo unmarked: its key can be swapped.
    def edit(answer):
        info = answer.find("{*}body/{*}DataTransfer/{*}DataEncryptionInfo")
        if info is not None:
            del info.attrib["authenticate"]
            resigned(bank, answer)
            key, order_data = forged_key_and_data(bank, answer, data)
            info.find("{*}TransactionKey").text = key.text
            answer.find("{*}body/{*}DataTransfer/{*}OrderData").text = order_data.text
    return edit


def forged_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("camt053_0.xml", b"<Document>forged</Document>")
    return out.getvalue()


@pytest.mark.parametrize("order, edit, data, message", [
    (lambda c: c.STA(), insert_key_and_data, FORGED, "unexpected element 'TransactionKey'"),
    (lambda c: c.C53(), insert_key_and_data, forged_zip(), "unexpected element 'TransactionKey'"),
    (lambda c: c.download("HPB"), decoy_header, FORGED, "unexpected element 'header'"),
    (lambda c: c.STA(), lambda bank, data: without_authenticate(bank), None,
     "the response's header is not authenticated"),
    (lambda c: c.STA(), key_outside_the_digest, FORGED,
     "the response's body/DataTransfer/DataEncryptionInfo is not authenticated"),
], ids=["key and data before the header", "forged ZIP", "decoy header", "nothing authenticated",
        "key not authenticated"])
def test_answers_use_only_what_the_bank_signed(ebics_bank, order, edit, data, message):
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", STATEMENT)
    ebics_bank.put_download("C53", camt_zip())
    ebics_bank.edit_answer = edit(ebics_bank, data)
    with pytest.raises(ebics.EbicsVerificationError, match="^" + re.escape(message)):
        order(client)


def test_decoy_business_code_leaves_the_upload_open(ebics_bank):
    client = initialised(ebics_bank)
    data = b"<Document>refused by the bank</Document>"
    subscriber = ebics_bank.subscriber("USER0001")
    signature_key = subscriber.keys["A"]
    subscriber.keys["A"] = subscriber.keys["X"]

    def decoy(answer):
        if answer.findtext("{*}body/{*}ReturnCode") != "000000":
            answer.find("{*}body").insert(0, make(answer, "ReturnCode", text="000000"))
    ebics_bank.edit_answer = decoy
    with pytest.raises(ebics.EbicsVerificationError, match="^response with more than one body/ReturnCode$"):
        client.FUL("pain.001.001.03", data)
    # Not taken for an upload: the same data can be sent again.
    ebics_bank.edit_answer = None
    subscriber.keys["A"] = signature_key
    assert client.FUL("pain.001.001.03", data)


def without_return_codes(phase=None):
    def edit(bank):
        def change(answer):
            if phase in (None, phase_of(answer)):
                for code in answer.findall("{*}header/{*}mutable/{*}ReturnCode") + \
                        answer.findall("{*}body/{*}ReturnCode"):
                    code.getparent().remove(code)
                resigned(bank, answer)
        return change
    return edit


def header_code(value):
    def edit(bank):
        def change(answer):
            answer.find("{*}header/{*}mutable/{*}ReturnCode").text = value
            resigned(bank, answer)
        return change
    return edit


def hpb_pending(bank):
    client = make_client(bank)
    client.INI()
    client.HIA()
    bank.activate("USER0001")
    return client


def download_and_receipt(client):
    client.STA()
    client.confirm_download()


@pytest.mark.parametrize("prepare, edit, order, message", [
    (initialised, without_return_codes(), lambda c: c.FUL("pain.001.001.03", os.urandom(32)),
     "response without header/mutable/ReturnCode"),
    (initialised, without_return_codes(), lambda c: c.STA(), "response without header"),
    (hpb_pending, without_return_codes(), lambda c: c.HPB(), "response without header"),
    (initialised, without_return_codes("Receipt"), download_and_receipt, "response without header"),
    (initialised, header_code("-070000"), lambda c: c.STA(), "invalid return code '-070000'"),
    (initialised, header_code("0"), lambda c: c.STA(), "invalid return code '0'"),
], ids=["upload", "download", "HPB", "receipt", "negative", "one digit"])
def test_return_codes_are_required(ebics_bank, prepare, edit, order, message):
    client = prepare(ebics_bank)
    ebics_bank.put_download("STA", STATEMENT)
    ebics_bank.edit_answer = edit(ebics_bank)
    with pytest.raises(ebics.EbicsVerificationError, match="^" + re.escape(message)):
        order(client)
    assert not [name for name in _STORES[id(client)] if name.startswith("~")]


def transfer_changed(path, value):
    def edit(bank):
        def change(answer):
            if phase_of(answer) == "Transfer":
                answer.find(path).text = value
                resigned(bank, answer)
        return change
    return edit


@pytest.mark.parametrize("segment_size, edit, message", [
    (1048580, None, "segment 1 carries 1048580 characters of order data, more than 1048576"),
    (None, transfer_changed("{*}header/{*}mutable/{*}SegmentNumber", "3"),
     "SegmentNumber '3' where 2 was expected"),
    (None, transfer_changed("{*}header/{*}static/{*}TransactionID", "AB" * 16),
     "TransactionID '%s' where" % ("AB" * 16)),
], ids=["segment of more than 1 MB", "segment out of order", "other transaction"])
def test_download_segments_are_bounded(ebics_bank, segment_size, edit, message):
    client = initialised(ebics_bank)
    if segment_size:
        ebics_bank.download_segment_size = segment_size
        ebics_bank.put_download("STA", os.urandom(1600000))
    else:
        ebics_bank.put_download("STA", os.urandom(3000), segments=3)
        ebics_bank.edit_answer = edit(ebics_bank)
    with pytest.raises(ebics.EbicsVerificationError, match="^" + re.escape(message)):
        client.STA()


# The address sanitizer reserves terabytes of address space for itself, so
# under it the child runs unlimited and only the refusal is checked.
_ENDLESS_CLIENT = """
import json, os, resource, sys
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
import zelvora
zelvora.cryptolib = "cryptography"
from zelvora import ebics
url, keyfile, passphrase = sys.argv[1:]
with open(keyfile) as f:
    keys = ebics.EbicsKeyRing(json.load(f), passphrase)
client = ebics.EbicsClient(ebics.EbicsBank(keys, "ZELVBANK", url),
                           ebics.EbicsUser(keys, "PARTNER1", "USER0001"))
client.check_ssl_certificates = False
try:
    client.STA()
    print(json.dumps(["accepted", ""]))
except Exception as error:
    print(json.dumps([type(error).__name__, str(error)]))
"""


@pytest.mark.parametrize("announced", ["1000000000", "-1", "1500", "0", "abc", "1" + "0" * 30])
def test_bank_that_never_ends_is_refused(ebics_bank, tmp_path, announced):
    """A bank announcing NumSegments past what any download can need and
    sending 1 MB segments without end: refused at once, in a client whose
    address space is limited, so that a regression ends in MemoryError."""
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", STATEMENT)
    segment = base64.b64encode(os.urandom(786432)).decode()
    answer = ebics_bank.bank._response

    class Endless:
        def __getitem__(self, index):
            return segment

    def endless(version, tx, phase, segment=None, **kwargs):
        if tx is not None and tx.kind == "download":
            tx.num_segments, tx.segments = 9999999999, Endless()
        return answer(version, tx, phase, segment=segment, **kwargs)

    def announce(answer):
        if answer.find("{*}header/{*}static/{*}NumSegments") is not None:
            answer.find("{*}header/{*}static/{*}NumSegments").text = announced
            ebics_bank.resign(answer)

    ebics_bank.bank._response = endless
    ebics_bank.edit_answer = announce
    keyfile = tmp_path / "keys.json"
    keyfile.write_text(json.dumps(_STORES[id(client)]))
    proc = subprocess.run([sys.executable, "-c", _ENDLESS_CLIENT, ebics_bank.url, str(keyfile), PASSPHRASE],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    kind, message = json.loads(proc.stdout)
    assert kind == "EbicsVerificationError" and "NumSegments '%s'" % announced in message
    assert not [body for body in ebics_bank.requests if b">Transfer<" in body]


@pytest.mark.parametrize("flag, accepted", [("1", True), ("yes", False)])
def test_last_segment_is_a_boolean(ebics_bank, flag, accepted):
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", STATEMENT)

    def edit(answer):
        if answer.find("{*}header/{*}mutable/{*}SegmentNumber") is not None:
            answer.find("{*}header/{*}mutable/{*}SegmentNumber").set("lastSegment", flag)
            ebics_bank.resign(answer)
    ebics_bank.edit_answer = edit
    if accepted:
        assert client.STA() == STATEMENT
    else:
        with pytest.raises(ebics.EbicsVerificationError, match="^invalid lastSegment 'yes'$"):
            client.STA()


@pytest.mark.parametrize("size", [0, 24, 32])
def test_transaction_key_is_16_bytes(ebics_bank, size):
    client = initialised(ebics_bank)
    ebics_bank.put_download("STA", STATEMENT)

    def edit(answer):
        info = answer.find("{*}body/{*}DataTransfer/{*}DataEncryptionInfo")
        if info is not None:
            # the order data unencrypted for a key of 0 bytes
            key, data = forged_key_and_data(ebics_bank, answer, FORGED, os.urandom(size))
            info.find("{*}TransactionKey").text = key.text
            answer.find("{*}body/{*}DataTransfer/{*}OrderData").text = data.text
            ebics_bank.resign(answer)
    ebics_bank.edit_answer = edit
    with pytest.raises(ebics.EbicsVerificationError, match="^transaction key of %d bytes, not 16$" % size):
        client.STA()


def test_hev_raises_the_banks_code(ebics_bank):
    client = make_client(types.SimpleNamespace(host_id="NOBANK", url=ebics_bank.url))
    with pytest.raises(ebics.EbicsTechnicalError) as error:
        client.HEV()
    assert error.value.code == ebics.EbicsTechnicalError.EBICS_INVALID_HOST_ID
    assert error.value.message == "[EBICS_INVALID_HOST_ID] Invalid host ID"
