"""EbicsKey and X509 of zelvora.ebics, checked against the openssl command."""

import base64
import datetime
import hashlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import zelvora

zelvora.cryptolib = "cryptography"
from zelvora import ebics  # noqa: E402

from ebics_support import EbicsKey, X509  # noqa: E402
VERSIONS = ["A005", "A006", "E002", "X002"]
PSS = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32",
       "-sigopt", "rsa_mgf1_md:sha256"]


def openssl(*args, data=None, cwd=None):
    proc = subprocess.run(["openssl", *args], input=data, capture_output=True, cwd=cwd)
    assert proc.returncode == 0, proc.stderr.decode()
    return proc.stdout


@pytest.fixture(scope="module")
def ossl_key(tmp_path_factory):
    """A key pair made by the openssl command: (private PEM path, its modulus as int)."""
    d = tmp_path_factory.mktemp("ossl")
    path = d / "key.pem"
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(path))
    modulus = openssl("rsa", "-in", str(path), "-noout", "-modulus").decode().strip()
    return path, int(modulus.split("=")[1], 16)


@pytest.fixture(scope="module")
def keys():
    return {v: EbicsKey.new(v) for v in VERSIONS}


def digest_of(e, n):
    text = "%x %x" % (e, n)
    return hashlib.sha256(text.encode("ascii")).digest()


def test_imports_what_openssl_generates_in_every_form(ossl_key, tmp_path):
    path, n = ossl_key
    pem = path.read_text()
    der = openssl("pkey", "-in", str(path), "-outform", "DER")
    pub_pem = openssl("pkey", "-in", str(path), "-pubout").decode()
    pkcs1 = openssl("rsa", "-in", str(path), "-traditional").decode()
    # Text passphrases are taken as Latin-1.
    (tmp_path / "pass").write_bytes("s\xe9cret".encode("latin-1"))
    encrypted = openssl("pkey", "-in", str(path), "-aes256", "-passout",
                        "file:" + str(tmp_path / "pass"))
    forms = [
        (pem, None, True), (pem.encode(), None, True), (der, None, True),
        (pub_pem, None, False), ("# comment\n\n" + pub_pem, None, False),
        (pkcs1, None, True), (encrypted, "s\xe9cret", True),
        ((n.to_bytes(256, "big"), b"\x01\x00\x01"), None, False), ([n, 65537], None, False),
    ]
    made = [EbicsKey("X002", key, passphrase) for key, passphrase, _ in forms]
    for key, (_, _, private) in zip(made, forms):
        assert key.has_private() is private
        assert key.exp == {"hex": "010001", "base64": "AQAB"}
        assert key.mod["hex"] == "%0512x" % n
        assert key.hash["hex"] == digest_of(65537, n).hex()
        assert base64.b64decode(key.hash["base64"]) == digest_of(65537, n)
    # The properties hand out the same objects.
    assert made[0].mod is made[0].mod and made[0].cert_chain is made[0].cert_chain == ()


def test_public_key_digest_drops_leading_zero_digits():
    n = int("0f" + "ab" * 255, 16) | 1
    key = EbicsKey("E002", (n, 3))
    assert key.exp["hex"] == "03" and key.mod["hex"].startswith("0f")
    text = "3 " + key.mod["hex"].lstrip("0")
    assert key.hash["hex"] == hashlib.sha256(text.encode()).hexdigest()
    assert "Key E002 (2048 bit)" in str(key)


def test_exports_read_by_openssl(keys, tmp_path):
    key = keys["A006"]
    (tmp_path / "k8.pem").write_text(key.export("PEM"))
    (tmp_path / "k1.pem").write_text(key.export("pem", pkcs=1))
    (tmp_path / "enc.pem").write_text(key.export("PEM", passphrase="\xe4passphrase"))
    (tmp_path / "k.der").write_bytes(key.export("DER"))
    for name, extra in [("k8.pem", []), ("k1.pem", []), ("k.der", ["-inform", "DER"]),
                        ("enc.pem", ["-passin", "file:" + str(tmp_path / "pass")])]:
        (tmp_path / "pass").write_bytes("\xe4passphrase".encode("latin-1"))
        modulus = openssl("rsa", "-in", str(tmp_path / name), "-noout", "-modulus", *extra)
        assert modulus.decode().strip() == "Modulus=" + key.mod["hex"].upper()
    assert "BEGIN RSA PRIVATE KEY" in key.export("PEM", pkcs=1)
    pub = EbicsKey("A006", (bytes.fromhex(key.mod["hex"]), 65537))
    assert pub.export("PEM", pkcs=1) == pub.export("PEM") and "PUBLIC KEY" in pub.export("PEM")
    assert pub.export("PEM", passphrase="") == pub.export("PEM")
    assert isinstance(pub.export("DER"), bytes)
    assert EbicsKey("A006", key.export("DER")).has_private()
    # The encrypted export reads back with the same passphrase.
    again = EbicsKey("A006", key.export("PEM", passphrase="\xe4passphrase"), "\xe4passphrase")
    assert again.hash == key.hash


@pytest.mark.parametrize("kwargs, kind, message", [
    (dict(format="DER", pkcs=2), ValueError, "invalid pkcs version"),
    (dict(format="xml", pkcs=2), ValueError, "invalid pkcs version"),
    (dict(format="xml"), ValueError, "invalid format 'XML'"),
    (dict(format="DER", passphrase="secret"), RuntimeError,
     "encryption of DER formatted keys not supported"),
    (dict(format="DER", include_certs=True), RuntimeError,
     "certificates cannot be added to DER formatted key"),
])
def test_export_refusals(keys, kwargs, kind, message):
    with pytest.raises(kind, match="^" + message + "$"):
        keys["X002"].export(**kwargs)


def test_export_refuses_encrypting_public_keys(keys):
    pub = EbicsKey("X002", (bytes.fromhex(keys["X002"].mod["hex"]), 65537))
    with pytest.raises(RuntimeError, match="^encryption of public keys not supported$"):
        pub.export("PEM", passphrase="secret")
    with pytest.raises(RuntimeError, match="^encryption of DER formatted keys not supported$"):
        pub.export("DER", passphrase="secret")


@pytest.mark.parametrize("version", VERSIONS)
def test_signatures_verify_both_ways_with_openssl(keys, version, tmp_path):
    key = keys[version]
    pub = EbicsKey(version, (bytes.fromhex(key.mod["hex"]), 65537))
    data = b"<SignedInfo>order</SignedInfo>"
    (tmp_path / "key.pem").write_text(key.export("PEM"))
    (tmp_path / "pub.pem").write_text(pub.export("PEM"))
    (tmp_path / "data").write_bytes(data)
    opts = PSS if version == "A006" else []
    ours = key.sign(data)
    (tmp_path / "ours.sig").write_bytes(base64.b64decode(ours))
    openssl("dgst", "-sha256", "-verify", "pub.pem", *opts, "-signature", "ours.sig", "data",
            cwd=tmp_path)
    theirs = openssl("dgst", "-sha256", "-sign", "key.pem", *opts, "data", cwd=tmp_path)
    assert pub.verify(data, base64.b64encode(theirs)) is True
    assert pub.verify(data, base64.b64encode(theirs).decode()) is True
    assert pub.verify(data + b"x", ours) is False
    other = keys["X002" if version == "A005" else "A005"]
    assert EbicsKey(version, (bytes.fromhex(other.mod["hex"]), 65537)).verify(data, ours) is False
    digest = hashlib.sha256(data).digest()
    prehashed = key.sign(digest, prehashed=True)
    assert pub.verify(data, prehashed) and pub.verify(digest, ours, prehashed=True)
    if version == "A006":
        assert key.sign(data) != ours
    else:
        assert prehashed == ours == key.sign(data)
    assert len(base64.b64decode(ours)) == 256


def test_verify_refuses_undecodable_signature(keys):
    with pytest.raises(Exception):
        keys["X002"].verify(b"data", "abc")


def test_encryption_against_openssl(keys, tmp_path):
    key = keys["E002"]
    pub = EbicsKey("E002", (bytes.fromhex(key.mod["hex"]), 65537))
    secret = os.urandom(16)
    text = pub.encrypt(secret)
    assert len(text) == 344 and pub.encrypt(secret) != text
    assert key.decrypt(text) == secret and key.decrypt(text.encode()) == secret
    (tmp_path / "key.pem").write_text(key.export("PEM"))
    (tmp_path / "pub.pem").write_text(pub.export("PEM"))
    (tmp_path / "ct").write_bytes(base64.b64decode(text))
    plain = openssl("pkeyutl", "-decrypt", "-inkey", "key.pem", "-in", "ct", cwd=tmp_path)
    assert plain == secret
    theirs = openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", data=secret,
                     cwd=tmp_path)
    assert key.decrypt(base64.b64encode(theirs)) == secret
    with pytest.raises(ValueError):
        key.decrypt(base64.b64encode(b"\x01" * 256))


@pytest.mark.parametrize("args, message", [
    (("a006",), 'unsupported key version "a006"'),
    (("A004", 1000), 'unsupported key version "A004"'),
    (("A005", 1535), "bitlength must be between 1536 and 4096"),
    (("A005", 4097), "bitlength must be between 1536 and 4096"),
])
def test_new_refusals(args, message):
    with pytest.raises(ValueError, match="^" + message + "$"):
        EbicsKey.new(*args)


def test_new_key_bit_length():
    key = EbicsKey.new("X002", 1536)
    assert len(key.mod["hex"]) == 384 and key.exp["hex"] == "010001" and key.has_private()
    assert isinstance(key, EbicsKey) and key.cert_chain == ()


@pytest.mark.parametrize("version, key, kind, message", [
    ("a006", b"", ValueError, 'Unsupported key version "a006"'),
    ("", 5, ValueError, 'Unsupported key version ""'),
    ("A005", 5, TypeError, "invalid type '<class 'int'>' for key"),
    ("A005", None, TypeError, "invalid type '<class 'NoneType'>' for key"),
    ("A005", {}, TypeError, "invalid type '<class 'dict'>' for key"),
    ("A005", b"no key at all", ValueError, "unknown key format"),
    ("A005", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", ValueError,
     "unknown key format"),
    ("A005", [], ValueError, None),
    ("A005", [5], ValueError, None),
    ("A005", [1, 2, 3, 4], ValueError, None),
])
def test_construction_refusals(version, key, kind, message):
    with pytest.raises(kind) as info:
        EbicsKey(version, key)
    if message is not None:
        assert str(info.value) == message


def public_key_info(n, e, tmp_path):
    """A DER SubjectPublicKeyInfo of any two numbers, made by openssl asn1parse."""
    conf = tmp_path / "spki.cnf"
    conf.write_text(textwrap.dedent(f"""\
        asn1 = SEQUENCE:spki
        [spki]
        algorithm = SEQUENCE:algorithm
        key = BITWRAP,SEQUENCE:numbers
        [algorithm]
        oid = OID:rsaEncryption
        parameters = NULL
        [numbers]
        n = INTEGER:{n:#x}
        e = INTEGER:{e:#x}
    """))
    openssl("asn1parse", "-genconf", str(conf), "-out", str(tmp_path / "spki.der"), "-noout")
    return (tmp_path / "spki.der").read_bytes()


@pytest.mark.parametrize("provider", ["cryptography", "pycrypto"])
@pytest.mark.parametrize("n, e, message", [
    (1, 3, "n must be >= 3."),
    ("n", 1, "e must be >= 3 and < n."),
    ("n", 65536, "e must be odd."),
    ("n", "n", "e must be >= 3 and < n."),
])
def test_numbers_that_form_no_key_are_refused(ossl_key, tmp_path, provider, n, e, message):
    modulus = ossl_key[1]
    n, e = (modulus if v == "n" else v for v in (n, e))
    der = public_key_info(n, e, tmp_path)
    pem = "-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n" % base64.b64encode(der).decode()
    # As numbers, as a stored bank key, as DER and PEM.
    assert refusals(provider, f"""
        n, e, der = {n}, {e}, {der!r}
        # The key class is reached through a key set, as applications reach it.
        user = ebics.EbicsUser(ebics.EbicsKeyRing({{}}, "passphrase"), "P", "U")
        user.create_keys("A006", 1536)
        EbicsKey = type(user._keys["A"])
        ring = ebics.EbicsKeyRing({{"@BANK": {{"E": {{"version": "E002", "certs": [],
                                                  "key": {base64.b64encode(der).decode()!r}}}}}}})
        forms = [lambda: EbicsKey("E002", [n, e]), lambda: EbicsKey("E002", (n, e, 3)),
                 lambda: EbicsKey("E002", (n.to_bytes(256, "big"), e.to_bytes(256, "big"))),
                 lambda: EbicsKey("E002", der), lambda: EbicsKey("E002", {pem!r}),
                 lambda: ring["@BANK"]]
    """) == [message] * 6


def refusals(provider, setup):
    """The value errors, or "accepted", of each of the callables forms that
    setup defines, run under the provider in a process of their own."""
    code = "import json, zelvora\nzelvora.cryptolib = %r\nfrom zelvora import ebics\n" % provider
    code += textwrap.dedent(setup) + textwrap.dedent("""
        refusals = []
        for form in forms:
            try:
                form()
                refusals.append("accepted")
            except ValueError as error:
                refusals.append(str(error))
        print(json.dumps(refusals))
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_other_key_types_are_refused(tmp_path):
    ec = openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
    with pytest.raises(Exception):
        EbicsKey("X002", ec)
    with pytest.raises(ValueError):
        EbicsKey("X002", openssl("pkey", "-outform", "DER", data=ec))


def test_text_form(keys):
    key = keys["A006"]
    lines = str(key).split("\n")
    assert lines[:6] == ["=" * 19, "Key A006 (2048 bit)", "=" * 19, "", "Exponent:", "01 00 01"]
    assert lines[7] == "Modulus:" and len(lines[8:24]) == 16
    assert lines[25] == "Hash (SHA-256):"
    assert lines[26:28] == [" ".join(key.hash["hex"][i:i + 2].upper() for i in range(j, j + 32, 2))
                            for j in (0, 32)]
    assert str(key).endswith(lines[27] + "\n") and lines[28] == ""


# Certificates

def test_self_signed_certificate_read_by_openssl(tmp_path):
    for version, usage in [("A006", "Non Repudiation"), ("X002", "Digital Signature"),
                           ("E002", "Key Encipherment")]:
        key = EbicsKey.new(version)
        before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
        key.set_certificate(CN="Subscriber", O="Company", C="DE", validity_period=1)
        cert = key.cert_chain[0]
        (tmp_path / "c.der").write_bytes(cert.export("DER"))
        text = openssl("x509", "-inform", "DER", "-in", str(tmp_path / "c.der"), "-noout",
                       "-text").decode()
        assert "Signature Algorithm: sha256WithRSAEncryption" in text
        assert "CA:TRUE, pathlen:0" in text
        usage_line = text.split("X509v3 Key Usage:")[1].split("\n")[1].strip()
        assert usage_line == usage
        assert "Subject: CN = Subscriber, O = Company, C = DE" in text
        assert "Issuer: CN = Subscriber, O = Company, C = DE" in text
        ski = text.split("X509v3 Subject Key Identifier:")[1].split("\n")[1].strip()
        aki = text.split("X509v3 Authority Key Identifier:")[1].split("\n")[1].strip()
        assert aki.replace("keyid:", "") == ski
        (tmp_path / "c.pem").write_text(cert.export("PEM"))
        verified = openssl("verify", "-CAfile", "c.pem", "c.pem", cwd=tmp_path)
        assert verified.strip() == b"c.pem: OK"
        # The current time in UTC, one day back, 365 days ahead.
        assert cert.not_after - cert.not_before == datetime.timedelta(days=366)
        delta = cert.not_before + datetime.timedelta(days=1) - before
        assert abs(delta.total_seconds()) < 60
        assert cert.version == 3
        openssl_fp = openssl("x509", "-inform", "DER", "-in", str(tmp_path / "c.der"), "-noout",
                             "-fingerprint", "-sha256").decode()
        assert openssl_fp.strip().split("=")[1].replace(":", "").lower() == cert.fingerprint
        assert cert.get_distinguished_names() == {"commonName": "Subscriber",
                                                  "organizationName": "Company",
                                                  "countryName": "DE"}


def test_csr_read_by_openssl(keys):
    csr = keys["X002"].create_csr(commonName="Subscriber", OU="Payments")
    assert isinstance(csr, bytes) and csr.startswith(b"-----BEGIN CERTIFICATE REQUEST-----")
    text = openssl("req", "-noout", "-text", "-verify", data=csr).decode()
    assert "Subject: CN = Subscriber, OU = Payments" in text


@pytest.fixture(scope="module")
def openssl_chain(tmp_path_factory, keys):
    """A certificate for the X002 key issued by an openssl CA, and the CA's own."""
    d = tmp_path_factory.mktemp("chain")
    (d / "key.pem").write_text(keys["X002"].export("PEM"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-subj", "/CN=CA/OU=one/OU=two", "-days", "30", cwd=d)
    openssl("req", "-new", "-key", "key.pem", "-subj", "/CN=user", "-out", "user.csr", cwd=d)
    openssl("x509", "-req", "-in", "user.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-set_serial", "4660", "-days", "10", "-out", "user.pem", cwd=d)
    return (d / "user.pem").read_text(), (d / "ca.pem").read_text()


def test_x509_forms_are_equal(openssl_chain):
    user, _ = openssl_chain
    der = openssl("x509", "-outform", "DER", data=user.encode())
    made = [X509(user), X509(user.encode()), X509(der), X509(der.decode("latin-1"))]
    for cert in made:
        # openssl x509 -req without extensions issues a version-1 certificate.
        assert (cert.version, cert.serial, cert.fingerprint) == (1, 4660, made[0].fingerprint)
        assert cert.not_before == made[0].not_before and cert.export("der") == der
        assert cert.export("PEM") == user
    assert made[0].fingerprint == hashlib.sha256(der).hexdigest()
    assert made[0].public_key is made[0].public_key
    assert EbicsKey("X002", made[0].public_key).has_private() is False
    text = str(made[0]).split("\n")
    assert text[:4] == ["=" * 16, "Certificate (v1)", "=" * 16, ""]
    assert text[5].startswith("Not after:  ") and text[-1] == "" and len(text) == 11
    with pytest.raises(ValueError, match="^invalid format 'XYZ'$"):
        made[0].export("xyz")
    with pytest.raises(TypeError):
        made[0].export()
    with pytest.raises(AttributeError):
        made[0].version = 1


def test_distinguished_names_keep_the_later_attribute(openssl_chain):
    _, ca = openssl_chain
    assert X509(ca).get_distinguished_names() == {"commonName": "CA",
                                                  "organizationalUnitName": "two"}


@pytest.mark.parametrize("data", [
    b"", b"\x30\x03\x02\x01\x01", "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----",
    "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----", "\u0100",
])
def test_damaged_certificates_are_refused(data):
    with pytest.raises(ValueError):
        X509(data)


def test_ec_certificate_is_refused(tmp_path):
    cert = openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-keyout", "k.pem", "-subj", "/CN=ec", "-days", "1", cwd=tmp_path)
    with pytest.raises(ValueError):
        X509(cert)


def test_set_certificate_chains(keys, openssl_chain):
    user, ca = openssl_chain
    key = EbicsKey("X002", keys["X002"].export("DER"))
    messy = user.replace("-----BEGIN CERTIFICATE-----\n", "-----BEGIN CERTIFICATE-----\n  \n")
    key.set_certificate("intro text\n" + messy + "\n" + ca + "trailer")
    chain = key.cert_chain
    assert [c.fingerprint for c in chain] == [X509(user).fingerprint, X509(ca).fingerprint]
    ders = [c.export("DER") for c in chain]
    key.set_certificate(*ders)
    assert [c.fingerprint for c in key.cert_chain] == [c.fingerprint for c in chain]
    obj = X509(user)
    key.set_certificate(obj, ca)
    assert key.cert_chain[0] is obj
    pem = key.export("PEM", include_certs=True)
    assert pem == key.export("PEM") + "\n" + user + "\n" + X509(ca).export("PEM")
    assert str(key).endswith("\n\n" + str(obj))
    # A first certificate of another key is refused; the old chain stays.
    before = key.cert_chain
    with pytest.raises(ValueError, match="^public keys do not match$"):
        key.set_certificate(ca, user)
    with pytest.raises(ValueError, match="^no certificate found$"):
        key.set_certificate("-----BEGIN CERTIFICATE-----\nno end")
    with pytest.raises(ValueError, match="^expected either x509_chain or x509_dn$"):
        key.set_certificate(user, CN="x")
    with pytest.raises(ValueError, match="^missing distinguished names$"):
        key.set_certificate(validity_period=1)
    with pytest.raises(KeyError):
        key.set_certificate(nickname="x")
    assert key.cert_chain is before
    key.set_certificate()
    assert key.cert_chain == ()


def test_certificates_need_a_private_key(keys):
    pub = EbicsKey("X002", (bytes.fromhex(keys["X002"].mod["hex"]), 65537))
    with pytest.raises(ValueError):
        pub.set_certificate(CN="x")
    assert pub.cert_chain == ()


def test_serials_differ(keys):
    a = keys["E002"]._create_certificate(CN="x")
    b = keys["E002"]._create_certificate(1, CN="x")
    assert a.serial != b.serial and b.not_after - b.not_before == datetime.timedelta(days=366)
    assert a.not_after - a.not_before == datetime.timedelta(days=5 * 365 + 1)


def test_pycrypto_provider_sets_but_does_not_create_certificates(openssl_chain, keys, tmp_path):
    user, _ = openssl_chain
    ring = ebics.EbicsKeyRing(str(tmp_path / "ring"), "passphrase")
    ring.set_pbkdf_iterations(1000)
    ring["#USER"] = {"X": keys["X002"]}
    (tmp_path / "user.pem").write_text(user)
    code = textwrap.dedent(f"""
        import zelvora
        from zelvora import ebics
        key = ebics.EbicsKeyRing({str(tmp_path / 'ring')!r}, "passphrase")["#USER"]["X"]
        key.set_certificate(open({str(tmp_path / 'user.pem')!r}).read())
        print(len(key.cert_chain))
        for call in (lambda: key.set_certificate(CN="x"), lambda: key.create_csr(),
                     lambda: key.cert_chain[0].get_distinguished_names()):
            try:
                call()
            except RuntimeError as e:
                print(e)
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["1"] + ["cryptography package not available"] * 3


def der(tag, content):
    size = len(content)
    length = bytes([size]) if size < 128 else bytes([0x80 | (size.bit_length() + 7) // 8]) + \
        size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


def der_elements(data):
    """The (tag, content) pairs of a run of DER elements."""
    out = []
    while data:
        size, start = data[1], 2
        if size & 0x80:
            start = 2 + (size & 0x7F)
            size = int.from_bytes(data[2:start], "big")
        out.append((data[0], data[start:start + size]))
        data = data[start + size:]
    return out


@pytest.mark.parametrize("number", [3, 0x7FFFFFFF, 0xFFFFFFFF, 2 ** 63 - 1])
def test_certificate_versions_past_3_are_refused(openssl_chain, number):
    # The version field of the CA's v3 certificate replaced; the signature no
    # longer matches, which reading does not check.
    ca = openssl("x509", "-outform", "DER", data=openssl_chain[1].encode())
    [(_, certificate)] = der_elements(ca)
    (_, tbs), *rest = der_elements(certificate)
    (tag, version), *fields = der_elements(tbs)
    assert tag == 0xA0 and version == b"\x02\x01\x02"
    value = number.to_bytes((number.bit_length() + 8) // 8, "big")
    tbs = der(0xA0, der(0x02, value)) + b"".join(der(t, c) for t, c in fields)
    changed = der(0x30, der(0x30, tbs) + b"".join(der(t, c) for t, c in rest))
    with pytest.raises(ValueError, match="^invalid certificate version$"):
        X509(changed)


@pytest.mark.parametrize("provider", ["cryptography", "pycrypto"])
def test_keys_of_three_primes_are_checked_too(provider):
    key = openssl("genrsa", "-primes", "3", "-traditional", "2048")
    der = openssl("rsa", "-traditional", "-outform", "DER", data=key)
    broken = der[:40] + bytes([der[40] ^ 0x10]) + der[41:]  # in the modulus
    got = refusals(provider, f"""
        user = ebics.EbicsUser(ebics.EbicsKeyRing({{}}, "passphrase"), "P", "U")
        forms = [lambda data=data: user.import_keys(A006=data) for data in ({key!r}, {der!r}, {broken!r})]
    """)
    refused = {"cryptography": "unknown key format", "pycrypto": "Invalid private key"}[provider]
    assert got == ["accepted", "accepted", refused]


def test_name_attribute_that_is_no_text(openssl_chain):
    # CN=CA as a SEQUENCE { INTEGER 5 } of the same length
    ca = openssl("x509", "-outform", "DER", data=openssl_chain[1].encode())
    assert ca.count(b"\x0c\x02CA") == 2  # issuer and subject
    changed = X509(ca.replace(b"\x0c\x02CA", b"\x30\x02\x05\x00"))
    with pytest.raises(ValueError, match="^invalid value of name attribute 'commonName'$"):
        changed.get_distinguished_names()


@pytest.mark.parametrize("provider", ["cryptography", "pycrypto"])
def test_private_keys_whose_numbers_do_not_fit_are_refused(ossl_key, provider):
    # One bit of the modulus changed in the PKCS#1 key: it would sign, but
    # nothing verifies its signatures.
    pkcs1 = openssl("rsa", "-in", str(ossl_key[0]), "-traditional", "-outform", "DER")
    n = ossl_key[1].to_bytes(256, "big")
    assert pkcs1.count(n) == 1
    changed = n[:100] + bytes([n[100] ^ 0x10]) + n[101:]
    broken = pkcs1.replace(n, changed)
    pem = "-----BEGIN RSA PRIVATE KEY-----\n%s\n-----END RSA PRIVATE KEY-----\n" % \
        "\n".join(textwrap.wrap(base64.b64encode(broken).decode(), 64))
    pkcs8 = openssl("pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER",
                    data=pkcs1).replace(n, changed)
    got = refusals(provider, f"""
        user = ebics.EbicsUser(ebics.EbicsKeyRing({{}}, "passphrase"), "P", "U")
        forms = [lambda data=data: user.import_keys(A006=data) for data in ({broken!r}, {pem!r}, {pkcs8!r})]
    """)
    expected = {"cryptography": ["unknown key format", "Invalid private key", "unknown key format"],
                "pycrypto": ["Invalid private key"] * 3}
    assert got == expected[provider]
