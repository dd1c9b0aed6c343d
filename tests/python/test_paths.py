"""Paths with a NUL: the system would read them only up to it, so another
file would be written or read. Every path parameter refuses them, as the
host's open() does, before anything is touched."""
import base64
import json
import os
import types

import pytest

from ebics_support import ring, subscriber
from zelvora import datev, ebics, sepa


def creditor():
    account = sepa.Account("DE89370400440532013000", "Muster GmbH", "DE", "Berlin", "10115",
                           "Hauptstr. 1")
    account.set_creditor_id("DE98ZZZ09999999999")
    return account


@pytest.fixture(scope="module")
def user():
    return subscriber()


CALLS = {
    "DatevKNE.save": lambda path, made: datev.DatevKNE(12345, "Muster", 99, "AB").save(path),
    "MandateManager": lambda path, made: sepa.MandateManager(path, creditor()),
    "MandateManager.get_pdf": lambda path, made: made.store.get_pdf(made.mref, path),
    "MandateManager.sign_mandate": lambda path, made: made.store.sign_mandate(path, made.mref),
    "MandateManager.archive_mandates": lambda path, made: made.store.archive_mandates(path),
    "EbicsKeyRing": lambda path, made: ebics.EbicsKeyRing(path, "passphrase"),
    "EbicsKeyRing.save": lambda path, made: ring().save(path),
    "EbicsUser.create_ini_letter": lambda path, made: made.user.create_ini_letter("Bank", path),
}


@pytest.mark.parametrize("name", sorted(CALLS))
@pytest.mark.parametrize("kind", [str, os.fsencode])
def test_paths_with_a_nul_are_refused(tmp_path, monkeypatch, user, name, kind):
    monkeypatch.chdir(tmp_path)
    made = types.SimpleNamespace(user=user, store=sepa.MandateManager("store", creditor()))
    made.mref = made.store.add_mandate(sepa.Account("DE02120300000000202051", "Erika Mustermann"))
    with open("target", "wb") as f:
        f.write(b"%PDF-1.4\n%%EOF\n")
    before = sorted(os.walk("."))
    with pytest.raises(ValueError, match="^embedded null byte$"):
        CALLS[name](kind("target\x00.zip"), made)
    assert sorted(os.walk(".")) == before


def test_a_mandate_path_with_a_nul_names_no_file(tmp_path):
    data = {"mref": "M1", "signed": None}
    pdf = b"%PDF-1.4\n%%SEPA " + base64.b64encode(json.dumps(data).encode()) + b"\n%%EOF\n"
    (tmp_path / "a.pdf").write_bytes(pdf)
    assert sepa.Mandate(str(tmp_path / "a.pdf")).mref == "M1"
    with pytest.raises(ValueError, match="^path does not exist$"):
        sepa.Mandate(str(tmp_path / "a.pdf\x00.txt"))
    assert os.listdir(tmp_path) == ["a.pdf"]
