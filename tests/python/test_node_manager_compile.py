"""NodeManager's compile methods on real node models, wires and contexts."""
import threading

import pytest

from compile_fixture import (begin, chain, compile_tab, definition, entry_port, exit_port, layout, node,
                             output, param, wire, TEST_NODE_CLASS)
from Quorvel.core.compilation_context import CompilationContext
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.errors import CompileError
from Quorvel.core.node_logic import NodeLogic
from Quorvel.managers.node_manager import NodeManager


def test_chain_records_and_shared_dictionaries():
    b = begin(1)
    a = node(2, "A", params=[param("Msg", default="hi")], outputs=[output("Out")])
    c = node(3, "C", params=[param("In")], outputs=[output("Done", "execution")])
    chain(b, a, c)
    wire(a.get_output_by_name("Out"), c.get_parameter_by_name("In"))
    context = compile_tab(b)

    assert layout(context) == [(1, "BEGIN"), (2, "A"), (3, "C")]
    # Each node's own run-time class.
    assert [type(e).__name__ for e in context.execution_order][1:] == [TEST_NODE_CLASS, TEST_NODE_CLASS]
    assert type(context.execution_order[0]) is not CompiledNode
    record = context.execution_order[2].parameters["In"]
    assert list(record) == ["is_connected", "from_node_id", "from_port_name", "value"]
    assert (record["is_connected"], record["from_node_id"], record["from_port_name"]) == (True, 2, "Out")
    assert context.execution_order[1].parameters["Msg"]["is_connected"] is False
    assert c.node_manager.ctx_args["exec_connected_nodes"] == {"Done": None}
    assert a.node_manager.ctx_args["exec_connected_nodes"] == {}
    for entry, n in zip(context.execution_order, (b, a, c)):
        assert isinstance(entry, CompiledNode)
        assert entry.ctx_args is n.node_manager.ctx_args
        assert entry.parameters is n.node_manager.compiled_params
        assert entry.outputs is n.node_manager.compiled_outputs
        assert n.node_manager.node_compiled


def test_a_source_feeding_two_inputs_compiles_once_before_its_consumer():
    b = begin(1)
    source = node(5, "S", main_input=False, main_output=False, outputs=[output("V")])
    consumer = node(2, "N", params=[param("P1", editable=False), param("P2", editable=False)])
    chain(b, consumer)
    wire(source.get_output_by_name("V"), consumer.get_parameter_by_name("P1"))
    wire(source.get_output_by_name("V"), consumer.get_parameter_by_name("P2"))
    context = compile_tab(b)
    assert layout(context) == [(1, "BEGIN"), (5, "S"), (2, "N")]
    assert [consumer.node_manager.compiled_params[p]["from_node_id"] for p in ("P1", "P2")] == [5, 5]


@pytest.mark.parametrize("editable, execution, hidden, recorded", [
    (False, False, True, False),   # hidden: no entry, no check
    (False, True, False, True),    # execution input: recorded unconnected
    (True, False, False, True),
])
def test_unconnected_parameters(editable, execution, hidden, recorded):
    b = begin(1)
    n = node(2, "N", params=[param("P", editable=editable, execution=execution,
                                    type_="execution" if execution else "string")])
    chain(b, n)
    if hidden:
        n.get_parameter_by_name("P").set_visible(False)
    compile_tab(b)
    params = n.node_manager.compiled_params
    assert ("P" in params) == recorded
    if recorded:
        assert params["P"]["is_connected"] is False


def test_required_input_without_value_names_node_and_port():
    b = begin(1)
    n = node(2, "Needy", params=[param("Value", editable=False)])
    chain(b, n)
    with pytest.raises(CompileError) as info:
        compile_tab(b)
    error = info.value
    assert str(error) == ("Parameter is not connected and has no default value. "
                          "Please set one or connect to another node.")
    assert (error.node_id, error.node_name, error.port_name) == (2, "Needy", "Value")
    assert error.to_user_message() == "Node 'Needy', port 'Value': " + str(error)
    assert not n.node_manager.node_compiled


def test_data_cycle_is_a_compile_error_naming_the_node():
    b = begin(1)
    a = node(2, "A", params=[param("P", editable=False)], outputs=[output("Out")])
    c = node(3, "C", main_input=False, main_output=False, params=[param("Q", editable=False)],
             outputs=[output("Out")])
    chain(b, a)
    wire(c.get_output_by_name("Out"), a.get_parameter_by_name("P"))
    wire(a.get_output_by_name("Out"), c.get_parameter_by_name("Q"))
    with pytest.raises(CompileError) as info:
        compile_tab(b)
    assert str(info.value) == "Data connections form a cycle through this node."
    assert (info.value.node_id, info.value.node_name, info.value.port_name) == (3, "C", "Q")


def test_a_wire_its_input_no_longer_takes_is_a_compile_error_naming_the_node():
    b = begin(1)
    a = node(2, "A", main_input=False, main_output=False, outputs=[output("Out")])
    c = node(3, "C", params=[param("In", editable=False)])
    chain(b, c)
    wire(a.get_output_by_name("Out"), c.get_parameter_by_name("In"))
    # The input's accepted types narrowed under the wire, as a re-typing
    # that left the wire in place would: the run would hand it a text.
    c.get_parameter_by_name("In").authorized_var_types = ["int", "bool"]
    with pytest.raises(CompileError) as info:
        compile_tab(b)
    assert str(info.value) == ("The connection into 'In' does not fit: 'Out' of 'A' gives string, and 'In' takes "
                               "int or bool. Connect an output that fits, or remove the connection.")
    assert (info.value.node_id, info.value.node_name, info.value.port_name) == (3, "C", "In")
    assert not c.node_manager.node_compiled


def test_node_wired_to_its_own_input_is_a_data_cycle():
    b = begin(1)
    a = node(2, "A", params=[param("P", editable=False)], outputs=[output("Out")])
    chain(b, a)
    wire(a.get_output_by_name("Out"), a.get_parameter_by_name("P"))
    with pytest.raises(CompileError) as info:
        compile_tab(b)
    assert info.value.node_id == 2


def branching_graph(def_id=600):
    """Begin(1) -> F(2) with outputs A -> X(3), B -> Y(4); X and Y -> M(5) -> C(6)."""
    b = begin(1)
    f = node(2, "F", main_output=False, outputs=[output("A", "execution"), output("B", "execution")])
    x = node(3, "X", def_id=def_id)
    y = node(4, "Y", def_id=601)
    m = node(5, "M")
    c = node(6, "C")
    chain(b, f)
    chain(m, c)
    wire(f.get_output_by_name("A"), entry_port(x))
    wire(f.get_output_by_name("B"), entry_port(y))
    wire(exit_port(x), entry_port(m))
    wire(exit_port(y), entry_port(m))
    return b, f, m


def test_merge_point_waits_for_its_paths(capsys):
    b, f, m = branching_graph()
    capsys.readouterr()
    context = compile_tab(b)
    port = entry_port(m).name
    assert layout(context) == [
        (1, "BEGIN"), (2, "F"), (3, "X"),
        (-601, "Jump", {"target_id": 5, "target_port_name": port, "target_kind": "node_id"}),
        (4, "Y"), (5, "M"), (6, "C")]
    assert capsys.readouterr().out == (
        "[EXECUTION GRAPH] Detected 2 merge point(s): {5: 2, 6: 2}\n"
        "[CONTEXT] Registered 2 merge point(s): {5: 2, 6: 2}\n"
        "[MERGE] Node 5: Path 1/2 arrived, deferring compilation\n"
        "[MERGE] Node 5: All 2 paths have arrived, ready to compile\n"
        # C inherits M's two paths and is reached once, from M, bringing both.
        "[MERGE] Node 6: All 2 paths have arrived, ready to compile\n")
    assert f.node_manager.ctx_args["exec_connected_nodes"] == {"A": 3, "B": 4}


def test_merge_point_inside_a_branch_is_deferred_on_every_arrival():
    b, f, m = branching_graph()
    context = CompilationContext()
    from Quorvel.core.execution_graph_analyzer import analyze_execution_graph
    context.set_merge_points(analyze_execution_graph(b))
    context.nesting_depth = 1
    b.node_manager.compile(context)
    kinds = [(e.id_in_grid, dict(e.ctx_args).get("target_kind")) for e in context.execution_order]
    assert kinds == [(1, None), (2, None), (3, None), (-601, "node_id"), (4, None), (-602, "node_id")]
    assert not m.node_manager.node_compiled


def test_jump_id_without_a_numeric_definition_id():
    b, f, m = branching_graph(def_id="x-node")
    context = compile_tab(b)
    assert context.execution_order[3].id_in_grid == -3 - 1


def test_wire_back_to_a_compiled_node_is_a_jump_to_its_index():
    b = begin(1)
    a = node(2, "A")
    c = node(3, "C")
    chain(b, a, c)
    wire(exit_port(c), entry_port(a))
    context = compile_tab(b)
    assert layout(context)[-1] == (-501, "Jump", {"target_id": 1, "target_port_name": entry_port(a).name,
                                                  "target_kind": "index"})


def test_queries_over_execution_outputs():
    b, f, m = branching_graph()
    f_mgr = f.node_manager
    assert list(f_mgr.get_execution_outputs()) == ["A", "B"]
    assert [n.id_in_grid for n in f_mgr.get_execution_outputs().values()] == [3, 4]
    lone = node(9, "L", main_output=False, outputs=[output("True", "execution"), output("False", "execution")])
    wire(lone.get_output_by_name("True"), entry_port(m))
    outs = lone.node_manager.get_execution_outputs()
    assert list(outs) == ["True", "False"] and outs["False"] is None and outs["True"].id_in_grid == 5
    assert list(lone.node_manager.get_next_nodes()) == ["True"]
    assert [p for p in b.node_manager.get_next_nodes()] == [exit_port(b).name]


class LoopManager(NodeManager):
    """Lays out a loop the way the flow-control loop nodes do."""

    def compile(self, context):
        self.base_compile(context)
        self.ctx_args["is_loop"] = True

        def layout_body():
            outs = self.get_execution_outputs()
            body_start = len(context.execution_order)
            body = outs["Loop Body"]
            if body is not None and not body.node_manager.node_compiled:
                body.node_manager.compile(context)
            self.add_jump_to_self(context)
            completed_start = len(context.execution_order)
            self.register_exec_node_id(context, {"Loop Body": body_start, "Completed": completed_start})
            completed = outs["Completed"]
            if completed is not None and not completed.node_manager.node_compiled:
                completed.node_manager.compile(context)

        self.with_exec_controller(context, layout_body)


def loop_node(node_id, with_body=True):
    n = node(node_id, "Loop", main_output=False,
             outputs=[output("Loop Body", "execution"), output("Completed", "execution")])
    n.node_manager = LoopManager(node=n)
    return n


def test_loop_layout(capsys):
    b = begin(1)
    pre = [node(i, "N" + str(i)) for i in (2, 3, 4)]
    loop = loop_node(7)
    body = [node(8, "B8"), node(9, "B9")]
    after = node(10, "After")
    chain(b, *pre, loop)
    wire(loop.get_output_by_name("Loop Body"), entry_port(body[0]))
    chain(*body)
    wire(loop.get_output_by_name("Completed"), entry_port(after))
    capsys.readouterr()
    context = compile_tab(b)
    assert layout(context) == [(1, "BEGIN"), (2, "N2"), (3, "N3"), (4, "N4"), (7, "Loop"), (8, "B8"), (9, "B9"),
                               (-7, "Jump", {"target_id": 4, "target_kind": "index", "closes_loop": True}),
                               (10, "After")]
    assert context.execution_order[4].ctx_args["exec_connected_nodes"] == {"Loop Body": 5, "Completed": 8}
    assert context.execution_order[4].ctx_args["is_loop"] is True
    assert context.execution_controllers == [-1]
    assert capsys.readouterr().out == "Added execution controller 7\n"


def test_loop_without_body_jumps_back_at_once():
    b = begin(1)
    loop = loop_node(2)
    chain(b, loop)
    context = compile_tab(b)
    assert layout(context)[2] == (-2, "Jump", {"target_id": 1, "target_kind": "index", "closes_loop": True})
    assert loop.node_manager.ctx_args["exec_connected_nodes"] == {"Loop Body": 2, "Completed": 3}


def compiled_alone(context, *ids):
    nodes = {}
    for i in ids:
        n = node(i, "N" + str(i), main_input=False, main_output=False)
        n.node_manager.base_compile(context)
        nodes[i] = n
    return nodes


# Each step: (node whose manager acts, action); "jump" appends
# add_jump_to_last_exec and records its target, "enter"/"leave" nest a
# controller through with_exec_controller.
@pytest.mark.parametrize("script, targets", [
    ([], [-2]),
    ([7], [0]),
    ([7, 9], [1]),
])
def test_controller_stack_targets(script, targets):
    context = CompilationContext()
    nodes = compiled_alone(context, 7, 9, 11)
    seen = []

    def nest(depth):
        if depth == len(script):
            nodes[11].node_manager.add_jump_to_last_exec(context)
            seen.append(context.execution_order[-1].ctx_args["target_id"])
            return
        nodes[script[depth]].node_manager.with_exec_controller(context, lambda: nest(depth + 1))

    nest(0)
    assert seen == targets
    jump = context.execution_order[-1]
    assert (jump.id_in_grid, jump.name, dict(jump.ctx_args)) == (-11, "Jump",
                                                                  {"target_id": targets[0], "target_kind": "index"})
    assert context.execution_controllers == [-1]


def test_controller_stack_after_an_inner_loop_and_a_failure(capsys):
    context = CompilationContext()
    nodes = compiled_alone(context, 7, 9, 11)
    capsys.readouterr()
    targets = []

    def jump():
        nodes[11].node_manager.add_jump_to_last_exec(context)
        targets.append(context.execution_order[-1].ctx_args["target_id"])

    def outer():
        nodes[9].node_manager.with_exec_controller(context, jump)
        jump()
        with pytest.raises(CompileError):
            nodes[9].node_manager.with_exec_controller(context, lambda: (_ for _ in ()).throw(CompileError("x")))
        assert context.execution_controllers == [-1, 7]

    nodes[7].node_manager.with_exec_controller(context, outer)
    assert targets == [1, 0]
    assert context.execution_controllers == [-1]
    assert capsys.readouterr().out == ("Added execution controller 7\nAdded execution controller 9\n"
                                       "Added execution controller 9\n")


def test_register_exec_node_id_touches_only_the_nodes_own_entry():
    context = CompilationContext()
    nodes = compiled_alone(context, 7, 9)
    nodes[7].node_manager.add_jump_to_self(context)
    mapping = {"True": 3, "False": 5}
    nodes[7].node_manager.register_exec_node_id(context, mapping)
    assert context.execution_order[0].ctx_args["exec_connected_nodes"] is mapping
    assert nodes[7].node_manager.ctx_args["exec_connected_nodes"] is mapping
    assert context.execution_order[1].ctx_args["exec_connected_nodes"] == {}
    assert "exec_connected_nodes" not in context.execution_order[2].ctx_args
    nodes[9].node_manager.register_exec_node_id(context, {"x": 1}, None)  # third argument accepted
    absent = node(40, "Absent")
    absent.node_manager.register_exec_node_id(context, {"y": 1})
    assert len(context.execution_order) == 3


def test_python_overrides_of_compile_are_reached_along_the_walk():
    calls = []

    class Tracing(NodeManager):
        def compile(self, context):
            calls.append(self.id_in_grid)
            super().compile(context)

    b = begin(1)
    a = node(2, "A")
    c = node(3, "C")
    a.node_manager = Tracing(node=a)
    chain(b, a, c)
    context = compile_tab(b)
    assert calls == [2]
    assert layout(context) == [(1, "BEGIN"), (2, "A"), (3, "C")]


def test_ten_thousand_node_chain_compiles():
    count = 10000
    nodes = [begin(1)] + [node(i, "N") for i in range(2, count + 1)]
    chain(*nodes)
    result = {}

    def run():
        try:
            result["order"] = compile_tab(nodes[0]).execution_order
        except BaseException as error:  # reported below
            result["error"] = error

    previous = threading.stack_size(512 << 20)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert "error" not in result, repr(result.get("error"))
    assert [e.id_in_grid for e in result["order"]] == list(range(1, count + 1))


def run_in_thread(fn, stack_size):
    result = {}

    def body():
        try:
            result["value"] = fn()
        except BaseException as error:  # handed to the test
            result["error"] = error

    previous = threading.stack_size(stack_size)
    try:
        worker = threading.Thread(target=body)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    return result


def test_a_walk_deeper_than_the_thread_stack_is_a_compile_error_not_a_crash():
    nodes = [begin(1)] + [node(i, "N") for i in range(2, 5001)]
    chain(*nodes)
    result = run_in_thread(lambda: compile_tab(nodes[0]), 4 << 20)
    error = result.get("error")
    assert isinstance(error, CompileError), repr(result)
    assert str(error) == "The graph is nested too deeply to compile."
    assert 1 < error.node_id <= 5000 and error.node_name == "N"


def test_a_recursion_the_interpreter_refuses_is_a_compile_error_naming_a_node():
    import sys

    class Tracing(NodeManager):
        def compile(self, context):
            super().compile(context)

    nodes = [begin(1)] + [node(i, "T") for i in range(2, 402)]
    for n in nodes[1:]:
        n.node_manager = Tracing(node=n)
    chain(*nodes)

    def limited():
        previous = sys.getrecursionlimit()
        sys.setrecursionlimit(200)
        try:
            return compile_tab(nodes[0])
        finally:
            sys.setrecursionlimit(previous)

    result = run_in_thread(limited, 64 << 20)
    error = result.get("error")
    assert isinstance(error, CompileError), repr(result)
    assert str(error) == "The graph is nested too deeply to compile."
    assert error.node_id is not None and error.node_name in ("T", "BEGIN")
