"""The zelvora.ebics module: its load, the provider choice and the error classes."""

import os
import subprocess
import sys
import textwrap

import pytest

from zelvora import ebics

PUBLISHED = ["EbicsVerificationError", "EbicsTechnicalError", "EbicsFunctionalError"]


def test_exports_and_internals():
    # The classes of the key ring, bank, user and client join in front.
    assert ebics.__all__[-3:] == PUBLISHED
    public = {n for n in dir(ebics) if not n.startswith("_")}
    assert public == set(ebics.__all__)
    # Keys and certificates are reached through key sets, not the module.
    for name in ("PRODUCT_NAME", "XML_NAMESPACES", "DISTINCT_ORDER_PARAMS", "I18N_INI_LETTER",
                 "urlopen", "PBKDF2", "pack", "unpack", "nonce", "DN_MAP", "keyring_weakrefs",
                 "cryptography", "CRYPTO_BACKEND", "EbicsKey", "X509", "_RSAKey"):
        assert not hasattr(ebics, name), name


def load(code, cryptolib=None):
    """Imports the module in a fresh interpreter with the package's cryptolib
    set first; returns (exit code, output, error output)."""
    setup = "" if cryptolib is None else f"zelvora.cryptolib = {cryptolib!r}\n"
    script = (
        "import logging\nlogging.basicConfig(level=logging.DEBUG, format='%(name)s:%(message)s')\n"
        "import zelvora\n" + setup + "import zelvora.ebics\n" + textwrap.dedent(code)
    )
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ), timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


@pytest.mark.parametrize(
    "cryptolib, line",
    [
        (None, "zelvora.ebics:using crypto package PyCrypto "),
        ("", "zelvora.ebics:using crypto package PyCrypto "),
        (0, "zelvora.ebics:using crypto package PyCrypto "),
        ("pycrypto", "zelvora.ebics:using crypto package PyCrypto "),
        ("cryptography", "zelvora.ebics:using crypto package cryptography "),
    ],
)
def test_provider_choice_is_logged(cryptolib, line):
    code, _, err = load("", cryptolib)
    assert code == 0, err
    lines = err.splitlines()
    chosen = [l for l in lines if "using crypto package" in l]
    assert len(chosen) == 1 and chosen[0].startswith(line), lines
    if cryptolib == "cryptography":
        assert chosen[0].endswith(" (openssl)")
    # The choice comes after the module's first line.
    assert lines.index("zelvora.ebics:load module zelvora.ebics") < lines.index(chosen[0])


@pytest.mark.parametrize("cryptolib, message", [
    ("PyCrypto", "unknown cryptolib 'PyCrypto'"),
    ("openssl", "unknown cryptolib 'openssl'"),
    (1, "unknown cryptolib '1'"),
])
def test_unknown_cryptolib_stops_the_load(cryptolib, message):
    code, _, err = load("", cryptolib)
    assert code != 0
    assert err.strip().splitlines()[-1] == "ImportError: " + message


def test_later_cryptolib_change_has_no_effect():
    code, out, err = load("""
        zelvora.cryptolib = "nonsense"
        import importlib
        importlib.import_module("zelvora.ebics")
        print("ok")
    """, "cryptography")
    assert code == 0, err
    assert out == "ok\n"


TECHNICAL = {
    0: "EBICS_OK", 11000: "EBICS_DOWNLOAD_POSTPROCESS_DONE",
    11001: "EBICS_DOWNLOAD_POSTPROCESS_SKIPPED", 11101: "EBICS_TX_SEGMENT_NUMBER_UNDERRUN",
    31001: "EBICS_ORDER_PARAMS_IGNORED", 61001: "EBICS_AUTHENTICATION_FAILED",
    61002: "EBICS_INVALID_REQUEST", 61099: "EBICS_INTERNAL_ERROR",
    61101: "EBICS_TX_RECOVERY_SYNC", 91002: "EBICS_INVALID_USER_OR_USER_STATE",
    91003: "EBICS_USER_UNKNOWN", 91004: "EBICS_INVALID_USER_STATE",
    91005: "EBICS_INVALID_ORDER_TYPE", 91006: "EBICS_UNSUPPORTED_ORDER_TYPE",
    91007: "EBICS_DISTRIBUTED_SIGNATURE_AUTHORISATION_FAILED",
    91008: "EBICS_BANK_PUBKEY_UPDATE_REQUIRED", 91009: "EBICS_SEGMENT_SIZE_EXCEEDED",
    91010: "EBICS_INVALID_XML", 91011: "EBICS_INVALID_HOST_ID", 91101: "EBICS_TX_UNKNOWN_TXID",
    91102: "EBICS_TX_ABORT", 91103: "EBICS_TX_MESSAGE_REPLAY",
    91104: "EBICS_TX_SEGMENT_NUMBER_EXCEEDED", 91112: "EBICS_INVALID_ORDER_PARAMS",
    91113: "EBICS_INVALID_REQUEST_CONTENT", 91117: "EBICS_MAX_ORDER_DATA_SIZE_EXCEEDED",
    91118: "EBICS_MAX_SEGMENTS_EXCEEDED", 91119: "EBICS_MAX_TRANSACTIONS_EXCEEDED",
    91120: "EBICS_PARTNER_ID_MISMATCH", 91121: "EBICS_INCOMPATIBLE_ORDER_ATTRIBUTE",
}

FUNCTIONAL = {
    0: "EBICS_OK", 11301: "EBICS_NO_ONLINE_CHECKS", 91001: "EBICS_DOWNLOAD_SIGNED_ONLY",
    91002: "EBICS_DOWNLOAD_UNSIGNED_ONLY", 90003: "EBICS_AUTHORISATION_ORDER_TYPE_FAILED",
    90004: "EBICS_INVALID_ORDER_DATA_FORMAT", 90005: "EBICS_NO_DOWNLOAD_DATA_AVAILABLE",
    90006: "EBICS_UNSUPPORTED_REQUEST_FOR_ORDER_INSTANCE", 91105: "EBICS_RECOVERY_NOT_SUPPORTED",
    91111: "EBICS_INVALID_SIGNATURE_FILE_FORMAT", 91114: "EBICS_ORDERID_UNKNOWN",
    91115: "EBICS_ORDERID_ALREADY_EXISTS", 91116: "EBICS_PROCESSING_ERROR",
    91201: "EBICS_KEYMGMT_UNSUPPORTED_VERSION_SIGNATURE",
    91202: "EBICS_KEYMGMT_UNSUPPORTED_VERSION_AUTHENTICATION",
    91203: "EBICS_KEYMGMT_UNSUPPORTED_VERSION_ENCRYPTION",
    91204: "EBICS_KEYMGMT_KEYLENGTH_ERROR_SIGNATURE",
    91205: "EBICS_KEYMGMT_KEYLENGTH_ERROR_AUTHENTICATION",
    91206: "EBICS_KEYMGMT_KEYLENGTH_ERROR_ENCRYPTION", 91207: "EBICS_KEYMGMT_NO_X509_SUPPORT",
    91208: "EBICS_X509_CERTIFICATE_EXPIRED", 91209: "EBICS_X509_CERTIFICATE_NOT_VALID_YET",
    91210: "EBICS_X509_WRONG_KEY_USAGE", 91211: "EBICS_X509_WRONG_ALGORITHM",
    91212: "EBICS_X509_INVALID_THUMBPRINT", 91213: "EBICS_X509_CTL_INVALID",
    91214: "EBICS_X509_UNKNOWN_CERTIFICATE_AUTHORITY", 91215: "EBICS_X509_INVALID_POLICY",
    91216: "EBICS_X509_INVALID_BASIC_CONSTRAINTS", 91217: "EBICS_ONLY_X509_SUPPORT",
    91218: "EBICS_KEYMGMT_DUPLICATE_KEY", 91219: "EBICS_CERTIFICATES_VALIDATION_ERROR",
    91301: "EBICS_SIGNATURE_VERIFICATION_FAILED", 91302: "EBICS_ACCOUNT_AUTHORISATION_FAILED",
    91303: "EBICS_AMOUNT_CHECK_FAILED", 91304: "EBICS_SIGNER_UNKNOWN",
    91305: "EBICS_INVALID_SIGNER_STATE", 91306: "EBICS_DUPLICATE_SIGNATURE",
}


@pytest.mark.parametrize("cls, table", [
    (ebics.EbicsTechnicalError, TECHNICAL),
    (ebics.EbicsFunctionalError, FUNCTIONAL),
])
def test_return_code_tables(cls, table):
    assert cls._error_codes == table
    own = {n: v for n, v in vars(cls).items() if n.startswith("EBICS_")}
    assert own == {name: code for code, name in table.items()}
    assert issubclass(cls, Exception) and cls.__bases__ == (Exception,)
    assert cls.__module__ == "zelvora.ebics"


@pytest.mark.parametrize("cls, args, message", [
    (ebics.EbicsTechnicalError, (91002,), "EBICS_INVALID_USER_OR_USER_STATE"),
    (ebics.EbicsFunctionalError, (91002,), "EBICS_DOWNLOAD_UNSIGNED_ONLY"),
    (ebics.EbicsFunctionalError, (90005, ""), "EBICS_NO_DOWNLOAD_DATA_AVAILABLE"),
    (ebics.EbicsFunctionalError, (90005, None), "EBICS_NO_DOWNLOAD_DATA_AVAILABLE"),
    (ebics.EbicsTechnicalError, (90005,), "Unknown error (90005)"),
    (ebics.EbicsTechnicalError, (91010, "bad XML"), "bad XML"),
    (ebics.EbicsTechnicalError, ("091010",), "Unknown error (091010)"),
])
def test_return_code_error_messages(cls, args, message):
    error = cls(*args)
    assert error.code == args[0]
    assert error.message == message
    assert error.args == (args[0], message)
    with pytest.raises(cls) as raised:
        raise cls(code=args[0])
    assert raised.value.code == args[0]


def test_verification_error():
    cls = ebics.EbicsVerificationError
    assert cls.__doc__ == "The EBICS response could not be verified."
    assert cls.__bases__ == (Exception,)
    assert not [n for n in vars(cls) if n.startswith("EBICS_")]
    assert str(cls("digest mismatch")) == "digest mismatch"
