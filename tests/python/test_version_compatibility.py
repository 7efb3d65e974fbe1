"""Quorvel.core.version_compatibility: version strings, compatibility
expressions and the choice of a plug-in version."""
import pytest

from Quorvel.core.version_compatibility import VersionCompatibility as V

BIG = "1" + "0" * 39  # a 40-digit part


@pytest.mark.parametrize("text, parts", [
    ("2026.1.0", [2026, 1, 0]), ("  2026.1.0 ", [2026, 1, 0]), ("2026", [2026]), ("2026.01.0", [2026, 1, 0]),
    ("2026. 1 .0", [2026, 1, 0]), ("2026.1_0.0", [2026, 10, 0]), ("1.2.3.4.5", [1, 2, 3, 4, 5]),
    ("+1.-0", [1, 0]), ("-1", [-1]), (BIG + ".0", [10 ** 39, 0]),
])
def test_parse_version(text, parts):
    assert V.parse_version(text) == parts


@pytest.mark.parametrize("text, message", [
    ("2026..1", "Invalid version string: '2026..1'"), ("2026.1.", "Invalid version string: '2026.1.'"),
    ("2026.1a", "Invalid version string: '2026.1a'"), ("2026.1.0-beta", "Invalid version string: '2026.1.0-beta'"),
    ("1__0", "Invalid version string: '1__0'"), ("_1", "Invalid version string: '_1'"),
    ("1 0", "Invalid version string: '1 0'"), ("", "Empty version string: ''"), ("   ", "Empty version string: '   '"),
])
def test_malformed_versions(text, message):
    with pytest.raises(ValueError) as raised:
        V.parse_version(text)
    assert str(raised.value) == message


@pytest.mark.parametrize("expression, app, compatible", [
    (None, "2026.1.0", True), ("", "dev", True), ("   ", "dev", True),
    ("2026.1", "2026.1.0", False), ("2026.1+", "2026.1.0", True), ("2026.1.0-2026.1", "2026.1.0", False),
    ("2026.1.0+", "2026.0.9", False), ("2026.1.0+", "2026.1.0", True), ("2026.1.0+", "2027.0", True),
    ("2026.1.0-2026.3.5", "2026.1.0", True), ("2026.1.0-2026.3.5", "2026.3.5", True),
    ("2026.1.0-2026.3.5", "2026.3.6", False), ("2026.3.5-2026.1.0", "2026.2.0", False),
    ("2026.1.0;2026.2.4", "2026.2.4", True), ("2026.1.0;2026.2.4", "2026.2.0", False),
    ("  2026.1.0 - 2026.3.5  ", "2026.2.0", True), (" 2026.1.0 ; 2026.2.4 ", "2026.2.4", True),
    ("2026.01.0", "2026.1.0", True), (BIG + "+", "9" * 39, False), (BIG + "+", BIG + ".1", True),
])
def test_is_compatible(expression, app, compatible):
    assert V.is_compatible(expression, app) is compatible


@pytest.mark.parametrize("expression, app, message", [
    ("2026.1.0;", "2026.1.0", "Empty version string: ''"),
    ("2026.1.0+;2026.2.0", "2026.2.0", "Invalid version string: '2026.1.0+'"),
    ("2026.1.0;2026.x", "2026.1.0", "Invalid version string: '2026.x'"),
    ("+", "2026.1.0", "Empty version string: ''"),
    ("2026.1.0+", "dev", "Invalid version string: 'dev'"),
    ("2026.1.x +", "2026.1.0", "Invalid version string: '2026.1.x '"),
    ("2026.1.0++", "2026.1.0", "Invalid version string: '2026.1.0+'"),
    ("2026.1.0-2026.2.0-2026.3.0", "2026.1.0", "Invalid version string: '2026.2.0-2026.3.0'"),
    ("2027.0-x", "2026.1.0", "Invalid version string: 'x'"),
])
def test_malformed_expressions_fail(expression, app, message):
    with pytest.raises(ValueError) as raised:
        V.is_compatible(expression, app)
    assert str(raised.value) == message


def test_find_best_compatible_version():
    first = {"version": "2026.1.0", "compatibility": "2026.1.0+", "url": "a"}
    second = {"version": "2026.2.0", "compatibility": "2026.2.0+", "url": "b"}
    for versions in ([first, second], [second, first]):
        assert V.find_best_compatible_version(versions, "2026.1.5") is first
        assert V.find_best_compatible_version(versions, "2026.3.0") is second
    assert V.find_best_compatible_version([], "2026.1.0") is None
    assert V.find_best_compatible_version([second], "2026.1.0") is None

    plain, equal = {"version": "1.0.0"}, {"version": "1.00.0", "compatibility": None}
    assert V.find_best_compatible_version([plain, equal], "2026.1.0") is plain

    word = {"version": "3.0", "compatibility": "soon"}
    assert V.find_best_compatible_version([word, plain], "2026.1.0") is plain
    # A compatible entry whose own version is malformed (or huge, or not
    # text) is passed over; the manifest still gives its best entry.
    for bad in ({"version": "latest"}, {"version": 3}, {"version": "2.0", "compatibility": 5}, "not an entry"):
        assert V.find_best_compatible_version([bad, plain], "2026.1.0") is plain
    huge = {"version": BIG}
    assert V.find_best_compatible_version([plain, huge], "2026.1.0") is huge

    # With a malformed application version only unrestricted entries count.
    restricted = {"version": "9.0", "compatibility": "1.0+"}
    assert V.find_best_compatible_version([restricted, plain], "dev") is plain
