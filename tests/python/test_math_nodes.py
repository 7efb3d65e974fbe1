"""Run-time halves of the math and comparison nodes."""
import math

import pytest

from node_package_support import compiled_class, make_node, run_inline

Addition = compiled_class("math", "addition")
Modulo = compiled_class("math", "modulo")
Absolute = compiled_class("math", "absolute")
Equals = compiled_class("math", "equals")
Floor = compiled_class("math", "floor")
Round = compiled_class("math", "round")
SineWave = compiled_class("math", "sin")


def both_ways(cls, inputs, output="result", outputs=None):
    node = make_node(cls, outputs=outputs if outputs is not None else {output: None})
    executed = node.execute(_variables={}, **inputs)[output]
    input_vars = {name: f"in_{index}" for index, name in enumerate(inputs)}
    bindings = {f"in_{index}": value for index, value in enumerate(inputs.values())}
    inlined = run_inline(node.get_inline_code(input_vars, {output: "out"}), bindings)["out"]
    return executed, inlined


@pytest.mark.parametrize("cls, inputs, expected", [
    (Addition, {"A": 2, "B": 3}, 5), (Addition, {"A": 0.5, "B": 2}, 2.5), (Addition, {"A": -1, "B": -2}, -3),
    (Modulo, {"A": 7, "B": 3}, 1), (Modulo, {"A": -7, "B": 3}, 2), (Modulo, {"A": 7.5, "B": 2}, 1.5),
    (Absolute, {"val": -4}, 4), (Absolute, {"val": -2.5}, 2.5), (Absolute, {"val": 3}, 3),
    (Equals, {"A": 2, "B": 2.0}, True), (Equals, {"A": "a", "B": "b"}, False), (Equals, {"A": "1", "B": 1}, False),
    (Floor, {"val": 2.7}, 2), (Floor, {"val": -2.1}, -3), (Floor, {"val": 5}, 5),
])
def test_arithmetic_agrees_inline_and_through_execute(cls, inputs, expected):
    executed, inlined = both_ways(cls, inputs)
    assert executed == expected and inlined == expected
    assert type(executed) is type(expected) and type(inlined) is type(expected)


def test_literal_operands_keep_their_precedence():
    # Unconnected inputs arrive as literals such as -1; the inline line must not fuse them.
    code = make_node(Addition).get_inline_code({"A": "-1", "B": "-2"}, {"result": "out"})
    assert run_inline(code)["out"] == -3
    code = make_node(Modulo).get_inline_code({"A": "7", "B": "-3"}, {"result": "out"})
    assert run_inline(code)["out"] == 7 % -3


def test_modulo_by_zero_is_an_error_both_ways():
    with pytest.raises(ZeroDivisionError):
        make_node(Modulo).execute(A=1, B=0)
    with pytest.raises(ZeroDivisionError):
        run_inline(make_node(Modulo).get_inline_code({"A": "1", "B": "0"}, {"result": "out"}))


@pytest.mark.parametrize("val, digits, expected", [
    (2.5, None, 2.0), (2.675, 2, 2.67), (3.5, 0, 4.0), (7, 0, 7), (1234.5, -2, 1200.0), (1234, -2, 1200),
])
def test_round(val, digits, expected):
    inputs = {"val": val} if digits is None else {"val": val, "digits": digits}
    executed, inlined = both_ways(Round, inputs, output="result")
    assert executed == expected and inlined == expected and type(executed) is type(expected)


def test_round_output_name_defaults_and_errors():
    assert make_node(Round, outputs={"First": None, "Second": None}).execute(val=1.26, digits=1) == {"First": 1.3}
    empty = make_node(Round, outputs={})
    assert empty.execute() == {"": 0.0} and type(empty.execute()[""]) is float
    assert empty.get_inline_code({}, {}) == "_ = round(0.0, 0)"
    with pytest.raises(TypeError):
        empty.execute(val="1.5")
    with pytest.raises(TypeError):
        empty.execute(val=1.5, digits=2.0)


def test_sine_wave_samples():
    node = make_node(SineWave)
    assert node.get_inline_code({}, {}) is None
    buffer = node.execute(**{"Sampling Rate": 4, "Duration (s)": 1, "Frequency": 1, "Amplitude": 1.0})
    assert buffer == {"Sinus Buffer": [0.0, 1.0, 1.2246467991473532e-16, -1.0]}
    samples = node.execute(**{"Sampling Rate": 100, "Duration (s)": 0.29, "Frequency": 3, "Amplitude": 2})
    assert len(samples["Sinus Buffer"]) == 28
    assert all(isinstance(y, float) for y in samples["Sinus Buffer"])
    assert samples["Sinus Buffer"][5] == 2 * math.sin(2 * math.pi * 3 * (5 / 100))


@pytest.mark.parametrize("inputs", [
    {"Sampling Rate": 10, "Duration (s)": -1, "Frequency": 1, "Amplitude": 1},
    {"Sampling Rate": 0, "Duration (s)": 5},
])
def test_sine_wave_without_samples_is_empty(inputs):
    assert make_node(SineWave).execute(**inputs) == {"Sinus Buffer": []}


def test_sine_wave_missing_inputs_fail():
    with pytest.raises(TypeError):
        make_node(SineWave).execute(**{"Sampling Rate": 10, "Duration (s)": 1})
    with pytest.raises(TypeError):
        make_node(SineWave).execute()
