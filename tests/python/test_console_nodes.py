"""Run-time halves of the print and log nodes."""
import pytest

from node_package_support import compiled_class, make_node, run_inline

Print = compiled_class("debug", "print")
Log = compiled_class("debug", "log")


@pytest.mark.parametrize("value, line", [("Hello", "Hello"), (3.5, "3.5"), (None, "None"), ([1, "a"], "[1, 'a']")])
def test_print_execute_writes_one_prefixed_line(capsys, value, line):
    assert make_node(Print).execute(ToPrint=value, _variables={}) is None
    assert capsys.readouterr().out == f"Print : {line}\n"


def test_print_execute_without_input(capsys):
    make_node(Print).execute()
    assert capsys.readouterr().out == "Print : None\n"


@pytest.mark.parametrize("expression, line", [
    ("'Hello'", "Hello"),
    ("'it\\'s'", "it's"),
    ('"say \\"hi\\""', 'say "hi"'),
    ("\"{'a': 1}\"", "{'a': 1}"),
    ("{'k': 'v'}", "{'k': 'v'}"),
    ("3.5", "3.5"),
    ("None", "None"),
    ("var_node_3_Result", "42"),
    ("variables.get('count')", "7"),
])
def test_print_inline_runs_on_this_interpreter_with_any_quotes(capsys, expression, line):
    code = make_node(Print).get_inline_code({"ToPrint": expression}, {})
    assert "\n" not in code
    run_inline(code, {"var_node_3_Result": 42}, variables={"count": 7})
    assert capsys.readouterr().out == f"Print node : {line}\n"


@pytest.mark.parametrize("input_vars", [{}, {"ToPrint": None}, {"ToPrint": ""}])
def test_print_without_an_expression_falls_back_to_execute(input_vars):
    assert make_node(Print).get_inline_code(input_vars, {"x": "y"}) is None


@pytest.mark.parametrize("kwargs, line", [({"Message": "Hello"}, "Hello"), ({}, ""), ({"Message": 4}, "4")])
def test_log_execute(capsys, kwargs, line):
    node = make_node(Log)
    first = node.execute(_variables={}, **kwargs)
    assert first == {"Done": None} and node.execute(**kwargs) is not first
    assert capsys.readouterr().out == f"{line}\n{line}\n"


@pytest.mark.parametrize("input_vars, code, line", [
    ({"Message": "'Hello'"}, "print('Hello')", "Hello"),
    ({}, 'print("")', ""),
    ({"Message": ""}, "print()", ""),
    ({"Message": "None"}, "print(None)", "None"),
])
def test_log_inline(capsys, input_vars, code, line):
    assert make_node(Log).get_inline_code(input_vars, {"Done": "v"}) == code
    run_inline(code)
    assert capsys.readouterr().out == f"{line}\n"
