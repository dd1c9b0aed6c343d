"""The INI and HIA letters: one PDF of three pages in French, English or
German, checked with qpdf, pdfinfo and pdftotext."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from ebics_support import ebics, ring, subscriber

ENGLISH = ["EBICS initialization letter (INI)", "EBICS initialization letter (HIA) - Page 1/2",
           "EBICS initialization letter (HIA) - Page 2/2"]
TEXTS = {
    "en": ("Public key for the electronic signature (A006)", "Certificate for the electronic signature (A006)",
           "User ID", "Client ID", "Continuation on page 2 ..."),
    "fr": ("Clé publique pour la signature électronique (A006)", "Certificat pour la signature électronique (A006)",
           "ID utilisateur", "ID client", "Suite à la page 2 ..."),
    "de": ("Öffentlicher Schlüssel für die elektronische Unterschrift (A006)",
           "Zertifikat für die elektronische Unterschrift (A006)", "Teilnehmer-ID", "Kunden-ID",
           "Fortsetzung auf Seite 2 ..."),
}


@pytest.fixture(scope="module")
def plain():
    return subscriber(bits=2048)


@pytest.fixture(scope="module")
def certified():
    return subscriber(CN="Letter Test", O="Muster GmbH")


def pages(pdf, tmp_path):
    path = tmp_path / "letter.pdf"
    path.write_bytes(pdf)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^Pages:\s+3$", info, re.M), info
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True,
                          text=True, check=True).stdout
    return [" ".join(page.split()) for page in text.split("\f")[:3]], info


def blocks(hex_text):
    """The digits as the letter prints them: pairs, upper case."""
    digits = hex_text.upper()
    return " ".join(digits[i:i + 2] for i in range(0, len(digits), 2))


@pytest.mark.parametrize("lang", ["fr", "en", "de"])
def test_keys_on_each_page(plain, lang, tmp_path):
    texts, info = pages(plain.create_ini_letter("Musterbank AG", lang=lang.upper()), tmp_path)
    key_caption, _, user_label, partner_label, continuation = TEXTS[lang]
    for page, letter in zip(texts, "AXE"):
        key = plain._keys[letter]
        assert f"{user_label} USER0001" in page and f"{partner_label} PARTNER1" in page
        assert "Musterbank AG" in page
        assert blocks(key.hash["hex"]) in page and blocks(key.mod["hex"]) in page
        assert "01 00 01" in page
    assert key_caption in texts[0]
    assert continuation in texts[1] and continuation not in texts[2]
    assert "Creator: PyZelvora " in " ".join(info.split())


def test_english_letter_lines(plain, tmp_path):
    texts, info = pages(plain.create_ini_letter("Bank", lang="en"), tmp_path)
    for page, heading in zip(texts, ENGLISH):
        assert page.startswith(heading)
    assert "Exponent (24 bit)" in texts[0] and "Modulus (2048 bit)" in texts[0]
    assert "City/Date Name/Company Signature" in texts[0] and "City/Date" in texts[2]
    assert "City/Date" not in texts[1]
    assert "Title: EBICS initialization letter" in " ".join(info.split())
    assert "Subject: Client ID: PARTNER1 / User ID: USER0001" in " ".join(info.split())
    # One instant on all three pages.
    stamps = {re.search(r"Date (\S+) Time (\S+)", page).groups() for page in texts}
    assert len(stamps) == 1 and re.fullmatch(r"\d{4}-\d\d-\d\d", stamps.pop()[0])


@pytest.mark.parametrize("lang", ["fr", "en", "de"])
def test_certificates_replace_the_keys(certified, lang, tmp_path):
    texts, _ = pages(certified.create_ini_letter("Bank", lang=lang), tmp_path)
    _, cert_caption, *_ = TEXTS[lang]
    assert cert_caption in texts[0]
    for page, letter in zip(texts, "AXE"):
        key = certified._keys[letter]
        cert = key.cert_chain[0]
        assert blocks(cert.fingerprint) in page
        assert blocks(key.hash["hex"]) not in page
        body = "".join(cert.export("PEM").splitlines()[1:-1])
        assert body[:60] in page.replace(" ", "")


def test_languages_and_paths(plain, tmp_path):
    with pytest.raises(ValueError, match="^language must be one of fr, en, de$"):
        plain.create_ini_letter("Bank", lang="es")
    path = tmp_path / "ini.pdf"
    assert plain.create_ini_letter("Bank", str(path), "de") is None
    assert path.read_bytes().startswith(b"%PDF-")
    assert plain.create_ini_letter("Bank", "", "en").startswith(b"%PDF-")
    with pytest.raises(OSError):
        plain.create_ini_letter("Bank", str(tmp_path / "missing" / "ini.pdf"))
    with pytest.raises(TypeError, match="bankname"):
        plain.create_ini_letter(5)


def test_letter_written_whole_or_not_at_all(plain, tmp_path):
    """A full disk (a file size limit here) fails the write: the caller gets
    the writer's error and finds no file, an older letter stays as it was."""
    ring_path = tmp_path / "ring"
    keys = ebics.EbicsKeyRing(str(ring_path), "passphrase")
    keys.set_pbkdf_iterations(1000)
    keys["#USER"] = plain._keys
    old = tmp_path / "old.pdf"
    old.write_bytes(b"older letter")
    code = f"""
        import os, resource, signal
        from ebics_support import ebics
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        user = ebics.EbicsUser(ebics.EbicsKeyRing({str(ring_path)!r}, "passphrase"), "P", "U")
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        for name in ("new.pdf", "old.pdf"):
            try:
                user.create_ini_letter("Bank", os.path.join({str(tmp_path)!r}, name), "en")
            except OSError as error:
                print(type(error).__name__, error)
    """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["OSError [Errno 27] File too large: '%s'" % (tmp_path / name)
                                        for name in ("new.pdf", "old.pdf")]
    assert sorted(os.listdir(tmp_path)) == ["old.pdf", "ring"]
    assert old.read_bytes() == b"older letter"
    # A symbolic link at the path is followed and stays a link.
    (tmp_path / "letters").mkdir()
    (tmp_path / "link.pdf").symlink_to(tmp_path / "letters" / "ini.pdf")
    assert plain.create_ini_letter("Bank", str(tmp_path / "link.pdf"), "en") is None
    assert (tmp_path / "link.pdf").is_symlink()
    assert (tmp_path / "letters" / "ini.pdf").read_bytes().startswith(b"%PDF-")
    assert os.listdir(tmp_path / "letters") == ["ini.pdf"]


def test_incomplete_keys(tmp_path):
    user = ebics.EbicsUser(ring(), "P", "U")
    with pytest.raises(RuntimeError, match="^not all keys available$"):
        user.create_ini_letter("Bank", lang="xx")


@pytest.mark.parametrize("locale, heading", [
    ("de_AT.UTF-8", "EBICS-Initialisierungsbrief (INI)"),
    ("fr_FR", "EBICS lettre d'initialisation (INI)"),
    ("es_ES.UTF-8", "EBICS initialization letter (INI)"),
    ("C", "EBICS initialization letter (INI)"),
])
def test_language_of_the_system_locale(locale, heading, tmp_path):
    code = (
        "import sys, ebics_support\n"
        "user = ebics_support.subscriber()\n"
        "sys.stdout.buffer.write(user.create_ini_letter('Bank', lang=''))\n"
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    env["LC_ALL"] = locale  # LC_ALL also keeps the host from coercing a C locale
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__), env.get("PYTHONPATH", "")])
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode()
    texts, _ = pages(proc.stdout, tmp_path)
    assert texts[0].startswith(heading)
