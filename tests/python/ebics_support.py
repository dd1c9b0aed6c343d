"""Shared helpers of the EBICS subscriber tests: the module under the
cryptography provider (the one that makes certificates), the key and
certificate classes, subscribers on mapping-backed key rings, and keys and
certificates made by openssl."""

import os
import subprocess
import tempfile

import zelvora

zelvora.cryptolib = "cryptography"

from zelvora import ebics  # noqa: E402

PASSPHRASE = "correct horse battery"
DATA = os.environ.get("ZELVORA_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
XSD = os.path.join(DATA, "xsd", "ebics")


def ring(keys=None):
    r = ebics.EbicsKeyRing({} if keys is None else keys, PASSPHRASE)
    r.set_pbkdf_iterations(1000)
    return r


def initialise(client, bank):
    """The client's subscriber made ready at the test bank (INI, HIA, the
    bank's activation, HPB) and the bank's keys in use; returns the client."""
    client.INI()
    client.HIA()
    bank.activate(client.user.userid)
    client.HPB()
    client.bank.activate_keys()
    return client


def subscriber(bits=1536, keyversion="A006", systemid=None, **dn):
    """A complete subscriber on a ring of its own; with dn, certified."""
    user = ebics.EbicsUser(ring(), "PARTNER1", "USER0001", systemid)
    user.create_keys(keyversion, bits)
    if dn:
        user.create_certificates(**dn)
    return user


def openssl(*args, data=None):
    proc = subprocess.run(["openssl", *args], input=data, capture_output=True)
    assert proc.returncode == 0, proc.stderr.decode()
    return proc.stdout


def openssl_key(path, bits=1536):
    """A new RSA private key as PKCS#8 PEM bytes, also written to path."""
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}", "-out", str(path))
    with open(path, "rb") as f:
        return f.read()


def openssl_certificate(key_path, cert_path, subject="/CN=Test CA"):
    """A self-signed certificate of the key, PEM text, also written to cert_path."""
    openssl("req", "-new", "-x509", "-key", str(key_path), "-subj", subject, "-days", "30",
            "-out", str(cert_path))
    with open(cert_path) as f:
        return f.read()


def private_pem(key, path):
    """The key's unencrypted private PEM written to path, for openssl."""
    with open(path, "w") as f:
        f.write(key.export("PEM"))
    return path


def xmllint(document, schema, tmp_path):
    path = tmp_path / "document.xml"
    path.write_bytes(document)
    proc = subprocess.run(["xmllint", "--nonet", "--noout", "--schema", schema, str(path)],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr


def _key_and_certificate_classes():
    # The module does not publish them: they are reached as applications
    # reach them, through a key set and a certificate.
    user = ebics.EbicsUser(ring(), "P", "U")
    user.create_keys("A006", 1536)
    with tempfile.TemporaryDirectory() as d:
        key = private_pem(user._keys["A"], os.path.join(d, "a.pem"))
        user.import_certificates(A=openssl_certificate(key, os.path.join(d, "a.crt")))
    key = user._keys["A"]
    return type(key), type(key.cert_chain[0])


def __getattr__(name):
    # Made on first use: a key takes a while to generate.
    if name in ("EbicsKey", "X509"):
        globals().update(zip(("EbicsKey", "X509"), _key_and_certificate_classes()))
        return globals()[name]
    raise AttributeError(name)
