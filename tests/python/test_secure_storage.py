"""The token store's file back end against Python's own cryptography Fernet."""
import base64
import hashlib
import json
import os
import platform
import stat

import pytest
from cryptography.fernet import Fernet

from Quorvel.config import constants
from Quorvel.utils.secure_storage import SecureStorage

DATA = constants.USER_DATA_PATH
SALT = b"kqwl_brv_mrjg_2026_zpx"


@pytest.fixture
def service(request):
    """A service of its own per test, with its two files removed afterwards."""
    name = "Test" + request.node.name.replace("_", "").replace("[", "").replace("]", "").replace("-", "")
    yield name
    for suffix in ("_key", "_tokens.enc"):
        path = DATA / ("." + name.lower() + suffix)
        if path.exists():
            path.unlink()


def files_of(name):
    return DATA / ("." + name.lower() + "_key"), DATA / ("." + name.lower() + "_tokens.enc")


def fernet_for(name):
    key_file, _ = files_of(name)
    return Fernet(base64.urlsafe_b64encode(key_file.read_bytes()))


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def leftovers():
    return [p.name for p in DATA.iterdir() if ".tmp" in p.name]


def test_default_service_file_names():
    store = SecureStorage()
    assert store.service_name == "QuorvelApp"
    assert store.storage_file == DATA / ".quorvelapp_tokens.enc"
    assert store.use_keyring is False  # no keyring reachable in this test
    assert (DATA / ".quorvelapp_key").is_file()


def test_first_construction_derives_the_machine_key(service):
    old_umask = os.umask(0)  # the owner-only mode must not depend on the umask
    try:
        store = SecureStorage(service)
    finally:
        os.umask(old_umask)
    key_file, token_file = files_of(service)
    expected = hashlib.pbkdf2_hmac(
        "sha256", (platform.node() + platform.machine() + service).encode(), SALT, 100000, 32)
    assert key_file.read_bytes() == expected
    assert mode(key_file) == 0o600
    assert not token_file.exists()
    assert store.get_password("auth_token") is None

    # Without the key file the same machine derives the same key again.
    assert store.set_password("auth_token", "tok")
    key_file.unlink()
    assert SecureStorage(service).get_password("auth_token") == "tok"


def test_token_file_is_a_fernet_token_of_one_line_json(service):
    store = SecureStorage(service)
    old_umask = os.umask(0)
    try:
        assert store.set_password("a", "1")
        assert store.set_password("b", "é ✓ \U0001F600")
        assert store.set_password("a", "2")  # keeps its place
    finally:
        os.umask(old_umask)
    _, token_file = files_of(service)
    token = token_file.read_bytes()
    assert mode(token_file) == 0o600
    assert token.isascii() and not token.endswith(b"\n")
    plaintext = fernet_for(service).decrypt(token)
    assert plaintext == json.dumps({"a": "2", "b": "é ✓ \U0001F600"}).encode()
    assert store.get_password("b") == "é ✓ \U0001F600"
    assert leftovers() == []


def test_tokens_written_by_python_are_read_whatever_their_age(service):
    store = SecureStorage(service)
    _, token_file = files_of(service)
    token = fernet_for(service).encrypt_at_time(json.dumps({"auth_token": "old", "x": ""}).encode(), 0)
    token_file.write_bytes(token)
    assert store.get_password("auth_token") == "old"
    assert store.get_password("x") == ""
    assert store.get_password("missing") is None


def test_delete(service, capfd):
    store = SecureStorage(service)
    _, token_file = files_of(service)
    assert store.delete_password("never")  # nothing stored: no failure, nothing written
    assert not token_file.exists()
    store.set_password("a", "1")
    store.set_password("b", "2")
    before = token_file.read_bytes()
    assert store.delete_password("zzz")
    assert token_file.read_bytes() == before
    assert store.delete_password("a")
    assert fernet_for(service).decrypt(token_file.read_bytes()) == b'{"b": "2"}'
    assert store.delete_password("b")
    assert not token_file.exists()
    assert store.get_password("b") is None
    assert capfd.readouterr().out == ""


def _corrupt_files(service):
    other = Fernet(Fernet.generate_key())
    own = fernet_for(service)
    return {
        "garbage": b"this is not a token",
        "empty": b"",
        "other key": other.encrypt(b'{"auth_token": "x"}'),
        "not json": own.encrypt(b"auth_token=x"),
        "not a map": own.encrypt(b'["auth_token"]'),
        "cut short": own.encrypt(b'{"auth_token": "x"}')[:-10],
    }


@pytest.mark.parametrize("case", ["garbage", "empty", "other key", "not json", "not a map", "cut short"])
def test_corrupt_token_file(service, case, capfd):
    store = SecureStorage(service)
    _, token_file = files_of(service)
    bad = _corrupt_files(service)[case]
    token_file.write_bytes(bad)
    capfd.readouterr()

    assert store.get_password("auth_token") is None
    out = capfd.readouterr().out
    assert out.startswith("[SecureStorage] Failed to decrypt storage file: ")
    assert out.count("\n") == 1

    assert store.delete_password("auth_token")  # counts as not stored
    assert token_file.read_bytes() == bad
    capfd.readouterr()

    assert store.set_password("auth_token", "new")  # replaced by the new entry only
    assert fernet_for(service).decrypt(token_file.read_bytes()) == b'{"auth_token": "new"}'
    assert capfd.readouterr().out.startswith("[SecureStorage] Failed to decrypt storage file: ")
    assert leftovers() == []


@pytest.mark.parametrize("length", [0, 31, 33])
def test_key_that_cannot_serve(service, length, capfd):
    key_file, token_file = files_of(service)
    key_file.parent.mkdir(parents=True, exist_ok=True)
    key_file.write_bytes(b"k" * length)
    store = SecureStorage(service)
    assert store.get_password("auth_token") is None
    assert capfd.readouterr().out == ""  # no token file yet: nothing to decrypt

    assert not store.set_password("auth_token", "secret-value")
    out = capfd.readouterr().out
    assert out.startswith("[SecureStorage] Failed to store 'auth_token': ")
    assert "secret-value" not in out
    assert not token_file.exists()

    token_file.write_bytes(b"gAAAAAB-whatever")
    assert not store.set_password("auth_token", "v")
    assert token_file.read_bytes() == b"gAAAAAB-whatever"
    assert store.get_password("auth_token") is None
    assert "[SecureStorage] Failed to decrypt storage file: " in capfd.readouterr().out


def test_another_machine_cannot_read_the_file(service, capfd):
    store = SecureStorage(service)
    store.set_password("auth_token", "tok")
    key_file, token_file = files_of(service)
    key_file.write_bytes(hashlib.pbkdf2_hmac("sha256", b"otherhost" + service.encode(), SALT, 100000, 32))
    moved = SecureStorage(service)
    assert moved.get_password("auth_token") is None
    assert capfd.readouterr().out.startswith("[SecureStorage] Failed to decrypt storage file: ")
    assert moved.set_password("fresh", "1")
    assert fernet_for(service).decrypt(token_file.read_bytes()) == b'{"fresh": "1"}'
