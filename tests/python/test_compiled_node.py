"""The run-time node base and the jump entry, as node packages use them."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.execution_context import ExecutionContext
from Quorvel.core.JumpNode import JumpNode

REPO = Path(__file__).resolve().parents[2]


def make(parameters=None, outputs=None, ctx_args=None, node_id=4, cls=CompiledNode):
    return cls(id_in_grid=node_id, name="Add", parameters=parameters or {},
               outputs=outputs or {}, ctx_args={} if ctx_args is None else ctx_args)


def test_base_node_does_nothing_and_offers_no_inline_code():
    node = make()
    assert node.execute(a=1, _variables={}) is None
    assert node.get_inline_code({"a": "1"}, {"b": "var_node_4_b"}) is None
    assert node.get_loop_inline_code({}, {}) is None
    assert node.get_inline_expression({"a": "1"}) is None


def test_constructor_keeps_the_given_dictionaries():
    params, outputs, ctx = {"A": {"is_connected": False, "value": 1}}, {"Sum": None}, {}
    node = CompiledNode(4, "Add", params, outputs, ctx)
    ctx["exec_connected_nodes"] = {"True": 4, "False": 9}
    assert node.parameters is params and node.outputs is outputs and node.ctx_args is ctx
    assert node.get_execution_output() == {"True": 4, "False": 9}
    assert make().get_execution_output() is None


def test_parameter_values_through_a_runtime_context():
    ctx = ExecutionContext()
    node = make(parameters={
        "Plain": {"is_connected": False, "value": 5},
        "Wired": {"is_connected": True, "from_node_id": 2, "from_port_name": "Out", "value": 0},
    })
    assert node.get_parameter_value(None, "Plain") == 5  # the context is not touched
    assert node.get_parameter_value(ctx, "Wired") is None  # source never published
    ctx.set_node_all_outputs(2, {"Out": 8})
    assert node.get_parameter_value(ctx, "Wired") == 8
    with pytest.raises(KeyError):
        node.get_parameter_value(ctx, "Missing")


@pytest.mark.parametrize("entry, expected", [
    (None, None),
    ({}, None),
    ({"is_connected": False, "value": 1}, None),
    ({"is_connected": True, "from_node_id": 2, "from_port_name": "Out"}, "Out"),
    ({"is_connected": True, "from_node_id": 2}, None),
])
def test_attached_port_name(entry, expected):
    node = make(parameters={} if entry is None else {"In": entry})
    assert node.get_attached_port_name("In") == expected


def test_published_outputs_are_shared_with_the_context():
    ctx = ExecutionContext()
    node = make(outputs={"Sum": None})
    node.set_output_value(ctx, "Sum", 3)
    assert node.get_output_value(ctx, "Sum") == 3
    assert node.outputs["Sum"] == 3
    assert ctx.node_outputs[4] is node.outputs


def test_base_execute_marks_the_last_executed_node():
    ctx = ExecutionContext()
    make(node_id=1).base_execute(ctx)
    make(node_id=2).base_execute(ctx)
    assert ctx.exec_coming_from_node == 2


def test_jump_returns_its_target_whatever_it_is_given():
    jump = JumpNode(id_in_grid=-3, name="Jump", parameters={}, outputs={},
                    ctx_args={"target_id": 3, "target_port_name": "Break"})
    assert jump.execute() == 3 and jump.execute(x=1, _variables={}) == 3
    assert isinstance(jump, CompiledNode)
    assert JumpNode(-3, "Jump", {}, {}, {}).execute() is None
    assert jump.get_inline_code({}, {}) is None


def test_subclass_keeps_the_five_arguments_and_adds_its_own_state():
    class GateLike(CompiledNode):
        def __init__(self, id_in_grid, name, parameters, outputs, ctx_args):
            super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
            self.is_open = True

    node = GateLike(id_in_grid=7, name="Gate", parameters={}, outputs={}, ctx_args={})
    assert (node.id_in_grid, node.name, node.is_open) == (7, "Gate", True)


def test_runtime_modules_load_in_a_plain_interpreter_without_the_editor():
    # The graph process has only the installation root on its path: no
    # extension module, and the runtime context is named in annotations only.
    code = ("import sys\n"
            "from Quorvel.core.JumpNode import JumpNode\n"
            "from Quorvel.core.errors import CompileError, ExecuteError, SecurityError\n"
            "assert 'Quorvel.core.execution_context' not in sys.modules\n"
            "assert not any(m.startswith('Quorvel._quorvel') for m in sys.modules)\n"
            "print(JumpNode(-1, 'Jump', {}, {}, {'target_id': 0}).execute())\n")
    env = dict(os.environ, PYTHONPATH=str(REPO))
    out = subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True,
                         text=True, check=True)
    assert out.stdout == "0\n"
