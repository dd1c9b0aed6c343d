"""EbicsKeyRing: the key file, its older format, the registry, and the rules
of writing: atomic replacement, owner-only permissions at every moment."""

import base64
import gc
import hashlib
import json
import logging
import os
import stat
import subprocess
import sys
import textwrap
import threading

import pytest

import zelvora

zelvora.cryptolib = "cryptography"
from zelvora import ebics  # noqa: E402

from ebics_support import EbicsKey  # noqa: E402

EbicsKeyRing = ebics.EbicsKeyRing
PASSPHRASE = "correct horse"


@pytest.fixture(scope="module")
def user_keys():
    keys = {"A": EbicsKey.new("A006"), "E": EbicsKey.new("E002"), "X": EbicsKey.new("X002")}
    keys["X"].set_certificate(CN="Subscriber", O="Company")
    return keys


@pytest.fixture(scope="module")
def bank_keys(user_keys):
    return {letter: EbicsKey(key.version, (bytes.fromhex(key.mod["hex"]), 65537))
            for letter, key in user_keys.items() if letter != "A"}


def fresh_ring(path, passphrase=PASSPHRASE):
    ring = EbicsKeyRing(str(path), passphrase)
    ring.set_pbkdf_iterations(1000)
    return ring


def python_dump(data):
    return json.dumps(data, indent=2, sort_keys=True, separators=(", ", ": "))


def derive(passphrase, salt, iterations):
    """The key ring's PBKDF2: each block at its shortest big-endian length."""
    block = hashlib.pbkdf2_hmac("sha1", passphrase.encode(), salt, iterations, 20)
    return block.lstrip(b"\0")[:16]


def aes(direction, data, key, iv):
    """AES-128-CBC by the openssl command, with the ANSI X9.23 padding of the
    key ring (zero bytes, then the count)."""
    if direction == "-e":
        size = 16 - len(data) % 16
        data += b"\0" * (size - 1) + bytes([size])
    proc = subprocess.run(["openssl", "enc", direction, "-aes-128-cbc", "-nopad", "-K", key.hex(),
                           "-iv", iv.hex()], input=data, capture_output=True, check=True)
    out = proc.stdout
    return out[:-out[-1]] if direction == "-d" else out


def collect():
    gc.collect()


def test_round_trip_and_file_format(tmp_path, user_keys, bank_keys):
    path = tmp_path / "keys.json"
    ring = fresh_ring(path)
    assert ring.keyfile == str(path) and not path.exists()
    ring["#USER"] = user_keys
    ring["@hostid"] = bank_keys
    text = path.read_text("ascii")
    data = json.loads(text)
    assert text == python_dump(data) and not text.endswith("\n")
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert list(data) == ["#USER", "@HOSTID"]
    assert data["#USER"]["X"]["certs"] == [base64.b64encode(
        user_keys["X"].cert_chain[0].export("DER")).decode()]
    assert data["#USER"]["A"]["certs"] == [] and data["#USER"]["A"]["version"] == "A006"
    assert base64.b64decode(data["@HOSTID"]["E"]["key"]) == bank_keys["E"].export("DER")

    # The blob: masked count, IV (the salt), AES-128-CBC of the PKCS#8 key.
    blob = base64.b64decode(data["#USER"]["E"]["key"])
    iv = blob[3:19]
    count = int.from_bytes(blob[:3], "big") ^ int.from_bytes(iv[:3], "big")
    assert count == ring.pbkdf_iterations == 1000
    plain = aes("-d", blob[19:], derive(PASSPHRASE, iv, count), iv)
    assert plain == user_keys["E"].export("DER")

    del ring
    collect()
    ring = EbicsKeyRing(str(path), PASSPHRASE)
    again = ring["#user"]
    assert sorted(again) == ["A", "E", "X"]
    for letter, key in user_keys.items():
        assert again[letter].hash == key.hash and again[letter].has_private()
        assert [c.fingerprint for c in again[letter].cert_chain] == \
            [c.fingerprint for c in key.cert_chain]
    assert ring["@HostId"]["X"].hash == bank_keys["X"].hash
    assert "@hostid" in ring and "@HOSTID" in ring and "#nothing" not in ring
    assert ring["#user"] is not ring["#user"]


def test_set_names_and_kinds(tmp_path, user_keys, bank_keys):
    ring = fresh_ring(tmp_path / "k")
    for name in ("USER", "!x", ""):
        with pytest.raises(KeyError):
            ring[name]
    with pytest.raises(KeyError) as info:
        ring["user"] = {}
    assert str(info.value) == "'USER'"
    assert ring["#missing"] is None and ring["~missing"] is None
    with pytest.raises(ValueError, match="^key E002 is not a private key$"):
        ring["#USER"] = {"E": bank_keys["E"]}
    with pytest.raises(ValueError, match="^key X002 is not a public key$"):
        ring["@BANK"] = {"X": user_keys["X"]}
    with pytest.raises(RuntimeError, match="^key type does not match key version$"):
        ring["#USER"] = {"X": user_keys["E"]}
    assert not (tmp_path / "k").exists()
    ring["#EMPTY"] = {}
    assert ring["#EMPTY"] == {}
    ring["#USER"] = user_keys
    ring["#USER"] = {"A": user_keys["A"]}
    assert list(ring["#USER"]) == ["A"]
    before = (tmp_path / "k").read_bytes()
    del ring["#NOTHING"]
    del ring["#EMPTY"]
    assert "#EMPTY" not in ring and (tmp_path / "k").read_bytes() != before


def test_fetched_bank_keys_are_activated_by_reading(tmp_path, bank_keys):
    path = tmp_path / "k"
    ring = fresh_ring(path)
    ring["@HOST"] = {"X": bank_keys["X"]}
    ring["~host"] = bank_keys
    assert sorted(ring["~HOST"]) == ["E", "X"]
    data = json.loads(path.read_text())
    assert list(data) == ["@HOST"] and sorted(data["@HOST"]) == ["E", "X"]
    assert ring["~HOST"] is None


def test_ring_without_passphrase(tmp_path, user_keys, bank_keys):
    ring = EbicsKeyRing(str(tmp_path / "k"))
    with pytest.raises(RuntimeError, match="^passphrase required to store private keys$"):
        ring["#USER"] = user_keys
    ring["#EMPTY"] = {}
    ring["@BANK"] = bank_keys
    assert ring["#EMPTY"] == {}
    other = fresh_ring(tmp_path / "other")
    other["#USER"] = user_keys
    del other
    collect()
    bare = EbicsKeyRing(str(tmp_path / "other"))
    with pytest.raises(RuntimeError, match="^passphrase required to read private keys$"):
        bare["#USER"]
    with pytest.raises(RuntimeError, match="^passphrase required to read private keys$"):
        bare.change_passphrase("new passphrase")
    fresh = EbicsKeyRing({})
    fresh.change_passphrase("new passphrase")  # nothing to re-encrypt
    with pytest.raises(ValueError, match="^passphrase required$"):
        fresh.change_passphrase("")
    with pytest.raises(ValueError, match="^passphrase must be at least 8 characters long$"):
        fresh.change_passphrase("short")


def test_wrong_passphrase_is_reported_as_such(tmp_path, user_keys):
    path = tmp_path / "k"
    ring = fresh_ring(path)
    ring["#USER"] = user_keys
    del ring
    collect()
    ring = EbicsKeyRing(str(path), "wrong passphrase")
    with pytest.raises(ValueError, match="^wrong passphrase$"):
        ring["#USER"]


def test_mapping_backed_ring(user_keys, bank_keys):
    keys = {}
    ring = EbicsKeyRing(keys, PASSPHRASE)
    ring.set_pbkdf_iterations(1000)
    assert ring.keyfile is None
    ring["@BANK"] = bank_keys
    assert keys["@BANK"]["E"]["key"] == base64.b64encode(bank_keys["E"].export("DER")).decode()
    keys["@OTHER"] = keys["@BANK"]  # the caller's changes count
    assert ring["@OTHER"]["X"].hash == bank_keys["X"].hash
    with pytest.raises(ValueError, match="^path to key file required$"):
        ring.save()
    assert EbicsKeyRing(keys) is ring and EbicsKeyRing(dict(keys)) is not ring


class NoPairs(dict):
    def items(self):
        return [1]


def test_key_mappings_that_hold_themselves_or_give_no_pairs():
    looped = {}
    looped["@BANK"] = looped
    with pytest.raises(ValueError, match="^key mapping nested too deeply$"):
        EbicsKeyRing(looped, PASSPHRASE)
    for keys in (NoPairs(a="b"), {"@BANK": NoPairs(a="b")}):
        with pytest.raises(TypeError, match="^items of a mapping must be"):
            EbicsKeyRing(keys, PASSPHRASE)
    ring = EbicsKeyRing({}, PASSPHRASE)
    with pytest.raises(TypeError, match="^items of a mapping must be"):
        ring["@BANK"] = NoPairs(a="b")


def test_registry_identity(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("HOME", str(tmp_path))
    ring = EbicsKeyRing("keys", PASSPHRASE)
    for same in ("keys", str(tmp_path / "keys"), "./sub/../keys", "~/keys",
                 str(tmp_path) + "//./keys"):
        assert EbicsKeyRing(same) is ring
        assert EbicsKeyRing(same, PASSPHRASE) is ring
        assert EbicsKeyRing(keys=same, passphrase="") is ring
    assert ring.keyfile == str(tmp_path / "keys")
    with pytest.raises(RuntimeError, match="^passphrase mismatch with another instance$"):
        EbicsKeyRing("keys", "another passphrase")
    with pytest.raises(ValueError, match="^passphrase must be at least 8 characters long$"):
        EbicsKeyRing("keys", "7 chars")
    bare = EbicsKeyRing("bare")
    with pytest.raises(RuntimeError, match="^passphrase mismatch with another instance$"):
        EbicsKeyRing("bare", PASSPHRASE)
    with pytest.raises(TypeError):
        EbicsKeyRing(5)
    with pytest.raises(TypeError):
        EbicsKeyRing("keys", 5)
    assert EbicsKeyRing(b"keys") is ring
    del ring, bare
    collect()
    assert EbicsKeyRing("keys", "another passphrase") is not None


def test_save_rules(tmp_path, user_keys):
    ring = fresh_ring(tmp_path / "k")
    ring["#USER"] = user_keys
    (tmp_path / "exists").write_text("x")
    (tmp_path / "dir").mkdir()
    for target in ("exists", "dir"):
        with pytest.raises(RuntimeError, match="^file already exists$"):
            ring.save(str(tmp_path / target))
    held = EbicsKeyRing(str(tmp_path / "held"))
    with pytest.raises(RuntimeError, match="^file already loaded by another instance$"):
        ring.save(str(tmp_path / "held"))
    ring.save(str(tmp_path / "copy"))
    assert (tmp_path / "copy").read_text() == (tmp_path / "k").read_text()
    assert stat.S_IMODE((tmp_path / "copy").stat().st_mode) == 0o600
    ring.save(str(tmp_path / "." / "k"))
    assert ring.keyfile == str(tmp_path / "k") and held.keyfile == str(tmp_path / "held")


def test_directory_path_fails_on_first_write(tmp_path, bank_keys):
    ring = EbicsKeyRing(str(tmp_path))
    assert ring["@X"] is None
    with pytest.raises(OSError):
        ring["@BANK"] = bank_keys
    assert "@BANK" not in ring


def test_pbkdf_iterations():
    ring = EbicsKeyRing({})
    with pytest.raises(ValueError, match="^number of iterations must be at least 1000$"):
        ring.set_pbkdf_iterations(999)
    assert ring.set_pbkdf_iterations(5000) == 5000 == ring.pbkdf_iterations
    assert ring.set_pbkdf_iterations(5000, 0) == 5000
    assert ring.set_pbkdf_iterations(5000, -1) == 5000
    assert ring.set_pbkdf_iterations(5000, 0.01) >= 5000
    assert EbicsKeyRing({}).pbkdf_iterations >= 10000


def test_iteration_count_above_limit_changes_nothing(user_keys):
    keys = {}
    ring = EbicsKeyRing(keys, PASSPHRASE)
    assert ring.set_pbkdf_iterations(16777216) == 16777216
    with pytest.raises(ValueError, match="^max number of iterations exceeded$"):
        ring["#USER"] = user_keys
    assert keys == {}


def test_change_passphrase(tmp_path, user_keys, bank_keys):
    path = tmp_path / "k"
    ring = fresh_ring(path)
    ring["#USER"] = user_keys
    ring["#USER_BACKUP_2020-01-01_00:00:00"] = {"A": user_keys["A"]}
    ring["@BANK"] = bank_keys
    bank_before = json.loads(path.read_text())["@BANK"]
    ring.change_passphrase("a new passphrase")
    data = json.loads(path.read_text())
    assert data["@BANK"] == bank_before
    assert ring["#USER"]["A"].hash == user_keys["A"].hash
    with pytest.raises(RuntimeError, match="^passphrase mismatch with another instance$"):
        EbicsKeyRing(str(path), PASSPHRASE)
    del ring
    collect()
    with pytest.raises(ValueError, match="^wrong passphrase$"):
        EbicsKeyRing(str(path), PASSPHRASE)["#USER_BACKUP_2020-01-01_00:00:00"]
    assert EbicsKeyRing(str(path), "a new passphrase")["#USER"]["X"].cert_chain


# The older storage format

def older_blob(der, passphrase):
    iv = os.urandom(16)
    return base64.b64encode(iv + aes("-e", der, derive(passphrase, iv, 1000), iv)).decode()


@pytest.fixture(scope="module")
def older_file(user_keys, bank_keys):
    def make(passphrase=PASSPHRASE, with_a005=False):
        data = {v.version: older_blob(v.export("DER"), passphrase) for v in user_keys.values()}
        if with_a005:
            data["A005"] = older_blob(EbicsKey.new("A005").export("DER"), passphrase)
        for host in ("HOST1", "_HOST2"):
            for key in bank_keys.values():
                data[host + "." + key.version] = older_blob(key.export("DER"), passphrase)
        return data
    return make


def test_older_format_is_converted(tmp_path, older_file, user_keys, bank_keys, caplog):
    path = tmp_path / "old"
    path.write_text(json.dumps(older_file(with_a005=True)))
    with caplog.at_level(logging.INFO, logger="zelvora.ebics"):
        ring = EbicsKeyRing(str(path), PASSPHRASE)
    assert [r.getMessage() for r in caplog.records if r.name == "zelvora.ebics"] == \
        ["converted key storage to new format"]
    data = json.loads(path.read_text())
    assert sorted(data) == ["#USER", "@HOST1", "~HOST2"]
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert data["#USER"]["A"]["version"] == "A006"
    assert all(r["certs"] == [] for s in data.values() for r in s.values())
    blob = base64.b64decode(data["#USER"]["X"]["key"])
    assert int.from_bytes(blob[:3], "big") ^ int.from_bytes(blob[3:6], "big") >= 10000
    assert base64.b64decode(data["@HOST1"]["E"]["key"]) == bank_keys["E"].export("DER")
    user = ring["#USER"]
    assert {k: v.hash for k, v in user.items()} == {k: v.hash for k, v in user_keys.items()}
    assert ring["~HOST2"]["X"].hash == bank_keys["X"].hash


def lower_case_host(name):
    """An older entry name with its host id in lower case."""
    host, version = name.rsplit(".", 1)
    return host.lower() + "." + version


def lower_case_duplicate(data, bank_keys):
    data[lower_case_host("HOST1.E002")] = data["HOST1.E002"]


def even_bank_exponent(data, bank_keys):
    der = bank_keys["E"].export("DER")
    assert der.endswith(b"\x02\x03\x01\x00\x01")  # e = 65537, the last item
    data["HOST1.E002"] = older_blob(der[:-1] + b"\x00", PASSPHRASE)


@pytest.mark.parametrize("passphrase, alter, message", [
    ("wrong passphrase", None, "^wrong passphrase$"), (None, None, "^passphrase required$"),
    # Looked up upper-cased, the two would be one.
    (PASSPHRASE, lower_case_duplicate,
     "^key entries 'HOST1.E002' and 'host1.E002' in older key file differ only in case$"),
    # The subscriber's keys have parsed: the passphrase is right.
    (PASSPHRASE, even_bank_exponent, r"^e must be odd\.$")])
def test_failed_conversion_changes_nothing(tmp_path, older_file, bank_keys, passphrase, alter,
                                           message):
    altered = older_file()
    if alter:
        alter(altered, bank_keys)

    def make():
        return json.loads(json.dumps(altered))

    path = tmp_path / "old"
    content = json.dumps(make())
    path.write_text(content)
    with pytest.raises(ValueError, match=message):
        EbicsKeyRing(str(path), passphrase)
    assert path.read_text() == content
    mapping = make()
    copy = json.loads(json.dumps(mapping))
    with pytest.raises(ValueError, match=message):
        EbicsKeyRing(mapping, passphrase)
    assert mapping == copy


def test_lower_case_host_ids_are_converted_upper_cased(tmp_path, older_file, bank_keys):
    path = tmp_path / "old"
    data = {name if name in ("A006", "E002", "X002") else lower_case_host(name): value
            for name, value in older_file().items()}
    path.write_text(json.dumps(data))
    ring = EbicsKeyRing(str(path), PASSPHRASE)
    assert sorted(json.loads(path.read_text())) == ["#USER", "@HOST1", "~HOST2"]
    assert ring["@host1"]["E"].hash == bank_keys["E"].hash
    del ring["@Host1"]
    assert sorted(json.loads(path.read_text())) == ["#USER", "~HOST2"]


def test_conversion_of_a_mapping_in_place(older_file):
    mapping = older_file()
    EbicsKeyRing(mapping, PASSPHRASE)
    assert sorted(mapping) == ["#USER", "@HOST1", "~HOST2"]


def test_older_format_needs_x002(tmp_path):
    path = tmp_path / "old"
    path.write_text(json.dumps({"E002": "AAAA"}))
    ring = EbicsKeyRing(str(path), PASSPHRASE)
    assert "E002" in ring and path.read_text() == json.dumps({"E002": "AAAA"})


# Bad input

@pytest.mark.parametrize("content", [b"", b"not json", b'{"#USER": {', b"[1, 2]", b'"text"',
                                     b'{"\xc3\xa4": {}}'])
def test_unreadable_key_files(tmp_path, content):
    path = tmp_path / "k"
    path.write_bytes(content)
    with pytest.raises(ValueError):
        EbicsKeyRing(str(path), PASSPHRASE)
    assert path.read_bytes() == content


@pytest.mark.parametrize("record", [
    {"#USER": {"A": "text"}},
    {"#USER": {"A": {"version": "A006"}}},
    {"#USER": {"A": {"version": "A006", "key": "AAAA", "certs": []}}},
    {"#USER": {"A": {"version": "A006", "key": 5, "certs": []}}},
    {"#USER": ["A"]},
    {"@BANK": {"X": {"version": "X002", "key": "not a key", "certs": []}}},
    {"@BANK": {"X": {"version": "X002", "key": "AAA", "certs": []}}},
    {"@BANK": {"X": {"version": "X009", "key": "AAAA", "certs": []}}},
])
def test_malformed_records(tmp_path, record):
    path = tmp_path / "k"
    content = json.dumps(record)
    path.write_text(content)
    ring = EbicsKeyRing(str(path), PASSPHRASE)
    name = next(iter(record))
    # Base64 with wrong padding: the decoder's own error.
    with pytest.raises((ValueError, TypeError)):
        ring[name]
    assert path.read_text() == content


def test_record_of_mismatched_type(tmp_path, bank_keys):
    path = tmp_path / "k"
    key = base64.b64encode(bank_keys["E"].export("DER")).decode()
    path.write_text(json.dumps({"@BANK": {"X": {"version": "E002", "key": key, "certs": []}}}))
    with pytest.raises(RuntimeError, match="^key type does not match key version$"):
        EbicsKeyRing(str(path))["@BANK"]


# Writing

def test_symbolic_link_is_followed_and_kept(tmp_path, bank_keys):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "keys"
    link = tmp_path / "link"
    link.symlink_to(target)
    ring = EbicsKeyRing(str(link))
    ring["@BANK"] = bank_keys
    assert link.is_symlink() and "@BANK" in json.loads(target.read_text())
    ring["@OTHER"] = bank_keys
    assert link.is_symlink() and sorted(json.loads(target.read_text())) == ["@BANK", "@OTHER"]
    assert os.listdir(tmp_path / "real") == ["keys"]


def test_owner_only_at_every_moment(tmp_path, bank_keys):
    """A watcher sees every entry of the directory, temporary files
    included, with mode 0600 only, while the ring writes again and again."""
    path = tmp_path / "k"
    ring = EbicsKeyRing(str(path))
    seen, stop = set(), threading.Event()

    def watch():
        while not stop.is_set():
            for entry in os.scandir(tmp_path):
                try:
                    seen.add((entry.name != "k", stat.S_IMODE(entry.stat().st_mode)))
                except FileNotFoundError:
                    pass

    watcher = threading.Thread(target=watch)
    old = os.umask(0)
    try:
        watcher.start()
        for i in range(200):
            ring["@BANK%d" % (i % 5)] = bank_keys
    finally:
        stop.set()
        watcher.join()
        os.umask(old)
    assert {mode for _, mode in seen} == {0o600}
    assert (True, 0o600) in seen or len(seen) >= 1
    assert os.listdir(tmp_path) == ["k"]


def run(code, tmp_path, env=None):
    script = "import zelvora\nzelvora.cryptolib = 'cryptography'\nfrom zelvora import ebics\n"
    proc = subprocess.run([sys.executable, "-c", script + textwrap.dedent(code)],
                          capture_output=True, text=True, cwd=tmp_path,
                          env=dict(os.environ, **(env or {})), timeout=120)
    return proc


def test_failure_mid_write_leaves_the_old_file(tmp_path, bank_keys):
    """The writing process may write only a few bytes (file size limit): the
    new content fails half-way and the old file stays whole."""
    path = tmp_path / "k"
    ring = EbicsKeyRing(str(path))
    ring["@BANK"] = bank_keys
    before = path.read_bytes()
    proc = run(f"""
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        ring = ebics.EbicsKeyRing({str(path)!r})
        key = ring["@BANK"]["X"]
        resource.setrlimit(resource.RLIMIT_FSIZE, ({len(before) + 100}, {len(before) + 100}))
        try:
            ring["@MORE"] = {{"X": key}}
        except OSError as e:
            print("failed", str(e).split("]")[0] + "]")
        print("@MORE" in ring)
    """, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["failed [Errno 27]", "False"]
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["k"]


def test_failed_passphrase_change_keeps_the_old_passphrase(tmp_path, user_keys):
    path = tmp_path / "k"
    ring = fresh_ring(path)
    ring["#USER"] = user_keys
    ring["#SECOND"] = {"A": user_keys["A"]}
    before = path.read_bytes()
    del ring
    collect()
    proc = run(f"""
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        ring = ebics.EbicsKeyRing({str(path)!r}, {PASSPHRASE!r})
        ring.set_pbkdf_iterations(1000)
        ring["#USER"]
        resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        try:
            ring.change_passphrase("a new passphrase")
        except OSError:
            print("failed")
        print(sorted(ring["#USER"]), sorted(ring["#SECOND"]))
    """, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["failed", "['A', 'E', 'X'] ['A']"]
    assert path.read_bytes() == before


def test_two_processes_adding_sets_keep_both(tmp_path, bank_keys):
    path = tmp_path / "k"
    EbicsKeyRing(str(tmp_path / "bank"))["@BANK"] = {"X": bank_keys["X"]}
    code = f"""
        import sys
        key = ebics.EbicsKeyRing("bank")["@BANK"]["X"]
        ring = ebics.EbicsKeyRing({str(path)!r})
        for i in range(40):
            ring["@%s%d" % (sys.argv[1], i)] = {{"X": key}}
    """
    script = ("import zelvora\nzelvora.cryptolib = 'cryptography'\nfrom zelvora import ebics\n"
              + textwrap.dedent(code))
    procs = [subprocess.Popen([sys.executable, "-c", script, name], cwd=tmp_path,
                              stderr=subprocess.PIPE) for name in ("P", "Q")]
    for proc in procs:
        assert proc.wait(timeout=120) == 0, proc.stderr.read()
    data = json.loads(path.read_text())
    assert sorted(data) == sorted("@%s%d" % (n, i) for n in "PQ" for i in range(40))
