"""The editor-side run-time context: a keyed store that shares, never copies."""
import pytest

from Quorvel.core.execution_context import ExecutionContext


def test_new_context_is_empty():
    ctx = ExecutionContext()
    with pytest.raises(ValueError, match=r"^Runtime variable 'x' not found\.$"):
        ctx.get_variable("x")
    assert ctx.get_node_input(1, "a") is None and ctx.get_node_output(1, "a") is None
    assert ctx.exec_coming_from_node is None and ctx.stop_requested is False
    assert ctx.call_stack == [] and ctx.call_tab_stack == [] and ctx._tab_mappings == {}


def test_tab_mappings_kept_only_when_given_entries():
    mappings = {"Main": 1}
    assert ExecutionContext(mappings)._tab_mappings is mappings
    empty = {}
    assert ExecutionContext(empty)._tab_mappings is not empty
    assert ExecutionContext(None)._tab_mappings == {}


def test_variables_hold_none_and_are_replaced():
    ctx = ExecutionContext()
    ctx.set_variable("v", None)
    assert ctx.get_variable("v") is None
    ctx.set_variable("v", 2)
    assert ctx.get_variable("v") == 2 and ctx.variables == {"v": 2}
    with pytest.raises(TypeError):
        ctx.get_variable([])  # not a key: not turned into the missing-variable error


def test_single_output_merges_and_legacy_output_replaces():
    ctx = ExecutionContext()
    published = {"A": 1, "B": 2}
    ctx.set_node_all_outputs(4, published)
    ctx.set_node_output_single(4, "B", 3)
    assert published == {"A": 1, "B": 3} and ctx.get_node_output(4, "A") == 1
    published["A"] = 7
    assert ctx.get_node_output(4, "A") == 7
    ctx.set_node_output(4, "C", 5)
    assert ctx.get_node_output(4, "A") is None and ctx.get_node_output(4, "C") == 5
    assert published == {"A": 7, "B": 3}
    ctx.set_node_output_single(9, "X", 1)
    assert ctx.node_outputs[9] == {"X": 1}


def test_keys_are_not_converted_and_inputs_are_shared():
    ctx = ExecutionContext()
    inputs = {"a": None}
    ctx.set_node_inputs(4, inputs)
    inputs["b"] = 2
    assert ctx.get_node_input(4, "b") == 2 and ctx.get_node_input(4, "a") is None
    ctx.set_node_all_outputs(4, {"o": 1})
    assert ctx.get_node_output("4", "o") is None


def test_field_set_is_closed():
    ctx = ExecutionContext()
    with pytest.raises(AttributeError):
        ctx.extra = 1
    assert not hasattr(ctx, "__dict__")
    assert ExecutionContext.__slots__ == ("variables", "node_inputs", "node_outputs",
                                          "exec_coming_from_node", "call_stack",
                                          "call_tab_stack", "stop_requested", "_tab_mappings")
