"""Run-time half of the format-text node."""
import pytest

from node_package_support import compiled_class, make_node, run_inline

FormatText = compiled_class("text", "ulvadine")


def inline(input_vars, output_vars=None):
    return make_node(FormatText).get_inline_code(input_vars, output_vars if output_vars is not None else {})


def test_identifier_placeholders_give_the_plain_keyword_line():
    assert inline({"a": "A", "Text": "T", "b": "B"}, {"Formatted Text": "V"}) == "V = T.format(a=A, b=B)"
    assert inline({"Text": "T"}, {"Formatted Text": "V"}) == "V = T.format()"
    assert inline({}, {}) == "formatted_text = ''.format()"
    assert inline({"text": "x"}, {}) == "formatted_text = ''.format(text=x)"


@pytest.mark.parametrize("template, inputs, expected", [
    ("Hello {name}!", {"name": "Ada"}, "Hello Ada!"),
    ("Total: {price:.2f}", {"price:.2f": 3.14159}, "Total: 3.14"),
    ("{0} and {1}", {"0": "x", "1": "y"}, "x and y"),
    ("{first name} {x!r}", {"first name": "Ada", "x!r": "q"}, "Ada 'q'"),
    ("{class}", {"class": 1}, "1"),
    ("{{literal}} {a}", {"a": 2}, "{literal} 2"),
    ("no fields", {"unused": 1}, "no fields"),
])
def test_every_placeholder_formats_the_same_inline_and_through_execute(template, inputs, expected):
    node = make_node(FormatText)
    assert node.execute(Text=template, _variables={}, **inputs) == {"Formatted Text": expected}

    bindings = {f"var_node_1_{index}": value for index, value in enumerate(inputs.values())}
    input_vars = {"Text": repr(template)}
    input_vars.update({name: f"var_node_1_{index}" for index, name in enumerate(inputs)})
    code = node.get_inline_code(input_vars, {"Formatted Text": "out"})
    assert "\n" not in code
    assert run_inline(code, bindings)["out"] == expected


def test_a_hostile_placeholder_name_stays_a_string_literal(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = "x=__import__('os').system('touch PWNED'), y"
    code = inline({"Text": "'done'", name: "1"}, {"Formatted Text": "out"})
    assert code == "out = 'done'.format(**{" + repr("x=__import__('os')") + ": 1})"
    assert run_inline(code)["out"] == "done"
    assert not (tmp_path / "PWNED").exists()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"Text": "Hi {name}"}, KeyError, "'name'"),
    ({"Text": "{Text}"}, KeyError, "'Text'"),
    ({"Text": "{"}, ValueError, "Single '{' encountered in format string"),
    ({"Text": 5}, AttributeError, "'int' object has no attribute 'format'"),
])
def test_execute_fails_where_the_template_does_not_format(kwargs, error, message):
    with pytest.raises(error) as raised:
        make_node(FormatText).execute(**kwargs)
    assert str(raised.value) == message


def test_execute_formats_the_inputs_it_is_given():
    node = make_node(FormatText)
    assert node.execute(Unused=1) == {"Formatted Text": ""}
    variables = {"k": 1}
    assert node.execute(Text="{_variables}", _variables=variables) == {"Formatted Text": str(variables)}


def test_inline_line_raises_as_execute_does():
    code = inline({"Text": "'Hi {name}'"}, {"Formatted Text": "out"})
    with pytest.raises(KeyError):
        run_inline(code)
