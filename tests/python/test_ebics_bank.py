"""The EBICS test bank itself, driven by a small client written here on lxml
and cryptography (not the library): each phase answered, schemas and
signatures checked, and the refusals with their return codes."""

import datetime
import io
import os
import ssl
import urllib.request
import zipfile

import pytest
from lxml import etree

from ebics_bank import protocol as P
from ebics_bank.bank import INITIALISED, INI_RECEIVED, NEW, READY

_KEYS = {}


def key(name):
    # RSA generation is slow; tests share their subscriber keys.
    if name not in _KEYS:
        _KEYS[name] = P.new_key(2048)
    return _KEYS[name]


class Client:
    def __init__(self, bank, version="H004", a_version="A006", partnerid="PARTNER1", userid="USER0001"):
        self.bank = bank
        self.version = version
        self.ns = P.NAMESPACES[version]
        self.a_version = a_version
        self.partnerid = partnerid
        self.userid = userid
        self.keys = {"A": key("A"), "X": key("X"), "E": key("E")}
        self.bank_keys = None
        self.context = ssl.create_default_context(cafile=bank.ca_file)
        self.order_ids = iter("A%03d" % i for i in range(1, 1000))

    def E(self, tag, *children, ns=None, **attrs):
        default = ns or self.ns
        ns = P.DS if tag.startswith("ds:") else default
        element = etree.Element("{%s}%s" % (ns, tag.split(":")[-1]), nsmap={None: default, "ds": P.DS})
        for k, v in attrs.items():
            element.set(k, v)
        for child in children:
            if isinstance(child, str):
                element.text = child
            elif child is not None:
                element.append(child)
        return element

    # --- transport -------------------------------------------------------

    def post_raw(self, body):
        request = urllib.request.Request(self.bank.url, data=body, headers={"Content-Type": "text/xml"})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as response:
            return response.read()

    def post(self, root, sign=True):
        if sign:
            P.sign_document(root, self.keys["X"])
        answer = etree.fromstring(self.post_raw(etree.tostring(root, xml_declaration=True, encoding="UTF-8")))
        kind = "hev" if etree.QName(answer).namespace == P.H000 else self.version
        assert P.schema_errors(kind, answer) is None
        if etree.QName(answer).localname == "ebicsResponse":
            assert P.verify_document(answer, self.bank.keys["X"].public_key()) is None
        return answer

    @staticmethod
    def codes(answer):
        return answer.findtext("{*}header/{*}mutable/{*}ReturnCode"), answer.findtext("{*}body/{*}ReturnCode")

    # --- requests ----------------------------------------------------------

    def header_ids(self, nonce=True):
        ids = [self.E("HostID", self.bank.host_id)]
        if nonce:
            ids += [self.E("Nonce", os.urandom(16).hex().upper()),
                    self.E("Timestamp", datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ"))]
        return ids + [self.E("PartnerID", self.partnerid), self.E("UserID", self.userid),
                      self.E("Product", "Test", Language="de")]

    def key_info(self, tag, letter, version, ns=None):
        def E(*args, **kwargs):
            return self.E(*args, ns=ns, **kwargs)

        modulus, exponent = P.rsa_key_value(self.keys[letter].public_key())
        value = E("PubKeyValue", E("ds:RSAKeyValue", E("ds:Modulus", modulus), E("ds:Exponent", exponent)))
        if ns:  # the signature key's info is S001, with a time stamp
            value.append(E("TimeStamp", datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ")))
        return E(tag, value, E(tag.replace("PubKeyInfo", "Version"), version))

    def unsecured(self, order_type, order_data):
        E = self.E
        details = E("OrderDetails", E("OrderType", order_type),
                    E("OrderID", next(self.order_ids)) if self.version == "H003" else None,
                    E("OrderAttribute", "DZNNN"))
        root = E("ebicsUnsecuredRequest",
                 E("header", E("static", *self.header_ids(False), details, E("SecurityMedium", "0000")),
                   E("mutable"), authenticate="true"),
                 E("body", E("DataTransfer", E("OrderData", P.pack(order_data)))), Version=self.version,
                 Revision="1")
        return self.post(root, sign=False)

    def ini(self):
        E = self.E
        data = E("SignaturePubKeyOrderData", self.key_info("SignaturePubKeyInfo", "A", self.a_version, ns=P.S001),
                 E("PartnerID", self.partnerid, ns=P.S001), E("UserID", self.userid, ns=P.S001), ns=P.S001)
        return self.unsecured("INI", etree.tostring(data))

    def hia(self):
        E = self.E
        data = E("HIARequestOrderData", self.key_info("AuthenticationPubKeyInfo", "X", "X002"),
                 self.key_info("EncryptionPubKeyInfo", "E", "E002"), E("PartnerID", self.partnerid),
                 E("UserID", self.userid))
        return self.unsecured("HIA", etree.tostring(data))

    def hpb(self):
        E = self.E
        root = E("ebicsNoPubKeyDigestsRequest",
                 E("header", E("static", *self.header_ids(),
                               E("OrderDetails", E("OrderType", "HPB"), E("OrderAttribute", "DZHNN")),
                               E("SecurityMedium", "0000")), E("mutable"), authenticate="true"),
                 P.auth_signature_element(self.ns), E("body"), Version=self.version, Revision="1")
        answer = self.post(root)
        transfer = answer.find("{*}body/{*}DataTransfer")
        if transfer is not None:
            tkey = P.rsa_decrypt(self.keys["E"], P.unb64(transfer.findtext("{*}DataEncryptionInfo/{*}TransactionKey")))
            data = etree.fromstring(P.unpack(transfer.findtext("{*}OrderData"), tkey))
            assert P.schema_errors(self.version, data) is None
            self.bank_keys = {}
            for letter, tag in (("X", "AuthenticationPubKeyInfo"), ("E", "EncryptionPubKeyInfo")):
                value = data.find("{*}%s/{*}PubKeyValue/{%s}RSAKeyValue" % (tag, P.DS))
                self.bank_keys[letter] = P.public_key_from(value.findtext("{*}Modulus"), value.findtext("{*}Exponent"))
        return answer

    def initialise(self):
        self.ini()
        self.hia()
        self.bank.activate(self.userid)
        self.hpb()

    def request(self, static, mutable, body, nonce=None):
        E = self.E
        root = E("ebicsRequest", E("header", static, mutable, authenticate="true"), P.auth_signature_element(self.ns),
                 body, Version=self.version, Revision="1")
        if nonce:
            root.find(".//{*}Nonce").text = nonce
        return self.post(root)

    def init_static(self, order_type, attribute, params, num_segments=None):
        E = self.E
        digests = E("BankPubKeyDigests",
                    E("Authentication", P.b64(P.key_digest(self.bank_keys["X"])), Version="X002",
                      Algorithm=P.SHA256),
                    E("Encryption", P.b64(P.key_digest(self.bank_keys["E"])), Version="E002", Algorithm=P.SHA256))
        order_id = E("OrderID", next(self.order_ids)) if self.version == "H003" and attribute != "DZHNN" else None
        return E("static", *self.header_ids(),
                 E("OrderDetails", E("OrderType", order_type), order_id, E("OrderAttribute", attribute),
                   params if params is not None else E("StandardOrderParams")),
                 digests, E("SecurityMedium", "0000"),
                 E("NumSegments", str(num_segments)) if num_segments is not None else None)

    def signature_data(self, data, tkey, prehashed=False, signer=None):
        signature = P.sign_order_data(signer or self.keys["A"], self.a_version, data, prehashed)
        doc = etree.Element("{%s}UserSignatureData" % P.S001, nsmap={None: P.S001})
        sig = etree.SubElement(doc, "{%s}OrderSignatureData" % P.S001)
        for tag, text in (("SignatureVersion", self.a_version), ("SignatureValue", P.b64(signature)),
                          ("PartnerID", self.partnerid), ("UserID", self.userid)):
            etree.SubElement(sig, "{%s}%s" % (P.S001, tag)).text = text
        return P.pack(etree.tostring(doc, xml_declaration=True, encoding="UTF-8"), tkey)

    def upload_init(self, order_type, data, segments=1, params=None, attribute="OZHNN", prehashed=False,
                    signer=None):
        E = self.E
        tkey = os.urandom(16)
        info = E("DataEncryptionInfo",
                 E("EncryptionPubKeyDigest", P.b64(P.key_digest(self.bank_keys["E"])), Version="E002",
                   Algorithm=P.SHA256),
                 E("TransactionKey", P.b64(P.rsa_encrypt(self.bank_keys["E"], tkey))), authenticate="true")
        body = E("body", E("DataTransfer", info,
                           E("SignatureData", self.signature_data(data, tkey, prehashed, signer), authenticate="true")))
        answer = self.request(self.init_static(order_type, attribute, params, segments),
                              E("mutable", E("TransactionPhase", "Initialisation")), body)
        return answer, tkey

    def transfer(self, txid, number, last, body):
        E = self.E
        return self.request(E("static", E("HostID", self.bank.host_id), E("TransactionID", txid)),
                            E("mutable", E("TransactionPhase", "Transfer"),
                              E("SegmentNumber", str(number), lastSegment="true" if last else "false")), body)

    def upload(self, order_type, data, segments=1, params=None):
        answer, tkey = self.upload_init(order_type, data, segments, params)
        assert self.codes(answer) == ("000000", "000000")
        txid = answer.findtext("{*}header/{*}static/{*}TransactionID")
        text = P.pack(data, tkey)
        size = -(-len(text) // segments // 4) * 4
        for n in range(segments):
            answer = self.transfer(txid, n + 1, n + 1 == segments,
                                   self.E("body", self.E("DataTransfer", self.E("OrderData", text[n * size:(n + 1) * size]))))
        return answer

    def download_init(self, order_type, params=None):
        E = self.E
        return self.request(self.init_static(order_type, "DZHNN", params),
                            E("mutable", E("TransactionPhase", "Initialisation")), E("body"))

    def download(self, order_type, params=None, receipt="0"):
        """(order data, number of segments, the receipt's answer)."""
        answer = self.download_init(order_type, params)
        assert self.codes(answer) == ("000000", "000000"), self.codes(answer)
        txid = answer.findtext("{*}header/{*}static/{*}TransactionID")
        count = int(answer.findtext("{*}header/{*}static/{*}NumSegments"))
        transfer = answer.find("{*}body/{*}DataTransfer")
        tkey = P.rsa_decrypt(self.keys["E"], P.unb64(transfer.findtext("{*}DataEncryptionInfo/{*}TransactionKey")))
        text = [transfer.findtext("{*}OrderData")]
        for n in range(2, count + 1):
            part = self.transfer(txid, n, n == count, self.E("body"))
            assert part.find("{*}header/{*}mutable/{*}SegmentNumber").get("lastSegment") == str(n == count).lower()
            text.append(part.findtext("{*}body/{*}DataTransfer/{*}OrderData"))
        done = self.receipt(txid, receipt)
        return P.unpack("".join(text), tkey), count, done

    def receipt(self, txid, code="0"):
        E = self.E
        return self.request(E("static", E("HostID", self.bank.host_id), E("TransactionID", txid)),
                            E("mutable", E("TransactionPhase", "Receipt")),
                            E("body", E("TransferReceipt", E("ReceiptCode", code), authenticate="true")))


@pytest.fixture(params=["H004", "H003"])
def client(request, ebics_bank):
    return Client(ebics_bank, request.param)


@pytest.fixture
def ready(client):
    client.initialise()
    return client


def test_hev_lists_both_versions_and_refuses_a_foreign_host(ebics_bank):
    c = Client(ebics_bank)

    def hev(host):
        root = etree.Element("{%s}ebicsHEVRequest" % P.H000, nsmap={None: P.H000})
        etree.SubElement(root, "{%s}HostID" % P.H000).text = host
        return c.post(root, sign=False)

    answer = hev(ebics_bank.host_id)
    assert answer.findtext("{*}SystemReturnCode/{*}ReturnCode") == "000000"
    assert [(v.get("ProtocolVersion"), v.text) for v in answer.findall("{*}VersionNumber")] == [
        ("H003", "02.40"), ("H004", "02.50")]
    assert hev("OTHER").findtext("{*}SystemReturnCode/{*}ReturnCode") == "091011"


def test_initialisation_walks_the_subscriber_states(client, ebics_bank):
    sub = ebics_bank.subscriber("USER0001")
    assert sub.state == NEW
    answer = client.ini()
    assert etree.QName(answer).localname == "ebicsKeyManagementResponse"
    assert answer.find("{*}AuthSignature") is None
    assert client.codes(answer) == ("000000", "000000")
    assert sub.state == INI_RECEIVED and sub.versions == {"A": "A006"}
    assert client.codes(client.ini()) == ("091002", "000000")  # INI only once
    assert client.codes(client.hpb()) == ("091002", "000000")  # not ready yet
    assert client.codes(client.hia())[0] == "000000"
    assert sub.state == INITIALISED
    ebics_bank.activate("USER0001")
    assert sub.state == READY
    answer = client.hpb()
    assert client.codes(answer) == ("000000", "000000")
    assert answer.find("{*}AuthSignature") is None
    assert P.key_digest(client.bank_keys["X"]) == P.key_digest(ebics_bank.keys["X"].public_key())
    assert P.key_digest(client.bank_keys["E"]) == P.key_digest(ebics_bank.keys["E"].public_key())
    assert sub.keys["X"].public_numbers() == client.keys["X"].public_key().public_numbers()


def _certificate(private_key):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.x509.oid import NameOID

    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "USER0001")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(private_key.public_key())
            .serial_number(1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(private_key, hashes.SHA256()))
    return P.b64(cert.public_bytes(serialization.Encoding.DER))


def test_h3k_takes_the_keys_from_certificates(ebics_bank):
    c = Client(ebics_bank)
    E = c.E
    blocks = [E(tag, E("ds:X509Data", E("ds:X509Certificate", _certificate(c.keys[letter]))), E(vtag, version))
              for letter, tag, vtag, version in (("A", "SignatureCertificateInfo", "SignatureVersion", "A006"),
                                                 ("X", "AuthenticationCertificateInfo", "AuthenticationVersion", "X002"),
                                                 ("E", "EncryptionCertificateInfo", "EncryptionVersion", "E002"))]
    data = etree.tostring(E("H3KRequestOrderData", *blocks, E("PartnerID", "PARTNER1"), E("UserID", "USER0001")))

    def h3k(signed_data):
        root = E("ebicsUnsignedRequest",
                 E("header", E("static", *c.header_ids(False),
                               E("OrderDetails", E("OrderType", "H3K"), E("OrderAttribute", "OZNNN")),
                               E("SecurityMedium", "0000")), E("mutable"), authenticate="true"),
                 E("body", E("DataTransfer", E("SignatureData", c.signature_data(signed_data, None),
                                               authenticate="true"),
                             E("OrderData", P.pack(data)))), Version="H004", Revision="1")
        return c.codes(c.post(root, sign=False))

    assert h3k(b"other data") == ("000000", "091301")
    assert ebics_bank.subscriber("USER0001").state == NEW
    assert h3k(data) == ("000000", "000000")
    sub = ebics_bank.subscriber("USER0001")
    assert sub.state == INITIALISED and sub.versions == {"A": "A006", "X": "X002", "E": "E002"}
    ebics_bank.activate("USER0001")
    assert c.codes(c.hpb()) == ("000000", "000000")


def test_key_management_refusals(ebics_bank):
    stranger = Client(ebics_bank, userid="NOBODY")
    assert stranger.codes(stranger.ini()) == ("091003", "000000")
    c = Client(ebics_bank)
    # order data that is not the INI document
    assert c.codes(c.unsecured("INI", b"<x/>")) == ("000000", "090004")
    # a request that does not follow the schema
    broken = etree.tostring(etree.Element("{%s}ebicsUnsecuredRequest" % c.ns, Version="H004", Revision="1"))
    answer = etree.fromstring(c.post_raw(broken))
    assert c.codes(answer)[0] == "091010"
    assert c.codes(etree.fromstring(c.post_raw(b"not xml")))[0] == "091010"


def test_authentication_signature_is_checked(ready):
    root = ready.E("ebicsNoPubKeyDigestsRequest",
                   ready.E("header", ready.E("static", *ready.header_ids(),
                                             ready.E("OrderDetails", ready.E("OrderType", "HPB"),
                                                     ready.E("OrderAttribute", "DZHNN")),
                                             ready.E("SecurityMedium", "0000")), ready.E("mutable"),
                           authenticate="true"),
                   P.auth_signature_element(ready.ns), ready.E("body"), Version=ready.version, Revision="1")
    P.sign_document(root, ready.keys["X"])
    root.find(".//{*}UserID").text = "USER0001"  # unchanged: still valid
    good = etree.tostring(root)
    root.find(".//{*}SecurityMedium").text = "0100"  # changed after signing
    answer = etree.fromstring(ready.post_raw(etree.tostring(root)))
    assert ready.codes(answer)[0] == "061001"
    answer = etree.fromstring(ready.post_raw(good))
    assert ready.codes(answer)[0] == "000000"
    # the same nonce a second time
    assert ready.codes(etree.fromstring(ready.post_raw(good)))[0] == "091103"
    # signed by another key
    other = Client(ready.bank, ready.version)
    other.keys = dict(ready.keys, X=key("A"))
    assert other.codes(other.hpb())[0] == "061001"


@pytest.mark.parametrize("a_version", ["A005", "A006"])
def test_upload_in_segments_is_verified_decrypted_and_stored(ebics_bank, a_version):
    c = Client(ebics_bank, a_version=a_version)
    c.initialise()
    data = b"<Document>\r\n" + b"payment data " * 5000 + b"\r\n</Document>"
    answer = c.upload("CCT", data, segments=3)
    assert c.codes(answer) == ("000000", "000000")
    assert answer.findtext("{*}header/{*}mutable/{*}SegmentNumber") == "3"
    (upload,) = ebics_bank.uploaded("CCT")
    assert upload.data == data and upload.userid == "USER0001"
    assert answer.findtext("{*}header/{*}mutable/{*}OrderID") == upload.order_id


def test_segment_sent_again_after_a_time_out_is_answered_again(ready, ebics_bank):
    data = os.urandom(600)
    answer, tkey = ready.upload_init("CCT", data, segments=2)
    txid = answer.findtext("{*}header/{*}static/{*}TransactionID")
    text = P.pack(data, tkey)
    half = len(text) // 8 * 4
    parts = [text[:half], text[half:]]

    def send(n):
        body = ready.E("body", ready.E("DataTransfer", ready.E("OrderData", parts[n - 1])))
        return ready.codes(ready.transfer(txid, n, n == 2, body))

    assert [send(1), send(1), send(2)] == [("000000", "000000")] * 3
    assert [u.data for u in ebics_bank.uploaded()] == [data]


def test_upload_with_file_format_and_h003(ebics_bank):
    c = Client(ebics_bank, "H003")
    c.initialise()
    params = c.E("FULOrderParams", c.E("FileFormat", "pain.001.001.03", CountryCode="DE"))
    assert c.codes(c.upload("FUL", b"<Document/>", params=params)) == ("000000", "000000")
    (upload,) = ebics_bank.uploaded("FUL")
    assert b"pain.001.001.03" in upload.params and upload.order_id == "A003"


def test_upload_refusals(ready, ebics_bank):
    data = b"<Document>credit transfer</Document>"
    # signature over other data
    tkey_answer, tkey = ready.upload_init("CCT", b"other data")
    txid = tkey_answer.findtext("{*}header/{*}static/{*}TransactionID")
    answer = ready.transfer(txid, 1, True, ready.E("body", ready.E("DataTransfer", ready.E("OrderData", P.pack(data, tkey)))))
    assert ready.codes(answer) == ("000000", "091301")
    assert ebics_bank.uploaded() == []
    # a segment beyond NumSegments
    answer, tkey = ready.upload_init("CCT", data, segments=1)
    txid = answer.findtext("{*}header/{*}static/{*}TransactionID")
    body = ready.E("body", ready.E("DataTransfer", ready.E("OrderData", P.pack(data, tkey))))
    assert ready.codes(ready.transfer(txid, 2, True, body))[0] == "091104"
    # the transaction ended with the fault
    assert ready.codes(ready.transfer(txid, 1, True, body))[0] == "091101"
    # bank key digests of other keys
    saved = ready.bank_keys
    ready.bank_keys = {"X": key("X").public_key(), "E": key("E").public_key()}
    assert ready.codes(ready.upload_init("CCT", data)[0])[0] == "091008"
    ready.bank_keys = saved


def _zip(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, content in members.items():
            z.writestr(name, content)
    return buffer.getvalue()


def test_download_in_segments_and_receipts(ready, ebics_bank):
    statement = _zip({"camt1.xml": os.urandom(3000).hex(), "camt2.xml": b"<Document/>"})
    ebics_bank.put_download("C53", statement, segments=3)
    data, count, receipt = ready.download("C53", receipt="1")
    assert (data, count) == (statement, 3)
    assert ready.codes(receipt) == ("011001", "000000")
    assert receipt.findtext("{*}header/{*}mutable/{*}TransactionPhase") == "Receipt"
    # a negative receipt keeps the file; a positive one takes it away
    data, count, receipt = ready.download("C53")
    assert data == statement and ready.codes(receipt)[0] == "011000"
    assert ready.codes(ready.download_init("C53")) == ("000000", "090005")
    ebics_bank.download_segment_size = 100
    mt940 = b"".join(b":86:%s\r\n" % os.urandom(20).hex().encode() for _ in range(10))
    ebics_bank.put_download("STA", mt940)
    data, count, _ = ready.download("STA")
    assert data == mt940 and count > 1


def test_download_segment_number_exceeded(ready, ebics_bank):
    ebics_bank.put_download("STA", b":20:STARTUMS\r\n", segments=1)
    answer = ready.download_init("STA")
    txid = answer.findtext("{*}header/{*}static/{*}TransactionID")
    assert ready.codes(ready.transfer(txid, 2, True, ready.E("body")))[0] == "091104"


def test_unknown_user_and_state_in_transactions(ready, ebics_bank):
    ebics_bank.add_subscriber("PARTNER1", "USER0002")
    for userid, code in (("USER0002", "091002"), ("USER0003", "091003")):
        other = Client(ebics_bank, ready.version, userid=userid)
        other.bank_keys = ready.bank_keys
        assert other.codes(other.download_init("STA"))[0] == code


def test_distributed_signature(ebics_bank):
    c = Client(ebics_bank)
    c.initialise()
    order = b"<Document>pending order</Document>"
    order_id = ebics_bank.add_pending_order("CCT", order, "PARTNER1")
    listing = etree.fromstring(c.download("HVU", c.E("HVUOrderParams"))[0])
    assert [d.findtext("{*}OrderID") for d in listing.findall("{*}OrderDetails")] == [order_id]
    params = c.E("HVDOrderParams", c.E("PartnerID", "PARTNER1"), c.E("OrderType", "CCT"), c.E("OrderID", order_id))
    details = etree.fromstring(c.download("HVD", params)[0])
    digest = P.unb64(details.findtext("{*}DataDigest"))
    assert digest == P.order_data_digest(order)

    def hve(signer=None):
        params = c.E("HVEOrderParams", c.E("PartnerID", "PARTNER1"), c.E("OrderType", "CCT"),
                     c.E("OrderID", order_id))
        answer, _ = c.upload_init("HVE", digest, segments=0, params=params, attribute="UZHNN", prehashed=True,
                                  signer=signer)
        return c.codes(answer)

    assert hve(signer=key("X")) == ("000000", "091301")
    assert hve() == ("000000", "000000")
    assert ebics_bank.pending[order_id].signers == ["USER0001"]
    assert hve() == ("000000", "091306")
    # HVS cancels the order
    params = c.E("HVSOrderParams", c.E("PartnerID", "PARTNER1"), c.E("OrderType", "CCT"), c.E("OrderID", order_id))
    answer, _ = c.upload_init("HVS", digest, segments=0, params=params, attribute="UZHNN", prehashed=True)
    assert c.codes(answer) == ("000000", "000000") and ebics_bank.pending[order_id].cancelled
    assert c.codes(c.download_init("HVU", c.E("HVUOrderParams"))) == ("000000", "090005")


def test_key_change_takes_effect_after_the_upload(ready, ebics_bank):
    E = ready.E
    old = dict(ready.keys)
    ready.keys = dict(old, X=key("X2"), E=key("E2"))
    data = etree.tostring(E("HCARequestOrderData", ready.key_info("AuthenticationPubKeyInfo", "X", "X002"),
                            ready.key_info("EncryptionPubKeyInfo", "E", "E002"), E("PartnerID", "PARTNER1"),
                            E("UserID", "USER0001")))
    ready.keys = old  # the upload itself still goes with the current keys
    assert ready.codes(ready.upload("HCA", data)) == ("000000", "000000")
    assert ready.codes(ready.hpb())[0] == "061001"
    ready.keys = dict(old, X=key("X2"), E=key("E2"))
    assert ready.codes(ready.hpb()) == ("000000", "000000")


def test_bank_made_downloads(ready, ebics_bank):
    ebics_bank.add_subscriber("PARTNER1", "USER0002")
    found = {}
    for order_type in ("HAA", "HPD", "HKD", "HTD"):
        doc = etree.fromstring(ready.download(order_type)[0])
        assert P.schema_errors(ready.version, doc) is None
        found[order_type] = doc
    assert "C53" in found["HAA"].findtext("{*}OrderTypes").split()
    assert found["HPD"].findtext("{*}AccessParams/{*}URL") == ebics_bank.url
    assert [u.findtext("{*}UserID") for u in found["HKD"].findall("{*}UserInfo")] == ["USER0001", "USER0002"]
    assert [u.findtext("{*}UserID") for u in found["HTD"].findall("{*}UserInfo")] == ["USER0001"]
    # a file put for the order type is served instead
    ebics_bank.put_download("HAA", b"<own/>")
    assert ready.download("HAA")[0] == b"<own/>"
    # the bank makes no HVZ and HVT data
    assert ready.codes(ready.download_init("HVZ", ready.E("HVZOrderParams"))) == ("000000", "090005")
