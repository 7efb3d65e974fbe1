"""Run-time halves of the call-program node (real child processes) and the key-pressed node."""
import sys

import pytest

from node_package_support import compiled_class, make_node

CallProgram = compiled_class("process", "burnesval")
KeyPressed = compiled_class("keyboard", "hinvoltar")

PYTHON = sys.executable


def test_call_program_waits_and_returns_code_and_output():
    result = make_node(CallProgram).execute(
        Program=PYTHON, Arguments="-c \"import sys; print('out'); print('err', file=sys.stderr); sys.exit(3)\"",
        Wait=True, _variables={})
    assert result == {"Exit Code": 3, "Output": "out\n", "Error": "err\n"}


def test_call_program_never_goes_through_a_shell(tmp_path):
    marker = tmp_path / "PWNED"
    script = "import sys; print(sys.argv[1:])"
    result = make_node(CallProgram).execute(
        Program=PYTHON, Arguments=["-c", script, f"; touch {marker}", "$(touch x)"])
    assert result["Output"] == str([f"; touch {marker}", "$(touch x)"]) + "\n"
    text = make_node(CallProgram).execute(Program=PYTHON, Arguments=f"-c '{script}' 'a b' '; touch {marker}'")
    assert text["Output"] == str(["a b", f"; touch {marker}"]) + "\n"
    assert not marker.exists()


def test_call_program_without_waiting_registers_the_process():
    variables = {"_active_processes": []}
    result = make_node(CallProgram).execute(
        Program=PYTHON, Arguments=["-c", "import time; time.sleep(30)"], Wait=False, _variables=variables)
    assert result == {"Exit Code": None, "Output": "", "Error": ""}
    [process] = variables["_active_processes"]
    try:
        assert process.poll() is None
    finally:
        # What the generated script's clean-up does with every listed process.
        process.terminate()
        process.wait(timeout=2)
    assert process.returncode is not None


@pytest.mark.parametrize("program, message", [
    ("", "no program given"),
    (None, "no program given"),
    ("/no/such/program", "could not start '/no/such/program'"),
])
def test_call_program_bad_program_is_a_clear_error(program, message):
    with pytest.raises((ValueError, RuntimeError), match=message):
        make_node(CallProgram).execute(Program=program, Arguments="")


def test_call_program_has_no_inline_form():
    assert make_node(CallProgram).get_inline_code({"Program": "'x'"}, {}) is None


def test_key_pressed_reports_nothing_held_on_linux():
    node = make_node(KeyPressed)
    assert node.execute(Anything=1, _variables={}) == {"Key ID": None}
    assert node.get_inline_code({}, {}) is None
    assert list(node.key_codes)[:3] == ["A", "B", "C"] and node.key_codes["9"] == 57
    assert len(node.key_codes) == 48 and list(node.key_codes)[-4:] == ["UP", "DOWN", "LEFT", "RIGHT"]
    assert make_node(KeyPressed).key_codes is not node.key_codes


@pytest.mark.parametrize("held, expected", [({65, 16}, 65), ({37, 38}, 38), ({55}, 55), ({13}, 13), ({112}, None)])
def test_key_pressed_reports_the_first_held_key_of_its_table(held, expected):
    class FakeKeyboard(KeyPressed):
        def is_hinvoltar(self, key_code):
            return key_code in held

    assert make_node(FakeKeyboard).execute() == {"Key ID": expected}
