"""The test bank's state and its answers: subscribers with their keys and
states, upload and download transactions, and the EBICS return codes of its
refusals. `Bank.handle` takes a request document and gives the response."""

import datetime
import itertools
import os
import threading
import traceback

from cryptography import x509
from lxml import etree

from . import protocol as P

OK = "000000"
DOWNLOAD_POSTPROCESS_DONE = "011000"
DOWNLOAD_POSTPROCESS_SKIPPED = "011001"
AUTHENTICATION_FAILED = "061001"
INVALID_REQUEST = "061002"
INTERNAL_ERROR = "061099"
INVALID_USER_OR_USER_STATE = "091002"
USER_UNKNOWN = "091003"
INVALID_USER_STATE = "091004"
INVALID_ORDER_TYPE = "091005"
UNSUPPORTED_ORDER_TYPE = "091006"
BANK_PUBKEY_UPDATE_REQUIRED = "091008"
SEGMENT_SIZE_EXCEEDED = "091009"
INVALID_XML = "091010"
INVALID_HOST_ID = "091011"
TX_UNKNOWN_TXID = "091101"
TX_MESSAGE_REPLAY = "091103"
TX_SEGMENT_NUMBER_EXCEEDED = "091104"
INVALID_ORDER_PARAMS = "091112"
INVALID_REQUEST_CONTENT = "091113"
PARTNER_ID_MISMATCH = "091120"
INCOMPATIBLE_ORDER_ATTRIBUTE = "091121"
# business codes
INVALID_ORDER_DATA_FORMAT = "090004"
NO_DOWNLOAD_DATA_AVAILABLE = "090005"
INVALID_SIGNATURE_FILE_FORMAT = "091111"
ORDERID_UNKNOWN = "091114"
PROCESSING_ERROR = "091116"
KEYMGMT_DUPLICATE_KEY = "091218"
SIGNATURE_VERIFICATION_FAILED = "091301"
DUPLICATE_SIGNATURE = "091306"

REPORTS = {
    OK: "[EBICS_OK] OK",
    DOWNLOAD_POSTPROCESS_DONE: "[EBICS_DOWNLOAD_POSTPROCESS_DONE] Positive acknowledgement received",
    DOWNLOAD_POSTPROCESS_SKIPPED: "[EBICS_DOWNLOAD_POSTPROCESS_SKIPPED] Negative acknowledgement received",
    AUTHENTICATION_FAILED: "[EBICS_AUTHENTICATION_FAILED] Authentication signature error",
    INVALID_REQUEST: "[EBICS_INVALID_REQUEST] Invalid request",
    INTERNAL_ERROR: "[EBICS_INTERNAL_ERROR] Internal error",
    INVALID_USER_OR_USER_STATE: "[EBICS_INVALID_USER_OR_USER_STATE] Subscriber unknown or subscriber state inadmissible",
    USER_UNKNOWN: "[EBICS_USER_UNKNOWN] Subscriber unknown",
    INVALID_USER_STATE: "[EBICS_INVALID_USER_STATE] Subscriber state inadmissible",
    INVALID_ORDER_TYPE: "[EBICS_INVALID_ORDER_TYPE] Order type inadmissible",
    UNSUPPORTED_ORDER_TYPE: "[EBICS_UNSUPPORTED_ORDER_TYPE] Order type not supported",
    BANK_PUBKEY_UPDATE_REQUIRED: "[EBICS_BANK_PUBKEY_UPDATE_REQUIRED] Bank key digests do not match",
    SEGMENT_SIZE_EXCEEDED: "[EBICS_SEGMENT_SIZE_EXCEEDED] Segment size exceeded",
    INVALID_XML: "[EBICS_INVALID_XML] Invalid XML",
    INVALID_HOST_ID: "[EBICS_INVALID_HOST_ID] Invalid host ID",
    TX_UNKNOWN_TXID: "[EBICS_TX_UNKNOWN_TXID] Unknown transaction ID",
    TX_MESSAGE_REPLAY: "[EBICS_TX_MESSAGE_REPLAY] Nonce already used",
    TX_SEGMENT_NUMBER_EXCEEDED: "[EBICS_TX_SEGMENT_NUMBER_EXCEEDED] Segment number exceeded",
    INVALID_ORDER_PARAMS: "[EBICS_INVALID_ORDER_PARAMS] Invalid order parameters",
    INVALID_REQUEST_CONTENT: "[EBICS_INVALID_REQUEST_CONTENT] Invalid request content",
    PARTNER_ID_MISMATCH: "[EBICS_PARTNER_ID_MISMATCH] Partner ID mismatch",
    INCOMPATIBLE_ORDER_ATTRIBUTE: "[EBICS_INCOMPATIBLE_ORDER_ATTRIBUTE] Incompatible order attribute",
    INVALID_ORDER_DATA_FORMAT: "[EBICS_INVALID_ORDER_DATA_FORMAT] Invalid order data format",
    NO_DOWNLOAD_DATA_AVAILABLE: "[EBICS_NO_DOWNLOAD_DATA_AVAILABLE] No data available",
    INVALID_SIGNATURE_FILE_FORMAT: "[EBICS_INVALID_SIGNATURE_FILE_FORMAT] Invalid signature file format",
    ORDERID_UNKNOWN: "[EBICS_ORDERID_UNKNOWN] Order ID unknown",
    PROCESSING_ERROR: "[EBICS_PROCESSING_ERROR] Processing error",
    KEYMGMT_DUPLICATE_KEY: "[EBICS_KEYMGMT_DUPLICATE_KEY] Key already in use",
    SIGNATURE_VERIFICATION_FAILED: "[EBICS_SIGNATURE_VERIFICATION_FAILED] Signature verification failed",
    DUPLICATE_SIGNATURE: "[EBICS_DUPLICATE_SIGNATURE] Signature already present",
}

# Subscriber states.
NEW = "new"
INI_RECEIVED = "INI received"  # INI done, HIA missing
HIA_RECEIVED = "HIA received"  # HIA done, INI missing
INITIALISED = "initialised"  # both received: waiting for the letters
READY = "ready"

KEY_MANAGEMENT = {"INI", "HIA", "H3K", "HPB"}
KEY_UPLOADS = {"HCA", "HCS", "PUB"}
SIGNATURE_ONLY = {"HVE", "HVS"}
GENERATED_DOWNLOADS = {"HVU", "HVZ", "HVD", "HVT", "HAA", "HKD", "HTD", "HPD"}
UPLOAD_TYPES = ["CCT", "CDD", "CDB", "CD1", "FUL", "HCA", "HCS", "PUB", "HVE", "HVS"]
DOWNLOAD_TYPES = ["STA", "VMK", "C53", "FDL", "HAC", "HAA", "HKD", "HTD", "HPD", "HVU", "HVD", "HVZ", "HVT"]


class Fault(Exception):
    """A refusal: a technical code goes into the response header, a business
    code (business=True) into the body."""

    def __init__(self, code, business=False, detail=None):
        super().__init__(REPORTS.get(code, code) + (": " + detail if detail else ""))
        self.code = code
        self.business = business
        self.detail = detail


class Subscriber:
    def __init__(self, partnerid, userid, systemid=None):
        self.partnerid = partnerid
        self.userid = userid
        self.systemid = systemid
        self.state = NEW
        self.keys = {}  # letter -> public key
        self.versions = {}  # letter -> key version
        self.certificates = {}  # letter -> list of DER certificates

    def __repr__(self):
        return "<Subscriber %s/%s %s>" % (self.partnerid, self.userid, self.state)


class Upload:
    """An accepted upload; data is read from its file."""

    def __init__(self, path, order_type, order_id, partnerid, userid, params, attribute):
        self.path = path
        self.order_type = order_type
        self.order_id = order_id
        self.partnerid = partnerid
        self.userid = userid
        self.params = params  # the OrderParams element, serialised
        self.attribute = attribute

    @property
    def data(self):
        with open(self.path, "rb") as f:
            return f.read()

    def __repr__(self):
        return "<Upload %s %s>" % (self.order_type, self.order_id)


class PendingOrder:
    """An order waiting for further signatures (distributed signature)."""

    def __init__(self, order_type, order_id, partnerid, data, originator):
        self.order_type = order_type
        self.order_id = order_id
        self.partnerid = partnerid
        self.data = data
        self.digest = P.order_data_digest(data)
        self.originator = originator
        self.signers = []  # user ids that signed
        self.timestamp = _now()
        self.cancelled = False


class _Transaction:
    def __init__(self, kind, subscriber, version, order_type, order_id, attribute):
        self.kind = kind  # "upload" or "download"
        self.subscriber = subscriber
        self.version = version
        self.order_type = order_type
        self.order_id = order_id
        self.attribute = attribute
        self.segments = []
        self.num_segments = 0
        self.key = None
        self.signature = None  # (version, bytes, partnerid, userid) of uploads
        self.params = None
        self.source = None  # the download file
        self.done = False


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Bank:
    """One host: its keys, its subscribers, files to download and uploads."""

    def __init__(self, directory, host_id="ZELVBANK", keys=None):
        self.host_id = host_id
        self.directory = str(directory)
        os.makedirs(os.path.join(self.directory, "upload"), exist_ok=True)
        os.makedirs(os.path.join(self.directory, "download"), exist_ok=True)
        self.keys = dict(keys) if keys else {"X": P.new_key(), "E": P.new_key()}
        self.subscribers = {}
        self.transactions = {}
        self.nonces = set()
        self.uploads = []
        self.pending = {}
        self.requests = []  # every request document received, as bytes
        self.response_errors = []  # schema errors of the bank's own answers
        self.faults = []  # every refusal, with its reason, for diagnosis
        self.download_segment_size = 1048576
        self.url = None  # set by the server, for HPD
        # Called with each answer (the lxml root) after the bank has signed
        # and checked it, to change it as someone on the path would; resign
        # signs it again with the bank's key.
        self.edit_answer = None
        self._lock = threading.RLock()
        self._sequence = itertools.count(1)
        self._order_ids = itertools.count(1)

    # --- helpers for the tests --------------------------------------------

    def add_subscriber(self, partnerid, userid, systemid=None):
        with self._lock:
            sub = Subscriber(partnerid, userid, systemid)
            self.subscribers[(partnerid, userid)] = sub
            return sub

    def subscriber(self, userid, partnerid=None):
        with self._lock:
            for (p, u), sub in self.subscribers.items():
                if u == userid and partnerid in (None, p):
                    return sub
            raise KeyError(userid)

    def activate(self, userid, partnerid=None):
        """The bank has checked the INI and HIA letters."""
        with self._lock:
            sub = self.subscriber(userid, partnerid)
            if sub.state != INITIALISED:
                raise ValueError("subscriber %s is %s, not initialised" % (userid, sub.state))
            sub.state = READY

    def put_download(self, order_type, data, segments=None):
        """Queues data for the order type; with segments, the bank sends it in
        exactly that many segments."""
        with self._lock:
            folder = os.path.join(self.directory, "download", order_type)
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "%06d" % next(self._sequence))
            with open(path, "wb") as f:
                f.write(data)
            if segments:
                with open(path + ".segments", "w") as f:
                    f.write(str(segments))
            return path

    def downloads_left(self, order_type):
        folder = os.path.join(self.directory, "download", order_type)
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if not n.endswith(".segments"))

    def uploaded(self, order_type=None):
        with self._lock:
            return [u for u in self.uploads if order_type in (None, u.order_type)]

    def add_pending_order(self, order_type, data, partnerid, originator="OTHERUSR"):
        with self._lock:
            order_id = self._new_order_id()
            self.pending[order_id] = PendingOrder(order_type, order_id, partnerid, data, originator)
            return order_id

    # --- protocol -----------------------------------------------------------

    def _new_order_id(self):
        n = next(self._order_ids)
        return "A%03d" % n if n < 1000 else "B%03d" % (n % 1000)

    def handle(self, body):
        """The response document (bytes) to a request document (bytes)."""
        with self._lock:
            self.requests.append(body)
            try:
                root = etree.fromstring(body, etree.XMLParser(resolve_entities=False, no_network=True))
            except etree.XMLSyntaxError:
                return self._render(self._fault_response("H004", "ebicsRequest", Fault(INVALID_XML), None))
            ns = etree.QName(root).namespace
            kind = etree.QName(root).localname
            if ns == P.H000:
                return self._render(self._hev(root))
            version = P.VERSIONS.get(ns)
            if version is None:
                return self._render(self._fault_response("H004", "ebicsRequest", Fault(INVALID_XML), None))
            try:
                errors = P.schema_errors(version, root)
                if errors:
                    raise Fault(INVALID_XML, detail=errors)
                if kind == "ebicsUnsecuredRequest":
                    response = self._unsecured(root, version)
                elif kind == "ebicsNoPubKeyDigestsRequest":
                    response = self._hpb(root, version)
                elif kind == "ebicsUnsignedRequest":
                    response = self._unsigned(root, version)
                elif kind == "ebicsRequest":
                    response = self._request(root, version)
                else:
                    raise Fault(INVALID_REQUEST, detail=kind)
            except Fault as fault:
                self.faults.append(fault)
                response = self._fault_response(version, kind, fault, root)
            except Exception:  # noqa: BLE001 - a bank fault must still answer
                fault = Fault(INTERNAL_ERROR, detail=traceback.format_exc())
                self.faults.append(fault)
                response = self._fault_response(version, kind, fault, root)
            return self._render(response)

    def _render(self, root):
        # the bank's own answers must follow the schema too
        ns = etree.QName(root).namespace
        errors = P.schema_errors("hev" if ns == P.H000 else P.VERSIONS[ns], root)
        if errors:
            self.response_errors.append(errors)
        if self.edit_answer is not None:
            self.edit_answer(root)
        return etree.tostring(root, xml_declaration=True, encoding="UTF-8")

    def resign(self, root):
        P.sign_document(root, self.keys["X"])

    # --- HEV ------------------------------------------------------------

    def _hev(self, root):
        errors = P.schema_errors("hev", root)
        code = OK
        if errors:
            code = INVALID_XML
        elif root.findtext("{%s}HostID" % P.H000) != self.host_id:
            code = INVALID_HOST_ID
        E = _Maker(P.H000)
        response = E("ebicsHEVResponse", E("SystemReturnCode", E("ReturnCode", code), E("ReportText", REPORTS[code])))
        if code == OK:
            response.append(E("VersionNumber", "02.40", ProtocolVersion="H003"))
            response.append(E("VersionNumber", "02.50", ProtocolVersion="H004"))
        return response

    # --- request helpers ---------------------------------------------------

    def _static(self, root):
        return root.find("{*}header/{*}static")

    def _identify(self, root, version, states):
        """The subscriber of a request, checked against the host and states."""
        static = self._static(root)
        if static.findtext("{*}HostID") != self.host_id:
            raise Fault(INVALID_HOST_ID)
        partnerid = static.findtext("{*}PartnerID")
        userid = static.findtext("{*}UserID")
        sub = self.subscribers.get((partnerid, userid))
        if sub is None:
            if any(u == userid for (_, u) in self.subscribers):
                raise Fault(PARTNER_ID_MISMATCH)
            raise Fault(USER_UNKNOWN)
        if sub.state not in states:
            raise Fault(INVALID_USER_OR_USER_STATE, detail=sub.state)
        return sub

    def _check_nonce(self, root):
        nonce = self._static(root).findtext("{*}Nonce")
        if nonce is not None:
            if nonce.upper() in self.nonces:
                raise Fault(TX_MESSAGE_REPLAY)
            self.nonces.add(nonce.upper())

    def _authenticate(self, root, sub):
        reason = P.verify_document(root, sub.keys["X"])
        if reason:
            raise Fault(AUTHENTICATION_FAILED, detail=reason)

    def _order_details(self, root):
        details = self._static(root).find("{*}OrderDetails")
        return details.findtext("{*}OrderType"), details.findtext("{*}OrderID"), details.findtext("{*}OrderAttribute")

    def _order_id(self, version, given):
        """H004 banks assign order ids; H003 clients send theirs."""
        if version == "H003":
            if not given:
                raise Fault(INVALID_REQUEST_CONTENT, detail="OrderID missing")
            return given
        return self._new_order_id()

    # --- key management ---------------------------------------------------

    def _key_response(self, version, code=OK, body_code=OK, order_id=None, data=None):
        E = _Maker(P.NAMESPACES[version])
        mutable = E("mutable")
        if order_id:
            mutable.append(E("OrderID", order_id))
        mutable.append(E("ReturnCode", code))
        mutable.append(E("ReportText", REPORTS.get(code, code)))
        body = E("body")
        if data is not None:
            body.append(data)
        body.append(E("ReturnCode", body_code, authenticate="true"))
        return E("ebicsKeyManagementResponse",
                 E("header", E("static"), mutable, authenticate="true"), body,
                 Version=version, Revision="1")

    def _read_order_data(self, text, key=None):
        try:
            data = P.unpack(text, key)
            return data, etree.fromstring(data)
        except Exception as e:  # noqa: BLE001 - any failure is a format error
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail=str(e))

    def _check_order_xml(self, version, root, tag, sub):
        if etree.QName(root).localname != tag:
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail="root " + root.tag)
        errors = P.schema_errors(version, root)
        if errors:
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail=errors)
        if root.findtext("{*}PartnerID") != sub.partnerid or root.findtext("{*}UserID") != sub.userid:
            raise Fault(INVALID_REQUEST_CONTENT, detail="order data names another subscriber")

    def _key_info(self, info, letter):
        """(public key, version, certificates) from a ...PubKeyInfo element."""
        value = info.find("{*}PubKeyValue/{%s}RSAKeyValue" % P.DS)
        certificates = [P.unb64(c.text) for c in info.iter("{%s}X509Certificate" % P.DS)]
        if value is None:
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail="no RSAKeyValue")
        key = P.public_key_from(value.findtext("{%s}Modulus" % P.DS), value.findtext("{%s}Exponent" % P.DS))
        tag = {"A": "SignatureVersion", "X": "AuthenticationVersion", "E": "EncryptionVersion"}[letter]
        return key, info.findtext("{*}" + tag), certificates

    def _set_key(self, sub, letter, info):
        key, version, certificates = self._key_info(info, letter)
        sub.keys[letter] = key
        sub.versions[letter] = version
        sub.certificates[letter] = certificates

    def _unsecured(self, root, version):
        order_type, order_id, attribute = self._order_details(root)
        if order_type not in ("INI", "HIA"):
            raise Fault(INVALID_ORDER_TYPE, detail=order_type)
        if order_type == "INI":
            sub = self._identify(root, version, (NEW, HIA_RECEIVED))
        else:
            sub = self._identify(root, version, (NEW, INI_RECEIVED))
        if version == "H003":
            self._order_id(version, order_id)
        text = root.findtext("{*}body/{*}DataTransfer/{*}OrderData")
        _, data = self._read_order_data(text)
        if order_type == "INI":
            self._check_order_xml(version, data, "SignaturePubKeyOrderData", sub)
            self._set_key(sub, "A", data.find("{%s}SignaturePubKeyInfo" % P.S001))
            sub.state = INI_RECEIVED if sub.state == NEW else INITIALISED
        else:
            self._check_order_xml(version, data, "HIARequestOrderData", sub)
            self._set_key(sub, "X", data.find("{*}AuthenticationPubKeyInfo"))
            self._set_key(sub, "E", data.find("{*}EncryptionPubKeyInfo"))
            sub.state = HIA_RECEIVED if sub.state == NEW else INITIALISED
        return self._key_response(version, order_id=None if version == "H003" else self._new_order_id())

    def _hpb(self, root, version):
        order_type, _, _ = self._order_details(root)
        sub = self._identify(root, version, (READY,))
        self._authenticate(root, sub)
        self._check_nonce(root)
        if order_type != "HPB":
            raise Fault(INVALID_ORDER_TYPE, detail=order_type)
        ns = P.NAMESPACES[version]
        E = _Maker(ns)
        data = E("HPBResponseOrderData",
                 self._pub_key_info(E, "AuthenticationPubKeyInfo", "AuthenticationVersion", "X002", self.keys["X"]),
                 self._pub_key_info(E, "EncryptionPubKeyInfo", "EncryptionVersion", "E002", self.keys["E"]),
                 E("HostID", self.host_id))
        assert P.schema(version).validate(data), P.schema(version).error_log
        key = os.urandom(16)
        transfer = E("DataTransfer", self._encryption_info(E, sub, key),
                     E("OrderData", P.pack(etree.tostring(data, xml_declaration=True, encoding="UTF-8"), key)))
        return self._key_response(version, data=transfer)

    def _pub_key_info(self, E, tag, version_tag, version, key):
        modulus, exponent = P.rsa_key_value(key.public_key())
        return E(tag, E("PubKeyValue", E.ds("RSAKeyValue", E.ds("Modulus", modulus), E.ds("Exponent", exponent))),
                 E(version_tag, version))

    def _encryption_info(self, E, sub, key):
        return E("DataEncryptionInfo",
                 E("EncryptionPubKeyDigest", P.b64(P.key_digest(sub.keys["E"])), Version="E002",
                   Algorithm=P.SHA256),
                 E("TransactionKey", P.b64(P.rsa_encrypt(sub.keys["E"], key))),
                 authenticate="true")

    def _unsigned(self, root, version):
        order_type, _, _ = self._order_details(root)
        if order_type != "H3K":
            raise Fault(INVALID_ORDER_TYPE, detail=order_type)
        sub = self._identify(root, version, (NEW,))
        transfer = root.find("{*}body/{*}DataTransfer")
        _, data = self._read_order_data(transfer.findtext("{*}OrderData"))
        self._check_order_xml(version, data, "H3KRequestOrderData", sub)
        keys = {}
        for letter, tag, vtag in (("A", "SignatureCertificateInfo", "SignatureVersion"),
                                  ("X", "AuthenticationCertificateInfo", "AuthenticationVersion"),
                                  ("E", "EncryptionCertificateInfo", "EncryptionVersion")):
            info = data.find("{*}" + tag)
            certificates = [P.unb64(c.text) for c in info.iter("{%s}X509Certificate" % P.DS)]
            key = x509.load_der_x509_certificate(certificates[0]).public_key()
            keys[letter] = (key, info.findtext("{*}" + vtag), certificates)
        raw = P.unpack(transfer.findtext("{*}OrderData"))
        self._verify_user_signature(version, sub, transfer.findtext("{*}SignatureData"), None,
                                    P.order_data_digest(raw), keys["A"][0], keys["A"][1])
        for letter, (key, kversion, certificates) in keys.items():
            sub.keys[letter], sub.versions[letter], sub.certificates[letter] = key, kversion, certificates
        sub.state = INITIALISED
        return self._key_response(version, order_id=self._new_order_id())

    def _user_signatures(self, version, sub, text, key):
        """(PartnerID, UserID, SignatureVersion, signature bytes) of each
        signature of the S001 document in SignatureData."""
        try:
            doc = etree.fromstring(P.unpack(text, key))
        except Exception as e:  # noqa: BLE001
            raise Fault(INVALID_SIGNATURE_FILE_FORMAT, business=True, detail=str(e))
        if doc.tag != "{%s}UserSignatureData" % P.S001 or not P.schema(version).validate(doc):
            raise Fault(INVALID_SIGNATURE_FILE_FORMAT, business=True)
        found = []
        for sig in doc.findall("{%s}OrderSignatureData" % P.S001):
            found.append((sig.findtext("{%s}PartnerID" % P.S001), sig.findtext("{%s}UserID" % P.S001),
                          sig.findtext("{%s}SignatureVersion" % P.S001),
                          P.unb64(sig.findtext("{%s}SignatureValue" % P.S001))))
        return found

    def _verify_user_signature(self, version, sub, text, key, digest, public_key=None, key_version=None):
        public_key = public_key or sub.keys["A"]
        key_version = key_version or sub.versions["A"]
        for partnerid, userid, sversion, value in self._user_signatures(version, sub, text, key):
            if (partnerid, userid) != (sub.partnerid, sub.userid) or sversion != key_version:
                continue
            if P.verify_order_signature(public_key, sversion, value, digest):
                return
        raise Fault(SIGNATURE_VERIFICATION_FAILED, business=True)

    # --- transactions -------------------------------------------------------

    def _request(self, root, version):
        static = self._static(root)
        phase = root.findtext("{*}header/{*}mutable/{*}TransactionPhase")
        txid = static.findtext("{*}TransactionID")
        if txid is not None:
            if static.findtext("{*}HostID") != self.host_id:
                raise Fault(INVALID_HOST_ID)
            tx = self.transactions.get(txid.upper())
            if tx is None or tx.done:
                raise Fault(TX_UNKNOWN_TXID)
            self._authenticate(root, tx.subscriber)
            if phase == "Transfer":
                return self._transfer(root, tx)
            if phase == "Receipt" and tx.kind == "download":
                return self._receipt(root, tx)
            raise Fault(INVALID_REQUEST, detail="phase " + phase)
        sub = self._identify(root, version, (READY,))
        self._authenticate(root, sub)
        self._check_nonce(root)
        if phase != "Initialisation":
            raise Fault(INVALID_REQUEST, detail="phase " + phase)
        digests = static.find("{*}BankPubKeyDigests")
        for letter, tag in (("X", "Authentication"), ("E", "Encryption")):
            element = digests.find("{*}" + tag)
            if P.unb64(element.text) != P.key_digest(self.keys[letter].public_key()):
                raise Fault(BANK_PUBKEY_UPDATE_REQUIRED)
        order_type, order_id, attribute = self._order_details(root)
        if order_type in KEY_MANAGEMENT:
            raise Fault(INVALID_ORDER_TYPE, detail=order_type)
        if static.find("{*}NumSegments") is not None or root.find("{*}body/{*}DataTransfer") is not None:
            return self._upload_init(root, version, sub, order_type, order_id, attribute)
        return self._download_init(root, version, sub, order_type, order_id, attribute)

    def _new_transaction(self, *args):
        tx = _Transaction(*args)
        tx.id = os.urandom(16).hex().upper()
        self.transactions[tx.id] = tx
        return tx

    def _upload_init(self, root, version, sub, order_type, order_id, attribute):
        if order_type in SIGNATURE_ONLY:
            if attribute != "UZHNN":
                raise Fault(INCOMPATIBLE_ORDER_ATTRIBUTE)
        elif attribute == "UZHNN":
            raise Fault(INCOMPATIBLE_ORDER_ATTRIBUTE)
        order_id = self._order_id(version, order_id)
        transfer = root.find("{*}body/{*}DataTransfer")
        info = transfer.find("{*}DataEncryptionInfo") if transfer is not None else None
        if info is None or transfer.find("{*}SignatureData") is None:
            raise Fault(INVALID_REQUEST_CONTENT, detail="no signature data")
        if P.unb64(info.findtext("{*}EncryptionPubKeyDigest")) != P.key_digest(self.keys["E"].public_key()):
            raise Fault(BANK_PUBKEY_UPDATE_REQUIRED)
        try:
            key = P.rsa_decrypt(self.keys["E"], P.unb64(info.findtext("{*}TransactionKey")))
        except ValueError:
            raise Fault(INVALID_REQUEST_CONTENT, detail="transaction key does not decrypt")
        tx = self._new_transaction("upload", sub, version, order_type, order_id, attribute)
        tx.key = key
        tx.signature = transfer.findtext("{*}SignatureData")
        tx.params_element = self._static(root).find("{*}OrderDetails")[-1]
        tx.params = etree.tostring(tx.params_element)
        num = self._static(root).findtext("{*}NumSegments")
        tx.num_segments = int(num) if num is not None else 0
        # the signature document must be readable before any data is taken
        self._user_signatures(version, sub, tx.signature, key)
        if order_type in SIGNATURE_ONLY and tx.num_segments == 0:
            self._finish_signature_order(tx)
        return self._response(version, tx, "Initialisation", order_id=order_id)

    def _transfer(self, root, tx):
        number_element = root.find("{*}header/{*}mutable/{*}SegmentNumber")
        if number_element is None:
            raise Fault(INVALID_REQUEST_CONTENT, detail="no SegmentNumber")
        number = int(number_element.text)
        last = number_element.get("lastSegment") in ("true", "1")
        if tx.kind == "download":
            if number > tx.num_segments:
                raise Fault(TX_SEGMENT_NUMBER_EXCEEDED)
            return self._response(tx.version, tx, "Transfer", segment=number)
        text = root.findtext("{*}body/{*}DataTransfer/{*}OrderData") or ""
        if 1 <= number <= len(tx.segments) and tx.segments[number - 1] == text:
            # a segment sent again after a time-out: answered once more
            return self._response(tx.version, tx, "Transfer", segment=number, order_id=tx.order_id)
        expected = len(tx.segments) + 1
        if number > tx.num_segments or number != expected or last != (number == tx.num_segments):
            raise Fault(TX_SEGMENT_NUMBER_EXCEEDED, detail="segment %d of %d" % (number, tx.num_segments))
        if len(text) > 1048576:
            raise Fault(SEGMENT_SIZE_EXCEEDED)
        tx.segments.append(text)
        if last:
            self._finish_upload(tx)
        return self._response(tx.version, tx, "Transfer", segment=number, order_id=tx.order_id)

    def _finish_upload(self, tx):
        if tx.order_type in SIGNATURE_ONLY:
            return self._finish_signature_order(tx)
        tx.done = True
        sub = tx.subscriber
        try:
            data = P.unpack("".join(tx.segments), tx.key)
        except Exception as e:  # noqa: BLE001
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail=str(e))
        self._verify_user_signature(tx.version, sub, tx.signature, tx.key, P.order_data_digest(data))
        if tx.order_type in KEY_UPLOADS:
            self._change_keys(tx, data)
        self._store_upload(tx, data)

    def _store_upload(self, tx, data):
        sub = tx.subscriber
        path = os.path.join(self.directory, "upload", "%06d-%s-%s" % (next(self._sequence), tx.order_type,
                                                                      tx.order_id))
        with open(path, "wb") as f:
            f.write(data)
        self.uploads.append(Upload(path, tx.order_type, tx.order_id, sub.partnerid, sub.userid, tx.params,
                                   tx.attribute))

    def _change_keys(self, tx, data):
        sub = tx.subscriber
        try:
            doc = etree.fromstring(data)
        except etree.XMLSyntaxError as e:
            raise Fault(INVALID_ORDER_DATA_FORMAT, business=True, detail=str(e))
        tag = {"HCA": "HCARequestOrderData", "HCS": "HCSRequestOrderData", "PUB": "SignaturePubKeyOrderData"}
        self._check_order_xml(tx.version, doc, tag[tx.order_type], sub)
        if tx.order_type in ("HCA", "HCS"):
            self._set_key(sub, "X", doc.find("{*}AuthenticationPubKeyInfo"))
            self._set_key(sub, "E", doc.find("{*}EncryptionPubKeyInfo"))
        if tx.order_type in ("HCS", "PUB"):
            self._set_key(sub, "A", doc.find("{%s}SignaturePubKeyInfo" % P.S001))

    def _finish_signature_order(self, tx):
        """HVE/HVS: the signature covers the digest of a pending order."""
        tx.done = True
        params = tx.params_element
        order_id = params.findtext("{*}OrderID")
        order = self.pending.get(order_id)
        if order is None or order.cancelled or order.order_type != params.findtext("{*}OrderType"):
            raise Fault(ORDERID_UNKNOWN, business=True)
        sub = tx.subscriber
        if tx.order_type == "HVE":
            if sub.userid in order.signers:
                raise Fault(DUPLICATE_SIGNATURE, business=True)
            self._verify_user_signature(tx.version, sub, tx.signature, tx.key, order.digest)
            order.signers.append(sub.userid)
        else:
            self._verify_user_signature(tx.version, sub, tx.signature, tx.key, order.digest)
            order.cancelled = True
        self._store_upload(tx, b"")

    def _download_init(self, root, version, sub, order_type, order_id, attribute):
        if attribute != "DZHNN":
            raise Fault(INCOMPATIBLE_ORDER_ATTRIBUTE)
        params = self._static(root).find("{*}OrderDetails")[-1]
        if order_type in GENERATED_DOWNLOADS and not self.downloads_left(order_type):
            data = self._generated(version, order_type, params, sub)
            path = None
        else:
            files = self.downloads_left(order_type)
            if not files:
                raise Fault(NO_DOWNLOAD_DATA_AVAILABLE, business=True)
            path = files[0]
            with open(path, "rb") as f:
                data = f.read()
        tx = self._new_transaction("download", sub, version, order_type, None, attribute)
        tx.key = os.urandom(16)
        tx.source = path
        text = P.pack(data, tx.key)
        count = None
        if path and os.path.exists(path + ".segments"):
            with open(path + ".segments") as f:
                count = int(f.read())
        size = -(-len(text) // count) if count else self.download_segment_size
        size = -(-size // 4) * 4  # every segment is Base64 of its own
        tx.segments = [text[i:i + size] for i in range(0, len(text), size)] or [""]
        tx.num_segments = len(tx.segments)
        return self._response(version, tx, "Initialisation", segment=1)

    def _receipt(self, root, tx):
        code = root.findtext("{*}body/{*}TransferReceipt/{*}ReceiptCode")
        tx.done = True
        if code == "0":
            if tx.source and os.path.exists(tx.source):
                os.remove(tx.source)
                if os.path.exists(tx.source + ".segments"):
                    os.remove(tx.source + ".segments")
            return self._response(tx.version, tx, "Receipt", code=DOWNLOAD_POSTPROCESS_DONE)
        return self._response(tx.version, tx, "Receipt", code=DOWNLOAD_POSTPROCESS_SKIPPED)

    def _open_orders(self, sub):
        return [o for o in self.pending.values() if not o.cancelled and o.partnerid == sub.partnerid]

    def _signing_info(self, E, order):
        # the originator signed; one more signature completes the order
        done = 1 + len(order.signers)
        return E("SigningInfo", NumSigRequired="2", NumSigDone=str(done), readyToBeSigned=str(done < 2).lower())

    def _originator(self, E, order):
        return E("OriginatorInfo", E("PartnerID", order.partnerid), E("UserID", order.originator),
                 E("Timestamp", order.timestamp))

    def _generated(self, version, order_type, params, sub):
        """Order data the bank makes itself (distributed signature lists)."""
        ns = P.NAMESPACES[version]
        E = _Maker(ns)
        if order_type == "HVU":
            doc = E("HVUResponseOrderData")
            for order in self._open_orders(sub):
                doc.append(E("OrderDetails", E("OrderType", order.order_type), E("OrderID", order.order_id),
                             E("OrderDataSize", str(len(order.data))), self._signing_info(E, order),
                             self._originator(E, order)))
            if not len(doc):
                raise Fault(NO_DOWNLOAD_DATA_AVAILABLE, business=True)
        elif order_type == "HVD":
            order = self.pending.get(params.findtext("{*}OrderID"))
            if order is None or order.cancelled:
                raise Fault(ORDERID_UNKNOWN, business=True)
            doc = E("HVDResponseOrderData", E("DataDigest", P.b64(order.digest), SignatureVersion=sub.versions["A"]),
                    E("DisplayFile", P.b64(order.data[:1000])), E("OrderDataAvailable", "true"),
                    E("OrderDataSize", str(len(order.data))), E("OrderDetailsAvailable", "false"))
        elif order_type == "HAA":
            doc = E("HAAResponseOrderData", E("OrderTypes", " ".join(DOWNLOAD_TYPES)))
        elif order_type == "HPD":
            doc = E("HPDResponseOrderData",
                    E("AccessParams", E("URL", self.url or "https://127.0.0.1/ebics"),
                      E("Institute", "Zelvora Test Bank"), E("HostID", self.host_id)),
                    E("ProtocolParams", E("Version", E("Protocol", "H003 H004"), E("Authentication", "X002"),
                                          E("Encryption", "E002"), E("Signature", "A005 A006"))))
        elif order_type in ("HKD", "HTD"):
            users = [s for s in self.subscribers.values() if s.partnerid == sub.partnerid]
            orders = [E("OrderInfo", E("OrderType", t), E("TransferType", "Upload"), E("Description", t))
                      for t in UPLOAD_TYPES]
            orders += [E("OrderInfo", E("OrderType", t), E("TransferType", "Download"), E("Description", t))
                       for t in DOWNLOAD_TYPES]
            partner = E("PartnerInfo", E("AddressInfo", E("Name", "Partner " + sub.partnerid)),
                        E("BankInfo", E("HostID", self.host_id)), *orders)
            doc = E(order_type + "ResponseOrderData", partner)
            for user in (users if order_type == "HKD" else [sub]):
                doc.append(E("UserInfo", E("UserID", user.userid, Status="1" if user.state == READY else "2"),
                             E("Permission", E("OrderTypes", " ".join(UPLOAD_TYPES + DOWNLOAD_TYPES)))))
        else:
            raise Fault(NO_DOWNLOAD_DATA_AVAILABLE, business=True)
        errors = P.schema_errors(version, doc)
        if errors:
            raise Fault(INTERNAL_ERROR, detail=errors)
        return etree.tostring(doc, xml_declaration=True, encoding="UTF-8")

    # --- responses ------------------------------------------------------------

    def _response(self, version, tx, phase, segment=None, order_id=None, code=OK, body_code=OK):
        E = _Maker(P.NAMESPACES[version])
        static = E("static")
        if tx is not None:
            static.append(E("TransactionID", tx.id))
            if tx.kind == "download" and phase == "Initialisation":
                static.append(E("NumSegments", str(tx.num_segments)))
        mutable = E("mutable", E("TransactionPhase", phase))
        if segment is not None:
            mutable.append(E("SegmentNumber", str(segment),
                             lastSegment="true" if segment == tx.num_segments else "false"))
        if order_id and version == "H004":  # H003 clients choose the order id
            mutable.append(E("OrderID", order_id))
        mutable.append(E("ReturnCode", code))
        mutable.append(E("ReportText", REPORTS.get(code, code)))
        body = E("body")
        if tx is not None and tx.kind == "download" and phase in ("Initialisation", "Transfer"):
            transfer = E("DataTransfer")
            if phase == "Initialisation":
                transfer.append(self._encryption_info(E, tx.subscriber, tx.key))
            transfer.append(E("OrderData", tx.segments[segment - 1]))
            body.append(transfer)
        body.append(E("ReturnCode", body_code, authenticate="true"))
        root = E("ebicsResponse", E("header", static, mutable, authenticate="true"),
                 P.auth_signature_element(P.NAMESPACES[version]), body, Version=version, Revision="1")
        P.sign_document(root, self.keys["X"])
        return root

    def _fault_response(self, version, kind, fault, request):
        if kind in ("ebicsUnsecuredRequest", "ebicsNoPubKeyDigestsRequest", "ebicsUnsignedRequest"):
            if fault.business:
                return self._key_response(version, body_code=fault.code)
            return self._key_response(version, code=fault.code)
        phase = "Initialisation"
        tx = None
        if request is not None:
            phase = request.findtext("{*}header/{*}mutable/{*}TransactionPhase") or phase
            txid = request.findtext("{*}header/{*}static/{*}TransactionID")
            tx = self.transactions.get((txid or "").upper())
        if tx is not None:
            # a faulty transfer ends the transaction; the answer names it only
            tx.done = True
            kind = tx.kind
            tx.kind = "ended"
        if fault.business:
            response = self._response(version, tx, phase, body_code=fault.code)
        else:
            response = self._response(version, tx, phase, code=fault.code)
        if tx is not None:
            tx.kind = kind
        return response


class _Maker:
    """A tiny element factory with one default namespace and the ds prefix."""

    def __init__(self, ns):
        self.ns = ns
        self.nsmap = {None: ns, "ds": P.DS} if ns != P.H000 else {None: ns}
        self.ds = lambda tag, *children, **attrs: self._make(P.DS, tag, children, attrs)

    def __call__(self, tag, *children, **attrs):
        return self._make(self.ns, tag, children, attrs)

    def _make(self, ns, tag, children, attrs):
        element = etree.Element("{%s}%s" % (ns, tag), nsmap=self.nsmap)
        for name, value in attrs.items():
            element.set(name, value)
        for child in children:
            if isinstance(child, str):
                element.text = child
            else:
                element.append(child)
        return element
