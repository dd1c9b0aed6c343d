"""The subscriber's S001 signature and the order data of INI, PUB, HIA, H3K,
HCA and HCS, checked against the EBICS schemas and by openssl."""

import base64
import hashlib
import os
import re
import xml.etree.ElementTree as ET

import pytest

from ebics_support import XSD, ebics, openssl, openssl_certificate, openssl_key, private_pem, ring, subscriber, xmllint

build = ebics._order_data
NS = {"ds": "http://www.w3.org/2000/09/xmldsig#", "S001": "http://www.ebics.org/S001",
      "H003": "http://www.ebics.org/H003", "H004": "urn:org:ebics:H004"}
URL = "https://ebics.example.com"


def schema(version, name):
    return os.path.join(XSD, version, name)


@pytest.fixture(scope="module")
def plain():
    return subscriber(bits=2048, systemid="SYS1")


@pytest.fixture(scope="module")
def chained(tmp_path_factory):
    """A subscriber whose keys are certified, the signature key's chain of two."""
    user = subscriber(CN="Chained")
    tmp = tmp_path_factory.mktemp("ca")
    openssl_key(tmp / "ca.pem")
    ca = openssl_certificate(tmp / "ca.pem", tmp / "ca.crt")
    user.import_certificates(A=[user._keys["A"].cert_chain[0].export("PEM"), ca])
    return user


def client(user, version="H004"):
    return ebics.EbicsClient(ebics.EbicsBank(ring(), "HOST", URL), user, version)


def children(element):
    return [child.tag for child in element]


# --- S001 signature ---------------------------------------------------------


@pytest.mark.parametrize("keyversion", ["A005", "A006"])
def test_signature_document_validates_and_verifies(keyversion, tmp_path):
    user = subscriber(keyversion=keyversion)
    data = b"line one\r\nline two\r\n\x1a"
    document = build.UserSignatureData(client(user), data)
    assert document.startswith(b"<?xml")
    xmllint(document, schema("H004", "ebics_signature.xsd"), tmp_path)
    root = ET.fromstring(document)
    assert root.tag == "{%s}UserSignatureData" % NS["S001"]
    (order,) = root
    assert children(order) == ["{%s}%s" % (NS["S001"], n) for n in ("SignatureVersion", "SignatureValue", "PartnerID", "UserID")]
    assert [e.text for e in order if "Value" not in e.tag] == [keyversion, "PARTNER1", "USER0001"]
    (tmp_path / "sig").write_bytes(base64.b64decode(order[1].text))
    key = private_pem(user._keys["A"], tmp_path / "key.pem")
    cleaned = b"line oneline two"
    if keyversion == "A005":
        (tmp_path / "msg").write_bytes(cleaned)
        pss = []
    else:
        # The PSS message is the digest of the cleaned data.
        (tmp_path / "msg").write_bytes(hashlib.sha256(cleaned).digest())
        pss = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"]
    out = openssl("dgst", "-sha256", *pss, "-prverify", str(key), "-signature", str(tmp_path / "sig"), str(tmp_path / "msg"))
    assert b"Verified OK" in out


def test_signature_ignores_line_ends():
    user = subscriber(keyversion="A005")
    c = client(user)
    documents = {build.UserSignatureData(c, data) for data in (b"a\r\nb\r\n", b"a\nb\n", b"ab", b"ab\x1a")}
    documents.add(build.UserSignatureData(c, hashlib.sha256(b"ab").digest(), True))
    assert len(documents) == 1


def verified(user, digest, signature, tmp_path, pss=False):
    """Whether openssl finds the Base64 signature valid over the SHA-256
    digest: PKCS#1 v1.5 DigestInfo, or PSS with a 32-byte salt."""
    (tmp_path / "digest").write_bytes(digest)
    (tmp_path / "sig").write_bytes(base64.b64decode(signature))
    key = private_pem(user._keys["A"], tmp_path / "key.pem")
    options = ["-pkeyopt", "digest:sha256"]
    if pss:
        options += ["-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:32"]
    out = openssl("pkeyutl", "-verify", "-inkey", str(key), *options, "-in", str(tmp_path / "digest"),
                  "-sigfile", str(tmp_path / "sig"))
    return b"Signature Verified Successfully" in out


def test_prehashed_digest_is_kept_whole(tmp_path):
    user = subscriber(keyversion="A005")
    digest = bytes(range(32))  # holds 0x0a and 0x0d
    signature = ET.fromstring(build.UserSignatureData(client(user), digest, prehashed=True))[0][1].text
    assert verified(user, digest, signature, tmp_path)


def test_a006_signatures_differ_and_both_verify(tmp_path):
    user = subscriber()
    c = client(user)
    values = [ET.fromstring(build.UserSignatureData(c, b"order data"))[0][1].text for _ in range(2)]
    assert values[0] != values[1]
    # The PSS message is the digest of the data, hashed once more by PSS.
    message = hashlib.sha256(b"order data").digest()
    assert all(verified(user, hashlib.sha256(message).digest(), v, tmp_path, pss=True) for v in values)


# --- Public key information and INI, PUB, HIA -------------------------------


@pytest.mark.parametrize("version", ["H003", "H004"])
def test_ini_and_hia_validate(plain, version, tmp_path):
    c = client(plain, version)
    ini = build.SignaturePubKeyOrderData(c, plain._keys)
    xmllint(ini, schema(version, "ebics_signature.xsd"), tmp_path)
    hia = build.HIARequestOrderData(c)
    xmllint(hia, schema(version, f"ebics_orders_{version}.xsd"), tmp_path)
    root = ET.fromstring(hia)
    ns = NS[version]
    assert children(root) == ["{%s}%s" % (ns, n) for n in ("AuthenticationPubKeyInfo", "EncryptionPubKeyInfo", "PartnerID", "UserID")]
    assert b"SYS1" not in ini + hia and b"TimeStamp" not in hia


def test_public_key_values(plain):
    info = ET.fromstring(build.SignaturePubKeyInfo(client(plain), plain._keys))
    assert info.tag == "{%s}SignaturePubKeyInfo" % NS["S001"]
    assert info.find("ds:X509Data", NS) is None
    value = info.find("S001:PubKeyValue", NS)
    assert value.find("ds:RSAKeyValue/ds:Exponent", NS).text == base64.b64encode(b"\x01\x00\x01").decode()
    modulus = value.find("ds:RSAKeyValue/ds:Modulus", NS).text
    assert len(modulus) == 344 and base64.b64decode(modulus).hex() == plain._keys["A"].mod["hex"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", value.find("S001:TimeStamp", NS).text)
    assert info.find("S001:SignatureVersion", NS).text == "A006"
    for version in ("H003", "H004"):
        auth = ET.fromstring(build.AuthenticationPubKeyInfo(client(plain, version), plain._keys))
        assert auth.tag == "{%s}AuthenticationPubKeyInfo" % NS[version]
        assert auth.find(f"{version}:PubKeyValue/{version}:TimeStamp", NS) is None
        assert auth.find(f"{version}:AuthenticationVersion", NS).text == "X002"
        enc = ET.fromstring(build.EncryptionPubKeyInfo(client(plain, version), plain._keys))
        assert enc.find(f"{version}:EncryptionVersion", NS).text == "E002"


def test_pub_announces_a_new_set_under_the_same_ids(plain):
    other = subscriber(keyversion="A005")
    c = client(plain)
    ini = ET.fromstring(build.SignaturePubKeyOrderData(c, plain._keys))
    pub = ET.fromstring(build.SignaturePubKeyOrderData(c, other._keys))
    ids = lambda root: [e.text for e in root[1:]]
    assert ids(ini) == ids(pub) == ["PARTNER1", "USER0001"]
    assert pub.find("S001:SignaturePubKeyInfo/S001:SignatureVersion", NS).text == "A005"


def test_missing_key_is_a_key_error(plain):
    with pytest.raises(KeyError) as error:
        build.SignaturePubKeyOrderData(client(plain), {"E": plain._keys["E"]})
    assert error.value.args == ("A",)


def test_chain_in_one_x509_data(chained, tmp_path):
    c = client(chained)
    ini = build.SignaturePubKeyOrderData(c, chained._keys)
    xmllint(ini, schema("H004", "ebics_signature.xsd"), tmp_path)
    (data,) = ET.fromstring(ini).findall("S001:SignaturePubKeyInfo/ds:X509Data", NS)
    certs = [base64.b64decode(e.text) for e in data.findall("ds:X509Certificate", NS)]
    assert certs == [cert.export("DER") for cert in chained._keys["A"].cert_chain] and len(certs) == 2


# --- H3K, HCA, HCS ----------------------------------------------------------


def test_h3k(chained, tmp_path):
    document = build.H3KRequestOrderData(client(chained))
    xmllint(document, schema("H004", "ebics_orders_H004.xsd"), tmp_path)
    root = ET.fromstring(document)
    assert children(root) == ["{%s}%s" % (NS["H004"], n) for n in (
        "SignatureCertificateInfo", "AuthenticationCertificateInfo", "EncryptionCertificateInfo", "PartnerID", "UserID")]
    for block, letter, version in zip(root[:3], "AXE", ("A006", "X002", "E002")):
        (data,) = block.findall("ds:X509Data", NS)
        chain = chained._keys[letter].cert_chain
        assert [e.text for e in data] == [base64.b64encode(cert.export("DER")).decode() for cert in chain]
        assert block[-1].text == version
    assert len(root[0].find("ds:X509Data", NS)) == 2


@pytest.mark.parametrize("version", ["H003", "H004"])
def test_hca_and_hcs_describe_the_given_keys(plain, chained, version, tmp_path):
    c = client(plain, version)
    new = chained._keys
    ns = NS[version]
    hca = build.HCARequestOrderData(c, new)
    hcs = build.HCSRequestOrderData(c, new)
    for document in (hca, hcs):
        xmllint(document, schema(version, f"ebics_orders_{version}.xsd"), tmp_path)
        assert plain._keys["X"].mod["base64"].encode() not in document
        assert new["X"].mod["base64"].encode() in document
    assert children(ET.fromstring(hca)) == ["{%s}%s" % (ns, n) for n in ("AuthenticationPubKeyInfo", "EncryptionPubKeyInfo", "PartnerID", "UserID")]
    assert children(ET.fromstring(hcs)) == [
        "{%s}AuthenticationPubKeyInfo" % ns, "{%s}EncryptionPubKeyInfo" % ns,
        "{%s}SignaturePubKeyInfo" % NS["S001"], "{%s}PartnerID" % ns, "{%s}UserID" % ns]
