"""Quorvel.core.security.signature_verifier: RSA PKCS#1 v1.5 with SHA-256
signatures made by openssl, checked under a key the test makes."""
import shutil

import pytest

from plugin_fixtures import make_key_pair, sign
from Quorvel.core.errors import SecurityError
from Quorvel.core.security.signature_verifier import SignatureVerifier


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("keys"))


@pytest.fixture(scope="module")
def weak_pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("weak"), bits=1024)


@pytest.fixture
def signed(tmp_path, pair):
    archive = tmp_path / "demo.zip"
    archive.write_bytes(b"PK archive bytes " * 1000)
    return archive, sign(pair[0], archive)


def changed_byte(archive, signature, key):
    data = bytearray(archive.read_bytes())
    data[10] ^= 1
    archive.write_bytes(bytes(data))


def truncated(archive, signature, key):
    signature.write_bytes(signature.read_bytes()[:-1])


def one_byte_longer(archive, signature, key):
    signature.write_bytes(signature.read_bytes() + b"\0")


def base64_text(archive, signature, key):
    import base64
    signature.write_bytes(base64.b64encode(signature.read_bytes()))


def weak_key(archive, signature, key, weak=None):
    shutil.copy(weak, key)


def no_key_file(archive, signature, key):
    key.unlink()


def not_a_key(archive, signature, key):
    key.write_text("-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n")


def missing_archive(archive, signature, key):
    archive.unlink()


def missing_signature(archive, signature, key):
    signature.unlink()


INVALID = "Invalid Signature for demo.zip. The file may have been tampered with."
CASES = [
    (changed_byte, SecurityError, INVALID),
    (truncated, SecurityError, INVALID),
    (one_byte_longer, SecurityError, INVALID),
    (base64_text, SecurityError, INVALID),
    (weak_key, SecurityError, "Error during signature verification: Failed to load public key: an RSA key of "
                              "1024 bits is too weak"),
    (no_key_file, SecurityError, "Error during signature verification: Public key not found at {key}"),
    (not_a_key, SecurityError, "Error during signature verification: Failed to load public key: "),
    (missing_archive, FileNotFoundError, "File to verify not found: {archive}"),
    (missing_signature, FileNotFoundError, "Signature file not found: {signature}"),
]


def test_a_valid_signature_is_true_and_the_key_is_read_once(signed, pair, tmp_path):
    archive, signature = signed
    key = tmp_path / "public_key.pem"
    shutil.copy(pair[1], key)
    verifier = SignatureVerifier(key)
    assert verifier.public_key_path == key
    assert verifier.verify_signature(archive, signature) is True
    key.unlink()
    assert verifier.verify_signature(archive, signature) is True


@pytest.mark.parametrize("damage, error, message", CASES, ids=[c[0].__name__ for c in CASES])
def test_failures(signed, pair, weak_pair, tmp_path, damage, error, message):
    archive, signature = signed
    key = tmp_path / "public_key.pem"
    shutil.copy(pair[1], key)
    if damage is weak_key:
        weak_key(archive, signature, key, weak=weak_pair[1])
    else:
        damage(archive, signature, key)
    with pytest.raises(error) as raised:
        SignatureVerifier(key).verify_signature(archive, signature)
    text = message.format(key=key, archive=archive, signature=signature)
    assert str(raised.value).startswith(text), str(raised.value)
    if error is FileNotFoundError:
        assert not isinstance(raised.value, SecurityError)


def test_a_key_put_in_place_later_is_taken_by_the_same_verifier(signed, pair, tmp_path):
    archive, signature = signed
    key = tmp_path / "public_key.pem"
    verifier = SignatureVerifier(key)
    with pytest.raises(SecurityError, match="Public key not found at"):
        verifier.verify_signature(archive, signature)
    shutil.copy(pair[1], key)
    assert verifier.verify_signature(archive, signature)


def test_a_folder_as_the_archive_is_an_error_of_the_verification(signed, pair, tmp_path):
    _, signature = signed
    with pytest.raises(SecurityError, match="^Error during signature verification: "):
        SignatureVerifier(pair[1]).verify_signature(tmp_path, signature)


def test_the_default_key_is_the_installations_and_loads(signed):
    from Quorvel.config.constants import get_root_path

    verifier = SignatureVerifier()
    assert verifier.public_key_path == get_root_path() / "keys" / "public_key.pem"
    # The shipped key loads (and is strong enough): a signature made with the
    # test's key is simply not one of it.
    with pytest.raises(SecurityError, match="^Invalid Signature for demo.zip"):
        verifier.verify_signature(*signed)
