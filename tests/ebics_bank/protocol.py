"""The EBICS wire rules the test bank applies, written on lxml and the
cryptography package only, so that the bank checks the library from outside:
namespaces, schemas, the authentication signature, public key digests,
order-data packing and the subscriber's A005/A006 signatures."""

import base64
import hashlib
import os
import zlib

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from lxml import etree

H000 = "http://www.ebics.org/H000"
NAMESPACES = {"H003": "http://www.ebics.org/H003", "H004": "urn:org:ebics:H004"}
VERSIONS = {uri: version for version, uri in NAMESPACES.items()}
S001 = "http://www.ebics.org/S001"
DS = "http://www.w3.org/2000/09/xmldsig#"

C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
RSA_SHA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256"
REFERENCE_URI = "#xpointer(//*[@authenticate='true'])"

XSD = os.path.join(os.path.dirname(__file__), "..", "data", "xsd", "ebics")
_schemas = {}


def schema(version):
    """The compiled schema of "H003", "H004" or "hev" (cached: compiling the
    EBICS schemas takes a while)."""
    if version not in _schemas:
        path = (os.path.join(XSD, "H004", "ebics_hev.xsd") if version == "hev"
                else os.path.join(XSD, version, "ebics_%s.xsd" % version))
        _schemas[version] = etree.XMLSchema(etree.parse(path))
    return _schemas[version]


def schema_errors(version, element):
    s = schema(version)
    if s.validate(element):
        return None
    return "; ".join("line %d: %s" % (e.line, e.message) for e in s.error_log)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    # Like the library's decoder: line breaks and blanks inside are skipped.
    return base64.b64decode("".join(text.split()), validate=True)


# --- canonical form and the authentication signature ----------------------

def c14n(element):
    """Inclusive C14N 1.0 of element as a document of its own carrying the
    namespace declarations in scope (re-parsed, so no subtree c14n is
    involved)."""
    standalone = etree.fromstring(etree.tostring(element))
    return etree.tostring(standalone, method="c14n", exclusive=False, with_comments=False)


def authenticated_digest(root):
    parts = [c14n(e) for e in root.iter() if isinstance(e.tag, str) and e.get("authenticate") == "true"]
    return hashlib.sha256(b"".join(parts)).digest()


def ds(tag):
    return "{%s}%s" % (DS, tag)


def auth_signature_element(ns):
    """An AuthSignature skeleton; sign_document fills in its values."""
    E = etree.Element
    sig = E("{%s}AuthSignature" % ns, nsmap={None: ns, "ds": DS})
    info = etree.SubElement(sig, ds("SignedInfo"))
    etree.SubElement(info, ds("CanonicalizationMethod"), Algorithm=C14N)
    etree.SubElement(info, ds("SignatureMethod"), Algorithm=RSA_SHA256)
    ref = etree.SubElement(info, ds("Reference"), URI=REFERENCE_URI)
    transforms = etree.SubElement(ref, ds("Transforms"))
    etree.SubElement(transforms, ds("Transform"), Algorithm=C14N)
    etree.SubElement(ref, ds("DigestMethod"), Algorithm=SHA256)
    etree.SubElement(ref, ds("DigestValue"))
    etree.SubElement(sig, ds("SignatureValue"))
    return sig


def sign_document(root, private_key):
    """Fills the AuthSignature of root: digest over the authenticated
    elements, SignedInfo signed RSA PKCS#1 v1.5 with SHA-256."""
    sig = root.find("{*}AuthSignature")
    sig.find(".//" + ds("DigestValue")).text = b64(authenticated_digest(root))
    info = sig.find(ds("SignedInfo"))
    value = private_key.sign(c14n(info), padding.PKCS1v15(), hashes.SHA256())
    sig.find(ds("SignatureValue")).text = b64(value)


def verify_document(root, public_key):
    """None when root's AuthSignature is valid under public_key, otherwise
    the reason."""
    sig = root.find("{*}AuthSignature")
    if sig is None:
        return "no AuthSignature"
    info = sig.find(ds("SignedInfo"))
    expected = (
        (("CanonicalizationMethod",), C14N),
        (("SignatureMethod",), RSA_SHA256),
        (("Reference", "Transforms", "Transform"), C14N),
        (("Reference", "DigestMethod"), SHA256),
    )
    for path, algorithm in expected:
        found = info.find("/".join(ds(p) for p in path))
        if found is None or found.get("Algorithm") != algorithm:
            return "unexpected algorithm in " + path[-1]
    references = info.findall(ds("Reference"))
    if len(references) != 1 or references[0].get("URI") != REFERENCE_URI:
        return "unexpected reference"
    try:
        digest = unb64(references[0].findtext(ds("DigestValue")) or "")
        value = unb64(sig.findtext(ds("SignatureValue")) or "")
    except ValueError:
        return "digest or signature is no Base64"
    if digest != authenticated_digest(root):
        return "digest mismatch"
    try:
        public_key.verify(value, c14n(info), padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature:
        return "signature mismatch"
    return None


# --- keys -------------------------------------------------------------------

def new_key(bits=2048):
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


def _int_bytes(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


def key_digest(public_key):
    """SHA-256 over "<exponent hex> <modulus hex>", lower case, no leading
    zeros."""
    numbers = public_key.public_numbers()
    text = "%x %x" % (numbers.e, numbers.n)
    return hashlib.sha256(text.encode("ascii")).digest()


def rsa_key_value(public_key):
    """(modulus, exponent) as Base64 texts."""
    numbers = public_key.public_numbers()
    return b64(_int_bytes(numbers.n)), b64(_int_bytes(numbers.e))


def public_key_from(modulus_b64, exponent_b64):
    n = int.from_bytes(unb64(modulus_b64), "big")
    e = int.from_bytes(unb64(exponent_b64), "big")
    return rsa.RSAPublicNumbers(e, n).public_key()


def order_data_digest(data):
    """SHA-256 of order data without CR, LF and Ctrl-Z, the message the
    subscriber's electronic signature covers."""
    return hashlib.sha256(data.translate(None, b"\r\n\x1a")).digest()


def verify_order_signature(public_key, version, signature, digest):
    """Whether signature (bytes) is the subscriber's A005 or A006 signature
    over the order data whose order_data_digest is digest."""
    try:
        if version == "A005":
            public_key.verify(signature, digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
        elif version == "A006":
            pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
            public_key.verify(signature, digest, pss, hashes.SHA256())
        else:
            return False
    except InvalidSignature:
        return False
    return True


def sign_order_data(private_key, version, data, prehashed=False):
    """The subscriber's signature, for the bank's own tests."""
    digest = data if prehashed else order_data_digest(data)
    if version == "A005":
        return private_key.sign(digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
    return private_key.sign(digest, pss, hashes.SHA256())


def rsa_encrypt(public_key, data):
    return public_key.encrypt(data, padding.PKCS1v15())


def rsa_decrypt(private_key, data):
    return private_key.decrypt(data, padding.PKCS1v15())


# --- order data -------------------------------------------------------------

def aes_encrypt(data, key):
    n = 16 - len(data) % 16  # ANSI X9.23 padding
    padded = data + b"\0" * (n - 1) + bytes([n])
    enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
    return enc.update(padded) + enc.finalize()


def aes_decrypt(data, key):
    dec = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).decryptor()
    plain = dec.update(data) + dec.finalize()
    n = plain[-1]
    if not 1 <= n <= 16:
        raise ValueError("bad padding")
    return plain[:-n]


def pack(data, key=None):
    packed = zlib.compress(data)
    if key:
        packed = aes_encrypt(packed, key)
    return b64(packed)


def unpack(text, key=None):
    data = unb64(text)
    if key:
        data = aes_decrypt(data, key)
    return zlib.decompress(data)
