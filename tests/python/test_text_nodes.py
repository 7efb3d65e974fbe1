"""Run-time halves of the text and conversion nodes (format text has its own file)."""
import math

import pytest

from node_package_support import compiled_class, make_node, run_inline

Replace = compiled_class("text", "replace")
Substring = compiled_class("text", "substring")
Find = compiled_class("text", "find")
CastToString = compiled_class("text", "mirvenask")
ToString = compiled_class("text", "tulbrane")
CastToFloat = compiled_class("text", "gosmarel")
FromString = compiled_class("text", "telmorvash")
Concatenate = compiled_class("text", "concatenate")


def both_ways(cls, inputs, output, outputs=None):
    """The execute result and the inline result of one node for the same inputs."""
    node = make_node(cls, outputs=outputs if outputs is not None else {output: None})
    executed = node.execute(_variables={}, **inputs)[output]
    input_vars = {name: f"in_{index}" for index, name in enumerate(inputs)}
    bindings = {f"in_{index}": value for index, value in enumerate(inputs.values())}
    code = node.get_inline_code(input_vars, {output: "out"})
    return executed, run_inline(code, bindings)["out"]


@pytest.mark.parametrize("inputs, expected", [
    ({}, ""),
    ({"Text": "abc", "Old": "", "New": "-"}, "-a-b-c-"),
    ({"Text": "aaa", "Old": "aa", "New": "b"}, "ba"),
    ({"Text": "keep"}, "keep"),
    ({"Text": None, "Old": "No", "New": "Yes"}, "Yesne"),
    ({"Text": 1001, "Old": 0, "New": 9}, "1991"),
])
def test_replace(inputs, expected):
    assert both_ways(Replace, inputs, "Result") == (expected, expected)


def test_replace_result_belongs_to_the_first_output():
    node = make_node(Replace, outputs={"Out": None, "Other": None})
    assert node.execute(Text="a") == {"Out": "a"}
    assert node.get_inline_code({}, {"Out": "v"}) == 'v = str("").replace(str(""), str(""))'
    empty = make_node(Replace, outputs={})
    assert empty.execute(Text="a") == {"": "a"}
    assert empty.get_inline_code({}, {"Result": "v"}).startswith("_ = ")


@pytest.mark.parametrize("string, start, length, expected", [
    ("abcdef", 1, 3, "bcd"), ("abcdef", 0, 10, "abcdef"), ("abcdef", 4, 5, "ef"),
    ("abcdef", 6, 2, ""), ("abcdef", -3, 2, "de"), ("abcdef", -2, 2, ""),
    ("abcdef", -10, 12, "ab"), ("abcdef", 2, -1, ""), ("abcdef", 1, -3, "bcd"),
    ("abcdef", True, True, "b"), ([1, 2, 3, 4], 1, 2, [2, 3]),
])
def test_substring(string, start, length, expected):
    inputs = {"String": string, "Start": start, "Length": length}
    assert both_ways(Substring, inputs, "Result") == (expected, expected)


def test_substring_defaults_and_errors():
    node = make_node(Substring)
    assert node.execute() == {"Result": ""}
    assert node.get_inline_code({}, {}) == '_ = ""[0 : 0 + 0]'
    for inputs in ({"String": "abc", "Start": None}, {"String": "abc", "Start": 1.0, "Length": 2.0},
                   {"String": None}):
        with pytest.raises(TypeError):
            node.execute(**inputs)


@pytest.mark.parametrize("string, search, expected", [
    ("", "", 0), ("hello world", "o", 4), ("hello world", "world", 6),
    ("hello world", "hello world!", -1), ("hello world", "Hello", -1), ("aaa", "aa", 0), ("ñandú", "d", 3),
])
def test_find(string, search, expected):
    assert both_ways(Find, {"String": string, "Search": search}, "Index") == (expected, expected)


def test_find_errors_and_default_line():
    node = make_node(Find)
    assert node.get_inline_code({}, {}) == '_ = "".find("")'
    with pytest.raises(AttributeError):
        node.execute(String=None)
    with pytest.raises(TypeError):
        node.execute(String="a", Search=None)


@pytest.mark.parametrize("cls, output", [(CastToString, "Result"), (ToString, "String")])
@pytest.mark.parametrize("value, expected", [(None, "None"), (True, "True"), ("", ""), ("x", "x"),
                                             (2.5, "2.5"), ([1, "a"], "[1, 'a']")])
def test_string_conversions(cls, output, value, expected):
    assert both_ways(cls, {"Value": value}, output) == (expected, expected)


@pytest.mark.parametrize("cls, line", [(CastToString, '_ = str("")'), (ToString, '_ = str("")'),
                                       (CastToFloat, "_ = float(0.0)")])
def test_conversion_defaults(cls, line):
    node = make_node(cls)
    assert node.get_inline_code({}, {}) == line
    assert list(node.execute().values()) in ([""], [0.0])


@pytest.mark.parametrize("value, expected", [
    (" 2.5 ", 2.5), ("1e3", 1000.0), ("1_000", 1000.0), ("1e999", math.inf), (True, 1.0), (7, 7.0),
])
def test_cast_to_float(value, expected):
    assert both_ways(CastToFloat, {"Value": value}, "Result") == (expected, expected)


@pytest.mark.parametrize("value", ["abc", "", None, [1], 10 ** 400])
def test_cast_to_float_of_what_float_cannot_read_fails_both_ways(value):
    node = make_node(CastToFloat)
    with pytest.raises((ValueError, TypeError, OverflowError)) as through_execute:
        node.execute(Value=value)
    with pytest.raises((ValueError, TypeError, OverflowError)) as inlined:
        run_inline(node.get_inline_code({"Value": "v"}, {"Result": "out"}), {"v": value})
    assert str(through_execute.value) == str(inlined.value)


def test_cast_to_float_of_nan_text():
    assert math.isnan(make_node(CastToFloat).execute(Value="nan")["Result"])


@pytest.mark.parametrize("text, separator, type_name, expected", [
    ("1, 2,3", ",", "int", [1, 2, 3]),
    ("1.5;2", ";", "float", [1.5, 2.0]),
    ("a,b ,c", ",", "string", ["a", "b ", "c"]),
    ("true, False,0,yes", ",", "bool", [True, False, False, True]),
    ("", ",", "int", []),
    ("4 5", " ", "INT", [4, 5]),
    ("x", "", "string", ["x"]),
])
def test_from_string_splits_and_converts(text, separator, type_name, expected):
    result = make_node(FromString).execute(String=text, Separator=separator, Type=type_name, _variables={})
    assert result == {"Array": expected}


@pytest.mark.parametrize("text, type_name, message", [
    ("1,x", "int", "cannot read '1,x' as a list of int"),
    ("maybe", "bool", "cannot read 'maybe' as a list of bool"),
    ("1", "double", "unknown type 'double'"),
])
def test_from_string_bad_input_gives_a_clear_error(text, type_name, message):
    with pytest.raises(ValueError, match=message):
        make_node(FromString).execute(String=text, Type=type_name)


def test_from_string_runs_through_execute():
    assert make_node(FromString).get_inline_code({"String": "'1'"}, {"Array": "a"}) is None


@pytest.mark.parametrize("inputs, expected", [
    ({"A": "foo", "B": "bar"}, "foobar"), ({"A": 1, "B": 2.5}, "12.5"), ({}, ""), ({"A": None, "B": True}, "NoneTrue"),
])
def test_concatenate(inputs, expected):
    assert both_ways(Concatenate, inputs, "Result") == (expected, expected)
