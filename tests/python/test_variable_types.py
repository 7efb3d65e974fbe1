"""Typed values as node packages, the sidebar and the test interface use them.

Expected conversions are computed by this very interpreter (Debian's python3)
with int(), float(), str(), bool(), bytes.fromhex and ast.literal_eval, so the
typed values must agree with Python itself, not with a copy of its rules.
"""

import ast
import math

import pytest

from Quorvel.core.variable_types import VariableType, variable_type_factory
from Quorvel.core.variable_types.VariableType import VariableTypeFactory
from Quorvel.core.variable_types.bytes_type import BytesType
from Quorvel.core.variable_types.dict_type import DictType
from Quorvel.core.variable_types.excel_types import ExcelDataType, SheetType
from Quorvel.core.variable_types.handle_type import HandleType, NetworkType
from Quorvel.core.variable_types.int_type import IntType
from Quorvel.core.variable_types.string_type import StringType

FALLBACK_LINE = "Warning: VariableType '{}' not found. Falling back to DictType."

BUILTIN_TYPES = [
    "float", "dict", "bool", "string", "int", "execution", "realtime_curve",
    "realtime_graph", "sheet", "range", "workbook", "excel_data", "bytes",
    "plain_text", "ethercat_master", "beckhoff_bus", "channel", "network",
    "dashboard_ref", "data_logger", "dock_window", "wildcard",
]
HANDLE_TYPES = BUILTIN_TYPES[14:21]

# Element default of each type, and what "array" and "map" start with where a
# type turns those into its own form.
ELEMENT_DEFAULTS = {
    "float": 0.0, "dict": {}, "bool": False, "string": "", "int": 0,
    "execution": "", "realtime_curve": None, "realtime_graph": None,
    "sheet": "", "range": "", "workbook": "", "excel_data": [], "bytes": b"",
    "plain_text": "", **{h: None for h in HANDLE_TYPES}, "wildcard": None,
}
STRUCTURE_OVERRIDES = {"dict": {"array": {}, "map": {}}, "bytes": {"array": b"", "map": b""}}


def make(type_str, structure="single", value=None):
    return variable_type_factory.create(type_str, structure, value)


class Opaque:
    """An object a node package hands along (a bus handle, a curve)."""


# ---- registry -----------------------------------------------------------------


def test_registry_holds_the_builtin_types_in_order():
    registry = variable_type_factory._registry
    assert list(registry) == BUILTIN_TYPES
    assert HandleType not in registry.values()
    assert registry["sheet"] is SheetType and issubclass(SheetType, StringType)
    assert all(issubclass(registry[h], HandleType) for h in HANDLE_TYPES)


@pytest.mark.parametrize("type_str", BUILTIN_TYPES)
@pytest.mark.parametrize("structure", ["single", "all", "array", "map"])
def test_new_value_holds_the_default_of_its_structure(type_str, structure):
    value = make(type_str, structure)
    expected = {"array": [], "map": {}}.get(structure, ELEMENT_DEFAULTS[type_str])
    expected = STRUCTURE_OVERRIDES.get(type_str, {}).get(structure, expected)
    got = value.get_value()
    assert got == expected and type(got) is type(expected)
    assert value.get_type_str() == type_str
    assert value.get_data_structure_str() == structure
    assert type(value) is variable_type_factory._registry[type_str]


def test_defaults_are_new_objects_every_time():
    first, second = make("excel_data"), make("excel_data")
    first.get_value().append(["row"])
    assert second.get_value() == [] and str(second) == "[]"
    a, b = make("int", "array"), make("int", "array")
    assert a.get_value() is not b.get_value()


def test_unsupported_structure_fails_only_when_a_default_is_needed():
    with pytest.raises(ValueError, match="^Unsupported data structure: grid$"):
        make("int", "grid")
    with pytest.raises(ValueError, match="^Unsupported data structure: None$"):
        make("string", None)
    kept = make("int", "grid", 7)
    assert kept.get_value() == 7 and kept.get_data_structure_str() == "grid"


@pytest.mark.parametrize("given", [0, "", False, [], 0.0])
def test_falsy_initial_values_are_stored_unconverted(given):
    value = make("string", "single", given)
    assert value.get_value() is given


def test_unknown_type_string_falls_back_to_a_read_only_dict(capsys):
    value = make("no_such_type", "single")
    assert capsys.readouterr().out == FALLBACK_LINE.format("no_such_type") + "\n"
    assert isinstance(value, DictType)
    assert value.get_type_str() == "no_such_type" and value.readonly is True
    assert value.get_value() == {}
    assert value.copy().get_type_str() == "no_such_type"


def test_registration_refuses_a_taken_type_string():
    class Other(VariableType):
        pass

    with pytest.raises(ValueError, match=r"^Type 'int' is already registered\.$"):
        variable_type_factory.register("int")(Other)
    assert type(make("int")) is IntType
    with pytest.raises(TypeError):
        variable_type_factory.register("not_a_type")(dict)


def test_fresh_registry_without_dict_fails_the_fallback():
    empty = VariableTypeFactory()
    assert empty._registry == {}
    with pytest.raises(AssertionError, match="^Fallback type 'dict' is missing from the registry!$"):
        empty.create("int")


def test_python_subclass_registers_and_keeps_its_overrides():
    factory = VariableTypeFactory()

    @factory.register("percent")
    class PercentType(IntType):
        def get_default_element_value(self):
            return 50

        def set_value(self, new_value):
            super().set_value(new_value)
            self.value = max(0, min(100, self.value))

    made = factory.create("percent")
    assert type(made) is PercentType and made.get_value() == 50
    made.set_value("250")
    assert made.get_value() == 100
    made.note = "kept"
    assert factory._registry["percent"] is PercentType


def test_structure_and_type_string_changes_keep_class_and_value():
    value = make("int", "single", 5)
    value.set_data_structure("array")
    assert value.get_value() == 5 and value.get_data_structure_str() == "array"
    value.set_type_str("float")
    assert value.get_type_str() == "float" and type(value) is IntType and value.get_value() == 5


# ---- numbers --------------------------------------------------------------------

NUMBER_INPUTS = [
    42, -7, 3.9, -3.9, True, False, " 12 ", "+7", "1_000", "1__000", "12.5", "abc", "",
    "0x10", "1e3", "2.5", "-.5", "1_000.5", "2,5", " inf ", "NaN", "Infinity", b"12",
    float("nan"), float("inf"), 10**400, None, [1], {"a": 1}, "1" * 5000,
]


def python_conversion(convert, given):
    try:
        return "value", convert(given)
    except ValueError as error:
        return "printed", str(error)
    except (TypeError, OverflowError) as error:
        return "raised", type(error)


@pytest.mark.parametrize("type_str, convert", [("int", int), ("float", float)])
@pytest.mark.parametrize("given", NUMBER_INPUTS, ids=repr)
def test_number_conversions_agree_with_python(type_str, convert, given, capsys):
    value = make(type_str, "single", convert(5))
    outcome, expected = python_conversion(convert, given)
    if outcome == "raised":
        with pytest.raises(expected):
            value.set_value(given)
    else:
        value.set_value(given)
    got = value.get_value()
    printed = capsys.readouterr().out
    if outcome == "value":
        assert type(got) is type(expected)
        assert got == expected or (math.isnan(expected) and math.isnan(got))
        assert printed == ""
    else:
        assert got == convert(5)
        assert printed == (expected + "\n" if outcome == "printed" else "")


def test_number_spot_checks():
    cases = [("int", "1_000", 1000), ("int", 3.9, 3), ("int", -3.9, -3), ("int", True, 1),
             ("float", "1e3", 1000.0), ("float", 3, 3.0), ("float", "-.5", -0.5)]
    for type_str, given, expected in cases:
        value = make(type_str)
        value.set_value(given)
        assert value.get_value() == expected and type(value.get_value()) is type(expected)


@pytest.mark.parametrize("type_str", ["int", "float", "string", "plain_text", "bool"])
@pytest.mark.parametrize("structure", ["array", "map", "all"])
def test_converting_types_store_other_structures_unchanged(type_str, structure):
    value = make(type_str, structure)
    given = ["1", "2"]
    value.set_value(given)
    assert value.get_value() is given
    value.set_value("text")
    assert value.get_value() == "text"


def test_initial_value_is_not_converted():
    assert make("int", "single", "12").get_value() == "12"
    assert make("bool", "single", "False").get_value() == "False"


# ---- text -----------------------------------------------------------------------

TEXT_INPUTS = ["abc", 42, -7, 3.0, 0.1, 0.0001, 0.00001, 1e16, 1e15, float("inf"), float("nan"),
               True, False, None, [1, "a"], {"k": 1}, b"ab", "it's", (1,), {1, 2}, 2.5e-300]


@pytest.mark.parametrize("type_str", ["string", "plain_text", "sheet", "range"])
@pytest.mark.parametrize("given", TEXT_INPUTS, ids=repr)
def test_text_form_agrees_with_python(type_str, given):
    value = make(type_str)
    value.set_value(given)
    assert value.get_value() == str(given)


def test_text_form_spot_checks():
    expected = {1e16: "1e+16", 0.00001: "1e-05", 3.0: "3.0", None: "None", True: "True"}
    for given, text in expected.items():
        value = make("string")
        value.set_value(given)
        assert value.get_value() == text


class BrokenText:
    def __init__(self, error):
        self.error = error

    def __str__(self):
        raise self.error


def test_text_failures(capsys):
    value = make("string", "single", "old")
    value.set_value(BrokenText(ValueError("no text")))
    assert value.get_value() == "old" and capsys.readouterr().out == "no text\n"
    with pytest.raises(RuntimeError):
        value.set_value(BrokenText(RuntimeError("boom")))
    assert value.get_value() == "old"

    plain = make("plain_text", "single", "old")
    plain.set_value(BrokenText(RuntimeError("boom")))
    assert plain.get_value() == "old"
    assert capsys.readouterr().out == "PlainTextType error: boom\n"


def test_huge_integer_text_is_refused_like_python(capsys):
    value = make("string", "single", "old")
    value.set_value(10**5000)
    with pytest.raises(ValueError) as python_error:
        str(10**5000)
    assert value.get_value() == "old"
    assert capsys.readouterr().out == str(python_error.value) + "\n"


# ---- truth values -------------------------------------------------------------------


class Undecidable:
    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


TRUTH_INPUTS = [None, 0, 0.0, -0.0, "", [], {}, b"", 2, -1, 0.5, "false", "False", "0", " ",
                [0], float("nan"), Opaque(), (), {0}]


@pytest.mark.parametrize("given", TRUTH_INPUTS, ids=repr)
def test_truth_values_agree_with_python(given):
    value = make("bool", "single", True)
    value.set_value(given)
    assert value.get_value() is bool(given)


def test_undecidable_truth(capsys):
    value = make("bool", "single", True)
    value.set_value(Undecidable(ValueError("ambiguous")))
    assert value.get_value() is True and capsys.readouterr().out == "ambiguous\n"
    with pytest.raises(TypeError):
        value.set_value(Undecidable(TypeError("no truth")))
    assert value.get_value() is True


# ---- byte strings ---------------------------------------------------------------------


def python_bytes(given):
    if isinstance(given, bytes):
        return given
    if isinstance(given, str):
        try:
            return bytes.fromhex(given.replace(" ", ""))
        except ValueError:
            return given.encode("utf-8")
    if isinstance(given, (int, list, dict)):
        try:
            return bytes(given)
        except (TypeError, ValueError):
            return b""
    return b""


BYTES_INPUTS = ["01 ab", "AB cd", "hello", "abc", "0x01", "", "00\tff\n10", "0 0", "00 ff 10",
                3, True, 0, [1, 2, 255], [256], [-1], [1, "a"], -1, 1.5, None, {1: "x", 2: "y"},
                b"\x00raw", (1, 2), "é"]


@pytest.mark.parametrize("given", BYTES_INPUTS, ids=repr)
def test_bytes_conversions(given):
    created = make("bytes", "single", given)
    assert created.get_value() == python_bytes(given)
    written = make("bytes", "single", b"old")
    written.set_value(given)
    assert written.get_value() == python_bytes(given)


def test_bytes_json_round_trip_and_text_form():
    value = make("bytes", "single", b"\x00\xff\x10")
    assert value.get_json_value() == "00 ff 10" == value.get_value().hex(" ")
    assert make("bytes", "single", value.get_json_value()).get_value() == b"\x00\xff\x10"
    assert make("bytes", "single", "").get_value() == b""
    assert str(value) == "b[3] 00 ff 10"
    assert str(make("bytes", "single", bytes(range(7)))) == "b[7] 00 01 02 03 04 05 06"
    assert str(make("bytes", "single", bytes(range(8)))) == "b[8] 00 01 02 03 04 05 06..."
    assert str(make("bytes")) == "b[0] "
    value.value = "not bytes"
    assert value.get_json_value() == "" and str(value) == "b''"


def test_bytes_count_beyond_the_bound_is_refused():
    assert make("bytes", "single", 64 * 1024 * 1024 + 1).get_value() == b""
    value = make("bytes", "single", b"old")
    value.set_value(2**62)
    assert value.get_value() == b""
    value.set_value(16)
    assert value.get_value() == bytes(16)


def test_bytes_validate_and_copy():
    value = make("bytes", "map", "01 02")
    value.authorized_values = ["01"]
    assert value.validate_value(b"") and not value.validate_value("01") and not value.validate_value([1])
    copied = value.copy()
    assert type(copied) is BytesType and copied is not value
    assert copied.get_value() == b"\x01\x02" and copied.get_data_structure_str() == "map"
    assert copied.authorized_values is None and copied.readonly is False


def test_bytes_text_that_cannot_encode_reaches_the_caller():
    with pytest.raises(UnicodeEncodeError):
        make("bytes").set_value("\ud800")
    assert make("bytes", "single", "\ud800").get_value() == b""


# ---- dictionaries -----------------------------------------------------------------------


def python_dict_form(given):
    if isinstance(given, dict):
        return given
    try:
        return ast.literal_eval(given) if isinstance(given, str) else dict(given)
    except Exception:  # noqa: BLE001 - the type swallows every failure alike
        return {}


DICT_INPUTS = ["{'a': 1, 'b': [1, 2]}", '{"a": 1, "b": [1, 2]}', '{"a": true}', "{'a': None}",
               "[1, 2]", "[(1, 2)]", "", "not a literal", "{1: 2j, 'b': b'x', 's': {1}}",
               "__import__('os')", 5, True, None, [("a", 1), ("b", 2)], [1, 2], [(1, 2, 3)],
               ["ab", "cd"], [], (), b"ab", {"k": "v"}]


@pytest.mark.parametrize("given", DICT_INPUTS, ids=repr)
def test_dict_forms_agree_with_literal_eval_and_dict(given):
    value = make("dict", "single", {"old": 1})
    value.set_value(given)
    stored = python_dict_form(given)
    assert value.value == stored
    shown = stored if isinstance(stored, dict) else {}
    assert value.get_value() == shown and value.get_json_value() == shown
    assert make("dict", "single", given).get_value() == (shown if given is not None else {})


def test_dict_is_shared_by_reference_and_reads_back_non_dict_as_empty():
    given = {"a": 1}
    value = make("dict", "single", given)
    assert value.get_value() is given
    given["b"] = 2
    assert value.get_value() == {"a": 1, "b": 2}
    value.set_value("[1, 2]")
    assert value.value == [1, 2] and value.get_value() == {} and str(value) == "{}"
    assert not value.validate_value(value.value)
    assert value.validate_value({}) and not value.validate_value("{}")


def test_dict_deeply_nested_text_gives_empty_dict():
    value = make("dict", "single", {"a": 1})
    value.set_value("[" * 100000 + "]" * 100000)
    assert value.get_value() == {}


def test_dict_compact_text_form():
    cases = [({}, "{}"), ({"a": 1}, "{a: int}"), ({1: "x"}, "{1: str}"), ({"k": None}, "{k: NoneType}"),
             ({"k": {}}, "{k: dict}"), ({(1, 2): 1.5}, "{(1, 2): float}"), ({"a": 1, "b": 2}, "{...} (2 items)"),
             ({"a": 1, "b": 2, "c": 3}, "{...} (3 items)")]
    for given, text in cases:
        assert str(make("dict", "single", given)) == text


def test_dict_copy_is_deep_and_keeps_strings():
    value = make("dict", "map", {"a": [1, 2]})
    value.authorized_values = ["x"]
    copied = value.copy()
    copied.get_value()["a"].append(3)
    assert value.get_value() == {"a": [1, 2]}
    assert copied.get_data_structure_str() == "map" and copied.authorized_values is None
    assert copied.readonly is True
    value.set_value("[(1, 2)]")
    assert value.copy().get_value() == {1: 2}
    value.set_value("[1, 2]")
    assert value.copy().get_value() == {}


def test_dict_element_default_is_empty_text():
    assert make("dict").get_default_element_value() == ""


# ---- spreadsheet, real-time, handle and execution values ---------------------------------


def test_excel_data_text_form_and_unchecked_writes():
    table = [[1, "a"], [2, "b"]]
    value = make("excel_data", "single", table)
    assert value.get_value() is table and str(value) == repr(value) == "[[1, 'a'], [2, 'b']]"
    assert str(make("excel_data", "map")) == "[]"
    value.set_value("text")
    assert value.get_value() == value.get_json_value() == "text" and str(value) == "text"
    assert isinstance(make("excel_data"), ExcelDataType)
    assert make("workbook").get_value() == "" and make("excel_data").get_default_element_value() == []


@pytest.mark.parametrize("type_str", HANDLE_TYPES + ["realtime_curve", "realtime_graph", "workbook"])
def test_reference_types_keep_the_very_object(type_str):
    handle = Opaque()
    value = make(type_str, "single", handle)
    assert value.get_value() is handle and value.get_json_value() is handle
    for given in ["5", 5, [1], None]:
        value.set_value(given)
        assert value.get_value() is given
    assert make(type_str, "array", "text").get_value() == "text"


def test_handle_types_are_not_editable():
    value = make("network")
    assert isinstance(value, NetworkType)
    with pytest.raises(NotImplementedError, match="^Handle types are not editable$"):
        value.get_editor_widget(None, lambda new: pytest.fail("called"))
    assert value.get_value() is None


# ---- wildcard: what a port that follows its wire's other end holds -----------------


@pytest.mark.parametrize("given, kept", [
    (5, 5), (2.5, 2.5), ([1, "a"], [1, "a"]), ({"k": 1}, {"k": 1}), (None, None), (True, True),
    ("5", 5), ("[1, 2]", [1, 2]), ("'5'", "5"), ("hello world", "hello world"), ("", ""), ("None", None),
])
def test_wildcard_keeps_any_value_and_reads_text_as_a_literal(given, kept):
    value = make("wildcard")
    value.set_value(given)
    assert value.get_value() == kept and type(value.get_value()) is type(kept)
    assert make("wildcard", "single", given).get_value() == kept


def test_wildcard_keeps_the_very_object_it_is_given():
    handle, items = Opaque(), [1, 2]
    value = make("wildcard", "array")
    assert value.get_value() == [] and not value.readonly
    for given in (handle, items):
        value.set_value(given)
        assert value.get_value() is given


@pytest.mark.parametrize("stored", [5, "hello", "5", "'quoted'", "[1, 2]", [1, "2"], {"a": [1.5]}, None, True])
def test_wildcard_json_form_reads_back_as_the_same_value(stored):
    value = make("wildcard")
    value.value = stored
    saved = value.get_json_value()
    back = make("wildcard", "single", saved)
    assert back.get_value() == stored and type(back.get_value()) is type(stored)


def test_execution_value_is_the_base_value():
    value = make("execution")
    assert value.get_value() == "" and value.get_json_value() == ""
    assert value.get_default_element_value() == ""


def test_value_attribute_reads_and_writes_the_stored_object():
    value = make("int")
    value.value = "raw"
    assert value.get_value() == "raw"
    assert value.authorized_values is None and value.readonly is False
