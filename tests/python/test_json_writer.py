"""The shared JSON writer and repr formatter against Python's own json and repr."""
import json

import pytest

from Quorvel._quorvel import text

VALUES = [
    {},
    [],
    {"a": 1, "b": [1, 2, {"c": None}], "d": {}},
    {"z": 1, "a": 2},  # member order kept, never sorted
    [True, False, None],
    [120.0, 0.1, 1e16, 1e15, 1.5e-05, 0.0001, -0.0, 123456789.125, 2.5e-300, 1.7976931348623157e308],
    ["é", "日本", "\U0001F600", "tab\tnew\nline", "quote\"back\\slash", "\x7f\x01", ""],
    {"nested": {"deep": [[], [{}], [[1]]]}},
    [-5, 0, 9007199254740993],
]

LAYOUTS = [
    dict(indent=2, ensure_ascii=True, separators=(",", ": ")),
    dict(indent=4, ensure_ascii=False, separators=(",", ": ")),
    dict(indent=None, ensure_ascii=True, separators=(", ", ": ")),
    dict(indent=None, ensure_ascii=False, separators=(",", ":")),
]


@pytest.mark.parametrize("value", VALUES)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_dump_matches_python_json(value, layout):
    source = json.dumps(value)
    expected = json.dumps(value, **layout)
    got = text.dump_json(
        source,
        -1 if layout["indent"] is None else layout["indent"],
        layout["ensure_ascii"],
        layout["separators"][0],
        layout["separators"][1],
    )
    assert got == expected


@pytest.mark.parametrize("value", VALUES + [
    ["it's", 'say "hi"', "both ' and \"", "\u00a0nbsp", "\u200bzw", "\ud7ff", "a\\b"],
])
def test_repr_matches_python_repr(value):
    assert text.python_repr(json.dumps(value)) == repr(value)


@pytest.mark.parametrize("number", [0.0, 1.0, 3.14, 1e22, 1e-7, 5e-324, 123.456, 1/3, 100.0, 1e16, 9.999999999999999e15])
def test_float_repr(number):
    assert text.python_float_repr(number) == repr(number)
    assert text.python_float_repr(-number) == repr(-number)
