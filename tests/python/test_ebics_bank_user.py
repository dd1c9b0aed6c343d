"""EbicsBank, EbicsUser with its keys and certificates, and the settings of
EbicsClient."""

import hashlib
import json
import subprocess

import pytest

from ebics_support import (PASSPHRASE, EbicsKey, ebics, openssl, openssl_certificate,
                           openssl_key, private_pem, ring, subscriber)

URL = "https://ebics.example.com/ebicsweb"


def public(key, version):
    return EbicsKey(version, (int(key.mod["hex"], 16), int(key.exp["hex"], 16)))


@pytest.fixture(scope="module")
def complete():
    return subscriber()


@pytest.fixture(scope="module")
def bank_keys(complete):
    return {"X": public(complete._keys["X"], "X002"), "E": public(complete._keys["E"], "E002")}


# --- EbicsBank ---------------------------------------------------------------


@pytest.mark.parametrize("url", ["HTTPS://ebics.example.com", "http://ebics.example.com", "https:/x", ""])
def test_bank_refuses_other_schemes(url):
    with pytest.raises(ValueError, match="^url must start with 'https://'$"):
        ebics.EbicsBank(ring(), "HOST", url)


def test_bank_without_keys():
    bank = ebics.EbicsBank(ring(), b"HostId", b"https://")
    assert (bank.hostid, bank.url) == ("HostId", "https://")
    assert str(bank) == "HostID: HostId\nURL: https://\n\nNo encryption key\nNo authentication key"
    with pytest.raises(RuntimeError, match="^no keys available$"):
        bank.export_keys()
    with pytest.raises(NotImplementedError, match="^order id generator not implemented$"):
        bank._next_order_id("ANY")
    with pytest.raises(AttributeError):
        bank.hostid = "OTHER"
    with pytest.raises(TypeError, match="hostid"):
        ebics.EbicsBank(ring(), 7, URL)


def test_bank_activates_fetched_keys(tmp_path, bank_keys):
    path = tmp_path / "keys.json"
    r = ebics.EbicsKeyRing(str(path), PASSPHRASE)
    bank = ebics.EbicsBank(r, "myhost", URL)
    assert bank.keyring is r
    r["~MYHOST"] = bank_keys
    assert bank._keys == {}  # still the keys it had
    assert bank.activate_keys() is None
    stored = json.loads(path.read_text())
    assert "@MYHOST" in stored and "~MYHOST" not in stored
    assert sorted(bank._keys) == ["E", "X"]
    text = str(bank)
    assert text.startswith("HostID: myhost\nURL: " + URL + "\n\n" + str(bank._keys["E"]))
    assert text.endswith(str(bank._keys["X"]))
    exported = bank.export_keys()
    assert sorted(exported) == ["E002", "X002"]
    for pem in exported.values():
        assert pem.startswith("-----BEGIN PUBLIC KEY-----")
        openssl("pkey", "-pubin", "-noout", data=pem.encode())
    # A lower-case host id finds the set stored upper-cased.
    assert sorted(ebics.EbicsBank(r, "MyHost", URL)._keys) == ["E", "X"]
    with pytest.raises(RuntimeError, match="^no keys to activate$"):
        bank.activate_keys()
    assert bank.activate_keys(fail_silently=True) is None
    assert sorted(bank._keys) == ["E", "X"]


def test_empty_waiting_set_keeps_the_keys(bank_keys):
    r = ring()
    r["@HOST"] = bank_keys
    bank = ebics.EbicsBank(r, "HOST", URL)
    r["~HOST"] = {}
    with pytest.raises(RuntimeError, match="^no keys to activate$"):
        bank.activate_keys()
    assert sorted(bank._keys) == ["E", "X"]
    assert "~HOST" not in r


# --- EbicsUser: identity and keys -------------------------------------------


@pytest.mark.parametrize("systemid", [None, ""])
def test_user_without_keys(systemid):
    user = ebics.EbicsUser(ring(), b"PARTNER", "USER", systemid)
    assert (user.partnerid, user.userid, user.systemid) == ("PARTNER", "USER", systemid)
    assert str(user) == ("PartnerID: PARTNER\nUserID: USER\nSystemID: n/a\n\n"
                         "No signature key\nNo encryption key\nNo authentication key")
    with pytest.raises(RuntimeError, match="^no keys available$"):
        user.export_keys("secret")
    with pytest.raises(RuntimeError, match="^no keys available$"):
        user.create_certificates(CN="x")
    assert user.export_certificates() == {}
    with pytest.raises(AttributeError):
        user.userid = "OTHER"


@pytest.mark.parametrize("value, expected", [("yes", True), (0, False), (1, True), ("", False), (None, False)])
def test_manual_approval(value, expected):
    user = ebics.EbicsUser(ring(), "P", "U")
    assert user.manual_approval is False
    user.manual_approval = value
    assert user.manual_approval is expected


def test_create_keys(complete):
    keys = complete._keys
    assert {t: k.version for t, k in keys.items()} == {"A": "A006", "E": "E002", "X": "X002"}
    assert all(k.has_private() and len(k.mod["hex"]) == 1536 // 4 for k in keys.values())
    assert "SystemID: n/a\n\n" + str(keys["A"]) + "\n" + str(keys["E"]) + "\n" + str(keys["X"]) in str(complete)
    for call in (lambda: complete.create_keys(), lambda: complete.import_keys(A006=b"")):
        with pytest.raises(RuntimeError, match="^keys already present$"):
            call()
    # Read back from the ring by a new user object.
    again = ebics.EbicsUser(complete.keyring, "PARTNER1", "USER0001")
    assert {t: k.mod["hex"] for t, k in again._keys.items()} == {t: k.mod["hex"] for t, k in keys.items()}


def test_key_digest_follows_the_rule(complete):
    for key in complete._keys.values():
        text = key.exp["hex"].lstrip("0") + " " + key.mod["hex"].lstrip("0")
        assert key.hash["hex"] == hashlib.sha256(text.encode("ascii")).hexdigest()


@pytest.mark.parametrize("args, error, message", [
    (("a006",), TypeError, "keyversion"),
    (("E002",), TypeError, "keyversion"),
    (("A006", 1024), ValueError, "^bitlength must be between 1536 and 4096$"),
    (("A006", "2048"), TypeError, "bitlength"),
])
def test_create_keys_refusals(args, error, message):
    keys = {}
    user = ebics.EbicsUser(ring(keys), "P", "U")
    with pytest.raises(error, match=message):
        user.create_keys(*args)
    assert user._keys == {} and keys == {}


def test_create_keys_a005():
    assert subscriber(keyversion="A005")._keys["A"].version == "A005"


def test_import_keys_step_by_step(tmp_path):
    keys = {}
    user = ebics.EbicsUser(ring(keys), "P", "U")
    e002 = openssl_key(tmp_path / "e.pem")
    user.import_keys(E002=e002)
    assert list(user._keys) == ["E"]
    der = openssl("pkey", "-in", str(tmp_path / "e.pem"), "-outform", "DER")
    openssl_key(tmp_path / "x.pem")
    x002 = openssl("pkey", "-in", str(tmp_path / "x.pem"), "-outform", "DER")
    user.import_keys(a006=openssl_key(tmp_path / "a.pem").decode(), X002=x002)
    assert {t: k.version for t, k in user._keys.items()} == {"E": "E002", "A": "A006", "X": "X002"}
    assert EbicsKey("E002", der).mod == user._keys["E"].mod
    assert sorted(keys["#USER"]) == ["A", "E", "X"]


def test_import_encrypted_key(tmp_path):
    openssl_key(tmp_path / "a.pem")
    encrypted = openssl("pkey", "-in", str(tmp_path / "a.pem"), "-aes256", "-passout", "pass:geheim12")
    user = ebics.EbicsUser(ring(), "P", "U")
    user.import_keys(passphrase="geheim12", A005=encrypted)
    assert user._keys["A"].version == "A005"


def test_import_keys_refusals(tmp_path, complete):
    keys = {}
    user = ebics.EbicsUser(ring(keys), "P", "U")
    pem = openssl_key(tmp_path / "a.pem")
    public_pem = openssl("pkey", "-in", str(tmp_path / "a.pem"), "-pubout")
    with pytest.raises(ValueError, match="^key A006 is not a private key$"):
        user.import_keys(A006=public_pem)
    with pytest.raises(ValueError, match='^Unsupported key version "B001"$'):
        user.import_keys(b001=pem)
    # Two signature keys in one call: which one would win is arbitrary.
    with pytest.raises(ValueError, match="type 'A'"):
        user.import_keys(A005=pem, A006=pem)
    with pytest.raises(TypeError, match="A006"):
        user.import_keys(A006=5)
    assert user._keys == {} and keys == {}
    locked = ebics.EbicsUser(ebics.EbicsKeyRing({}), "P", "U")
    with pytest.raises(RuntimeError, match="^passphrase required to store private keys$"):
        locked.import_keys(A006=pem)


def test_create_keys_keeps_a_partial_set(tmp_path):
    path = tmp_path / "keys.json"
    user = ebics.EbicsUser(ebics.EbicsKeyRing(str(path), PASSPHRASE), "P", "U")
    user.keyring.set_pbkdf_iterations(1000)
    user.import_keys(A006=openssl_key(tmp_path / "a.pem"))
    old = user._keys["A"].mod["hex"]
    user.create_keys(bitlength=1536)
    assert user._keys["A"].mod["hex"] != old
    stored = json.loads(path.read_text())
    backups = [name for name in stored if name.startswith("#USER_BACKUP_")]
    assert len(backups) == 1 and sorted(stored["#USER"]) == ["A", "E", "X"]
    assert user.keyring[backups[0]]["A"].mod["hex"] == old


def test_export_keys(complete, tmp_path):
    with pytest.raises(ValueError, match="^passphrase required$"):
        complete.export_keys("")
    with pytest.raises(TypeError, match="pkcs"):
        complete.export_keys("secret", 2)
    for pkcs, label in ((8, "-----BEGIN ENCRYPTED PRIVATE KEY-----"), (1, "-----BEGIN RSA PRIVATE KEY-----")):
        exported = complete.export_keys("sécret12", pkcs)
        assert sorted(exported) == ["A006", "E002", "X002"]
        for version, pem in exported.items():
            assert pem.startswith(label)
            # openssl reads it back with the Latin-1 bytes of the passphrase.
            (tmp_path / "p").write_bytes("sécret12".encode("latin-1"))
            modulus = openssl("rsa", "-noout", "-modulus", "-passin", f"file:{tmp_path / 'p'}", data=pem.encode())
            assert modulus.decode().strip().lower() == "modulus=" + complete._keys[version[0]].mod["hex"]


def test_passphrase_needed_to_read_user_keys(complete):
    keys = {}
    user = ebics.EbicsUser(ring(keys), "P", "U")
    user.create_keys(bitlength=1536)
    with pytest.raises(RuntimeError, match="^passphrase required to read private keys$"):
        ebics.EbicsUser(ebics.EbicsKeyRing(dict(keys)), "P", "U")


# --- EbicsUser: certificates ------------------------------------------------


def subject(pem):
    return openssl("x509", "-noout", "-subject", "-nameopt", "RFC2253", data=pem.encode()).decode().strip()


def test_create_certificates(tmp_path):
    path = tmp_path / "keys.json"
    user = ebics.EbicsUser(ebics.EbicsKeyRing(str(path), PASSPHRASE), "P", "U")
    user.create_keys(bitlength=1536)
    before = path.read_text()
    with pytest.raises(ValueError, match="^missing distinguished names$"):
        user.create_certificates(validity_period=2)
    assert path.read_text() == before and all(not k.cert_chain for k in user._keys.values())
    user.create_certificates(validity_period=2, commonName="Max Muster", organizationName="Muster GmbH", countryName="DE")
    certs = user.export_certificates()
    assert sorted(certs) == ["A006", "E002", "X002"]
    assert {len(chain) for chain in certs.values()} == {1}
    assert {subject(chain[0]) for chain in certs.values()} == {"subject=C=DE,O=Muster GmbH,CN=Max Muster"}
    for version, (pem,) in certs.items():
        # Each carries its own key.
        modulus = openssl("x509", "-noout", "-modulus", data=pem.encode()).decode().strip().lower()
        assert modulus == "modulus=" + user._keys[version[0]].mod["hex"]
    stored = json.loads(path.read_text())
    assert all(len(record["certs"]) == 1 for record in stored["#USER"].values())


@pytest.fixture()
def certified(tmp_path):
    user = subscriber(CN="Subscriber")
    ca_key = tmp_path / "ca.pem"
    openssl_key(ca_key)
    ca = openssl_certificate(ca_key, tmp_path / "ca.crt")
    return user, ca


@pytest.mark.parametrize("name", ["A005", "AB", "A0061", "B"])
def test_import_certificates_unknown_key(certified, name):
    user, ca = certified
    with pytest.raises(RuntimeError, match=f"^unknown key '{name}'$"):
        user.import_certificates(**{name.lower(): ca})


def test_import_certificates_chains(certified):
    user, ca = certified
    own_x = user._keys["X"].cert_chain[0]
    own_a = user._keys["A"].cert_chain[0].export("PEM")
    user.import_certificates(x002=[own_x.export("DER"), ca], E=[], a=own_a + ca)
    assert [c.fingerprint for c in user._keys["X"].cert_chain] == \
        [own_x.fingerprint, hashlib.sha256(openssl("x509", "-outform", "DER", data=ca.encode())).hexdigest()]
    assert user._keys["E"].cert_chain == ()
    assert len(user._keys["A"].cert_chain) == 2
    exported = user.export_certificates()
    assert exported["E002"] == [] and exported["X002"][1] == ca
    again = ebics.EbicsUser(user.keyring, "P", "U")
    assert len(again._keys["X"].cert_chain) == 2 and again._keys["E"].cert_chain == ()


def test_failed_import_changes_nothing(certified):
    user, ca = certified
    keys = user.keyring
    before = {t: k.cert_chain[0].fingerprint for t, k in user._keys.items()}
    own_a = user._keys["A"].cert_chain[0].export("DER")
    # The first keyword succeeds, the second names another key's certificate.
    with pytest.raises(ValueError, match="^public keys do not match$"):
        user.import_certificates(A=[own_a, ca], X=ca)
    assert {t: k.cert_chain[0].fingerprint for t, k in user._keys.items()} == before
    assert len(user._keys["A"].cert_chain) == 1
    assert len(ebics.EbicsUser(keys, "P", "U")._keys["A"].cert_chain) == 1


# --- EbicsClient settings ---------------------------------------------------


@pytest.fixture(scope="module")
def bank():
    return ebics.EbicsBank(ring(), "HOST", URL)


def test_client_defaults(bank, complete):
    client = ebics.EbicsClient(bank, None)
    assert (client.user, client.version, client.bank) == (None, "H004", bank)
    assert (client.check_ssl_certificates, client.timeout, client.suppress_no_data_error) == (True, 30, False)
    assert client.last_trans_id is None and client._trans_ids == []
    other = ebics.EbicsClient(bank, complete, b"H003")
    assert other.version == "H003" and other.user is complete
    for name in ("version", "bank", "user", "last_trans_id"):
        with pytest.raises(AttributeError):
            setattr(client, name, None)


def test_client_refuses(bank, tmp_path):
    user = ebics.EbicsUser(ring(), "P", "U")
    user.import_keys(A006=openssl_key(tmp_path / "a.pem"), E002=openssl_key(tmp_path / "e.pem"))
    with pytest.raises(RuntimeError, match="^not all user keys available$"):
        ebics.EbicsClient(bank, user)
    for version in ("H005", "h004"):
        with pytest.raises(TypeError, match="version"):
            ebics.EbicsClient(bank, None, version)
    with pytest.raises(TypeError, match="bank"):
        ebics.EbicsClient(None, None)
    with pytest.raises(TypeError, match="user"):
        ebics.EbicsClient(bank, "USER")


@pytest.mark.parametrize("name, value, stored", [
    ("timeout", 12.9, 12), ("timeout", "45", 45), ("timeout", 0, 0), ("timeout", -5, -5),
    ("timeout", 2**63 - 1, 2**63 - 1), ("timeout", -2**63, -2**63),
    ("check_ssl_certificates", 0, False), ("check_ssl_certificates", "no", True),
    ("suppress_no_data_error", 1, True),
])
def test_client_settings(bank, name, value, stored):
    client = ebics.EbicsClient(bank, None)
    setattr(client, name, value)
    assert getattr(client, name) == stored and type(getattr(client, name)) is type(stored)


@pytest.mark.parametrize("value, error, message", [
    ("soon", ValueError, None),
    (2**63, OverflowError, "^timeout 9223372036854775808 out of range$"),
    (-2**63 - 1, OverflowError, "^timeout -9223372036854775809 out of range$"),
    (float(2**70), OverflowError, "^timeout 1180591620717411303424 out of range$"),
])
def test_client_timeout_refused(bank, value, error, message):
    client = ebics.EbicsClient(bank, None)
    with pytest.raises(error, match=message):
        client.timeout = value
    assert client.timeout == 30


class OrderIds(ebics.EbicsBank):
    def __init__(self, ids, *args):
        super().__init__(*args)
        self.ids, self.asked = list(ids), []

    def _next_order_id(self, partnerid):
        self.asked.append(partnerid)
        return self.ids.pop(0)


def test_order_ids_under_h004_ask_nobody(complete):
    hooked = OrderIds(["A001"], ring(), "HOST", URL)
    assert ebics.EbicsClient(hooked, complete)._get_order_id() is None
    assert hooked.asked == []


@pytest.mark.parametrize("given, expected", [("a1b2", "A1B2"), ("ZZZZ", "ZZZZ")])
def test_order_ids_under_h003(complete, given, expected):
    hooked = OrderIds([given], ring(), "HOST", URL)
    assert ebics.EbicsClient(hooked, complete, "H003")._get_order_id() == expected
    assert hooked.asked == ["PARTNER1"]


@pytest.mark.parametrize("given", ["1ABC", "ab", "abcde", "A-01", ""])
def test_order_ids_of_the_wrong_form(complete, given):
    client = ebics.EbicsClient(OrderIds([given], ring(), "HOST", URL), complete, "H003")
    with pytest.raises(ValueError, match=f"^invalid order id '{given.upper()}'$"):
        client._get_order_id()


def test_order_ids_without_a_hook(bank, complete):
    with pytest.raises(NotImplementedError, match="^order id generator not implemented$"):
        ebics.EbicsClient(bank, complete, "H003")._get_order_id()
