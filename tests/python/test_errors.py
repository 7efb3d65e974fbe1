"""Compile, run and security errors: their text and their user line."""
import pytest

from Quorvel.core.errors import CompileError, ExecuteError, SecurityError

MSG = "Parameter is not connected and has no default value. Please set one or connect to another node."


@pytest.mark.parametrize("node_name, port_name, expected", [
    (None, None, MSG),
    ("Add", None, "Node 'Add': " + MSG),
    (None, "A", "port 'A': " + MSG),
    ("Add", "A", "Node 'Add', port 'A': " + MSG),
    ("", None, "Node '': " + MSG),
    (None, "", "port '': " + MSG),
    (12, None, "Node '12': " + MSG),
    ("it's", "x: y", "Node 'it's', port 'x: y': " + MSG),
])
def test_compile_error_user_message(node_name, port_name, expected):
    err = CompileError(MSG, node_id=3, node_name=node_name, port_name=port_name)
    assert err.to_user_message() == expected
    assert str(err) == MSG and err.args == (MSG,)


def test_compile_error_fields_by_position_and_by_name_agree():
    a = CompileError("boom", 0, "Add", "A")
    b = CompileError(message="boom", node_id=0, node_name="Add", port_name="A")
    for err in (a, b):
        assert (err.node_id, err.node_name, err.port_name, str(err)) == (0, "Add", "A", "boom")
    assert CompileError("x: 'y'", node_id=5).to_user_message() == "x: 'y'"
    assert CompileError("only").node_id is None


def test_execute_error_has_no_port():
    err = ExecuteError(message="Could not find 'uv.exe'.", node_name="Run")
    assert err.to_user_message() == "Node 'Run': Could not find 'uv.exe'."
    assert str(ExecuteError("plain")) == "plain" and ExecuteError("plain").to_user_message() == "plain"
    with pytest.raises(TypeError):
        ExecuteError("m", port_name="A")


def test_error_classes_stand_alone():
    for cls in (CompileError, ExecuteError, SecurityError):
        assert cls.__bases__ == (Exception,)
    err = SecurityError("Missing digital signature for a.zip. Installation aborted.")
    assert str(err) == "Missing digital signature for a.zip. Installation aborted."
    assert not hasattr(err, "to_user_message")
