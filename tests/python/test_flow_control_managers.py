"""The flow-control managers on real nodes: the layouts they compile, their
editor hooks, and whole graphs run through the generator and a graph process."""
import pytest

from flow_control_graphs import DEFINITIONS, Graph, NodeLogic, NodeManager, needs_compile

FC = "default.flow_control."


# --- behaviour classes and editor hooks -------------------------------------------

@pytest.mark.parametrize("stem, class_name", [
    ("brevak", "IfNode"), ("yorvaskel", "YorvaskelNode"), ("dravonesk", "DravoneskNode"),
    ("zembrosk", "ZembroskNode"), ("frendalo", "FrendaloNode"), ("sequence", "SequenceNode"),
    ("gate", "GateNode"), ("arvesholm", "ArvesholmNode"),
])
def test_each_node_gets_its_own_manager(stem, class_name):
    node = Graph().add(5, FC + stem)
    assert type(node.node_manager).__name__ == class_name
    assert isinstance(node.node_manager, NodeManager) and node.node_manager.node is node


@pytest.mark.parametrize("node_type", [FC + "breakpoint", "default.mandatory.begin"])
def test_nodes_without_a_manager_module_get_the_generic_one(node_type):
    assert type(Graph().add(5, node_type).node_manager) is NodeManager


def exec_output_names(node):
    return [port.name for port in node.get_all_exec_ports()]


@pytest.mark.skipif(not hasattr(NodeLogic, "add_output"), reason="adding outputs is not built yet")
def test_sequence_add_appends_numbered_execution_outputs():
    graph = Graph()
    sequence = graph.add(5, FC + "sequence")
    first, second = graph.printer(6), graph.printer(7)
    graph.wire(sequence, "Then 0", first)
    graph.wire(sequence, "Then 1", second)
    add = sequence.get_field_by_name("Add")
    sequence.node_manager.on_field_value_changed(add)
    sequence.node_manager.on_field_value_changed(add)
    assert exec_output_names(sequence) == ["Then 0", "Then 1", "Then 2", "Then 3"]
    added = sequence.get_output_by_name("Then 2")
    assert added.is_execution_output and added.var_type.get_type_str() == "execution"
    # The entry add_output builds, then the write-back of the new port's value.
    assert list(sequence.node_definition["outputs"][2])[:5] == [
        "name", "type", "is_execution_output", "authorized_types", "default"]
    assert dict(sequence.node_definition["outputs"][2]) == {
        "name": "Then 2", "type": "execution", "is_execution_output": True,
        "authorized_types": ["execution"], "default": "", "editable_default": "",
        "data_structure": "single"}
    assert max(sequence.get_all_port_ids()) == added.port_id or \
        sequence.get_output_by_name("Then 3").port_id == max(sequence.get_all_port_ids())
    assert sequence.get_output_by_name("Then 0").get_connected_port().parent_node is first
    assert sequence.get_output_by_name("Then 1").get_connected_port().parent_node is second


def test_sequence_ignores_other_fields():
    graph = Graph()
    definition = DEFINITIONS[FC + "sequence"]
    extra = [{"name": name, "type": "str", "display_name": name, "default": ""} for name in ("add", "Add ", "Other")]
    sequence = graph.add(5, FC + "sequence", fields=definition["fields"] + extra)
    for name in ("add", "Add ", "Other"):
        sequence.node_manager.on_field_value_changed(sequence.get_field_by_name(name))
    assert exec_output_names(sequence) == ["Then 0", "Then 1"]


def test_for_each_element_follows_the_reported_port_type():
    graph = Graph()
    loop = graph.add(5, FC + "zembrosk")
    element = loop.get_output_by_name("Array Element")
    array = loop.get_parameter_by_name("Array")
    array.change_port_type("int")
    assert element.var_type.get_type_str() == "int"
    assert element.var_type.data_structure == "single" if hasattr(element.var_type, "data_structure") else True
    array.change_port_type("string")
    assert element.var_type.get_type_str() == "string"
    # The element reported itself: the types are equal, nothing changes.
    loop.node_manager.on_parameter_type_changed(element)
    assert element.var_type.get_type_str() == "string"


def test_reroute_pass_through_is_a_node_model():
    from Quorvel.config.nodes_default.pkg_utilities.managers.quindravel import Quindravel

    knot = Quindravel(DEFINITIONS["default.utilities.reroute"])
    assert isinstance(knot, NodeLogic) and knot.id_in_grid == 0
    assert knot.get_parameter_by_name("Input").parent_node is knot
    assert knot.execute(Input=5, _variables={}) == {"Output": 5}
    assert knot.execute() == {"finished": True}
    assert knot.get_inline_code({"Input": "a"}, {"Output": "b"}) == "b = a"
    assert knot.get_inline_code({}, {"Output": "b"}) == ""


# --- layouts --------------------------------------------------------------------

def layout(order):
    """(name, id, target_id) per record, jumps with their target."""
    return [(r.name, r.id_in_grid, r.ctx_args.get("target_id") if r.name == "Jump" else None) for r in order]


@needs_compile
@pytest.mark.parametrize("stem", ["yorvaskel", "dravonesk", "zembrosk", "frendalo"])
def test_unconnected_loop_is_the_node_and_its_jump_back(stem):
    graph = Graph()
    loop = graph.add(5, FC + stem)
    graph.wire(graph.begin, "", loop)
    order = graph.compile()
    assert layout(order)[1:] == [(loop.name, 5, None), ("Jump", -5, 1)]
    assert order[1].ctx_args["is_loop"] is True
    assert order[1].ctx_args["exec_connected_nodes"] == {"Loop Body": 2, "Completed": 3}
    assert order[2].ctx_args.get("closes_loop") is True


@needs_compile
def test_if_layout_of_the_worked_example(capsys):
    graph = Graph()
    branch = graph.add(5, FC + "brevak")
    a, b, m, c = (graph.printer(i, t) for i, t in ((6, "a"), (7, "b"), (8, "m"), (9, "c")))
    graph.wire(graph.begin, "", branch)
    graph.wire(branch, "True", a)
    graph.wire(a, "", m)
    graph.wire(branch, "False", b)
    graph.wire(b, "", m)
    graph.wire(m, "", c)
    order = graph.compile()
    assert [(r.name, r.id_in_grid) for r in order] == [
        ("BEGIN", 1), ("If", 5), ("Print", 6), ("Jump", order[3].id_in_grid), ("Jump", -5),
        ("Print", 7), ("Jump", order[6].id_in_grid), ("Jump", -5), ("Print", 8), ("Print", 9)]
    assert order[1].ctx_args["exec_connected_nodes"] == {"True": 2, "False": 5}
    assert order[4].ctx_args["target_id"] == -2 and order[7].ctx_args["target_id"] == -2
    out = capsys.readouterr().out
    # C follows the merge node and so counts its two paths too.
    assert "[IF] Checking deferred merge nodes. Candidates: [8, 9]" in out
    assert "[IF] Candidate 8: 2/2 paths. Ready? True" in out
    assert "[IF] Node 8 found. Compiled? False" in out
    assert "[IF] Compiling deferred merge node 8 after both branches" in out


@needs_compile
def test_if_with_both_outputs_on_one_node_defers_it_from_each_branch(capsys):
    graph = Graph()
    branch = graph.add(5, FC + "brevak")
    m = graph.printer(8, "m")
    graph.wire(graph.begin, "", branch)
    graph.wire(branch, "True", m)
    graph.wire(branch, "False", m)
    order = graph.compile()
    definition_id = DEFINITIONS[FC + "brevak"]["id"]
    assert layout(order)[1:] == [("If", 5, None), ("Jump", -definition_id - 11, 8), ("Jump", -5, -2),
                                 ("Jump", -definition_id - 12, 8), ("Jump", -5, -2), ("Print", 8, None)]
    assert order[2].ctx_args["target_port_name"] == "True" and order[2].ctx_args["target_kind"] == "node_id"
    assert order[1].ctx_args["exec_connected_nodes"] == {"True": 2, "False": 4}
    out = capsys.readouterr().out
    assert out.index("[IF] True branch start 8 is merge node -> Deferring") < out.index("[IF] Checking")


@needs_compile
def test_a_loop_in_a_branch_reaches_the_merge_node_through_a_deferral():
    # If: True -> X -> M; False -> For -> Completed -> M.
    graph = Graph()
    branch, x, m = graph.add(5, FC + "brevak"), graph.printer(6, "X"), graph.printer(8, "M")
    loop = graph.add(7, FC + "dravonesk")
    for source, output, target in ((graph.begin, "", branch), (branch, "True", x), (x, "", m),
                                   (branch, "False", loop), (loop, "Completed", m)):
        graph.wire(source, output, target)
    order = graph.compile()
    assert layout(order)[1:] == [("If", 5, None), ("Print", 6, None), ("Jump", order[3].id_in_grid, 8),
                                 ("Jump", -5, -2), ("For Loop", 7, None), ("Jump", -7, 5),
                                 ("Jump", order[7].id_in_grid, 8), ("Jump", -5, -2), ("Print", 8, None)]
    assert order[7].ctx_args["target_kind"] == "node_id"


@needs_compile
def test_a_merge_node_of_nested_ifs_follows_the_outer_if():
    # Outer If: True -> a -> M; False -> inner If: True -> b -> M, False -> c -> M.
    graph = Graph()
    outer, inner = graph.add(2, FC + "brevak"), graph.add(3, FC + "brevak")
    a, b, c, m = (graph.printer(i, t) for i, t in ((4, "a"), (5, "b"), (6, "c"), (7, "M")))
    for source, output, target in ((graph.begin, "", outer), (outer, "True", a), (outer, "False", inner),
                                   (inner, "True", b), (inner, "False", c), (a, "", m), (b, "", m), (c, "", m)):
        graph.wire(source, output, target)
    order = graph.compile()
    assert [(r.name, r.id_in_grid) for r in order][-3:] == [("Jump", -3), ("Jump", -2), ("Print", 7)]


@needs_compile
def test_a_merge_node_that_one_run_of_the_if_misses_is_guarded():
    # Outer If: True -> a -> M; False -> inner If: True -> b -> M, False -> c (ends).
    graph = Graph()
    outer, inner = graph.add(2, FC + "brevak"), graph.add(3, FC + "brevak")
    a, b, c, m = (graph.printer(i, t) for i, t in ((4, "a"), (5, "b"), (6, "c"), (7, "M")))
    for source, output, target in ((graph.begin, "", outer), (outer, "True", a), (outer, "False", inner),
                                   (inner, "True", b), (inner, "False", c), (a, "", m), (b, "", m)):
        graph.wire(source, output, target)
    order = graph.compile()
    end = len(order)
    assert order[1].ctx_args["guarded_merges"] == [[end - 1, end]] and order[end - 1].id_in_grid == 7
    marked = [k for k, r in enumerate(order) if r.name == "Jump" and r.ctx_args.get("reaches_merge")]
    assert [order[k - 1].id_in_grid for k in marked] == [4, 5]
    assert "guarded_merges" not in inner.node_manager.ctx_args


@needs_compile
def test_an_earlier_sequence_chain_is_laid_out_whole_and_on_its_own():
    # Then 0 -> a -> m; Then 1 -> m: m has an entry in each chain.
    graph = Graph()
    sequence = graph.add(2, FC + "sequence")
    a, m = graph.printer(3, "a"), graph.printer(4, "m")
    for source, output, target in ((graph.begin, "", sequence), (sequence, "Then 0", a), (a, "", m),
                                   (sequence, "Then 1", m)):
        graph.wire(source, output, target)
    order = graph.compile()
    assert layout(order)[1:] == [("Sequence", 2, None), ("Print", 3, None), ("Print", 4, None), ("Print", 4, None)]
    assert order[1].ctx_args["sequence_chains"] == [["Then 0", 2, 4], ["Then 1", 4, 5]]
    assert order[1].ctx_args["exec_connected_nodes"] == {"Then 0": 3, "Then 1": 4}
    # Each entry of m keeps the context arguments of its own compile.
    assert order[3].ctx_args is not order[4].ctx_args and order[4].ctx_args is m.node_manager.ctx_args


# --- whole graphs ------------------------------------------------------------------

def array_source(graph, node_id, text, item_type):
    return graph.add(node_id, "default.text.telmorvash", String=text, Separator=",", Type=item_type)


def equals_to(graph, node_id, value, value_type):
    node = graph.add(node_id, "default.math.equals")
    second = node.get_parameter_by_name("B")
    second.change_port_type(value_type)
    second.set_value(value)
    return node


@needs_compile
@pytest.mark.parametrize("flag, expected", [(True, "yes\nafter\n"), (False, "no\nafter\n")])
def test_if_on_a_variable(tmp_path, flag, expected):
    graph = Graph()
    flag_node = graph.getter(2, "flag")
    branch = graph.add(3, FC + "brevak")
    yes, no, after = graph.printer(4, "yes"), graph.printer(5, "no"), graph.printer(6, "after")
    graph.wire(flag_node, "flag", branch, "Condition")
    graph.wire(graph.begin, "", branch)
    graph.wire(branch, "True", yes)
    graph.wire(branch, "False", no)
    graph.wire(yes, "", after)
    graph.wire(no, "", after)
    assert graph.run(tmp_path, {"flag": flag}) == expected


@needs_compile
def test_for_each_over_three_elements_then_completed(tmp_path):
    graph = Graph()
    loop = graph.add(2, FC + "zembrosk")
    body, done = graph.printer(3), graph.printer(4, "Completed")
    graph.wire(array_source(graph, 9, "1, 2, 3", "int"), "Array", loop, "Array")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", body)
    graph.wire(loop, "Array Element", body, "ToPrint")
    graph.wire(loop, "Completed", done)
    assert graph.run(tmp_path) == "1\n2\n3\nCompleted\n"


@needs_compile
def test_for_loop_broken_at_two(tmp_path):
    graph = Graph()
    loop = graph.add(2, FC + "dravonesk", **{"First Index": 0, "Last Index": 5})
    show = graph.printer(3)
    same = equals_to(graph, 4, 2, "int")
    branch = graph.add(5, FC + "brevak")
    done = graph.printer(6, "Completed")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", show)
    graph.wire(loop, "Index", show, "ToPrint")
    graph.wire(loop, "Index", same, "A")
    graph.wire(same, "result", branch, "Condition")
    graph.wire(show, "", branch)
    graph.wire(branch, "True", loop, "Break")
    graph.wire(loop, "Completed", done)
    assert graph.run(tmp_path) == "0\n1\n2\nCompleted\n"


@needs_compile
def test_nested_loops_with_a_break_out_of_both(tmp_path):
    graph = Graph()
    outer = graph.add(2, FC + "dravonesk", **{"First Index": 1, "Last Index": 3})
    inner = graph.add(3, FC + "zembrosk")
    graph.wire(array_source(graph, 9, "a,b,c", "string"), "Array", inner, "Array")
    joined = graph.add(4, "default.text.concatenate")
    show = graph.printer(5)
    is_b = equals_to(graph, 6, "b", "string")
    branch = graph.add(7, FC + "brevak")
    done = graph.printer(8, "Completed")
    graph.wire(graph.begin, "", outer)
    graph.wire(outer, "Loop Body", inner)
    graph.wire(inner, "Loop Body", show)
    graph.wire(outer, "Index", joined, "A")
    graph.wire(inner, "Array Element", joined, "B")
    graph.wire(joined, "Result", show, "ToPrint")
    graph.wire(inner, "Array Element", is_b, "A")
    graph.wire(is_b, "result", branch, "Condition")
    graph.wire(show, "", branch)
    graph.wire(branch, "True", outer, "Break")
    graph.wire(outer, "Completed", done)
    assert graph.run(tmp_path) == "1a\n1b\nCompleted\n"


@needs_compile
def test_loop_whose_body_holds_an_if_runs_the_whole_body(tmp_path):
    graph = Graph()
    loop = graph.add(2, FC + "zembrosk")
    graph.wire(array_source(graph, 9, "1, 2, 3", "int"), "Array", loop, "Array")
    is_two = equals_to(graph, 3, 2, "int")
    branch = graph.add(4, FC + "brevak")
    two, other, tail = graph.printer(5, "two"), graph.printer(6, "other"), graph.printer(7)
    done = graph.printer(8, "Completed")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", branch)
    graph.wire(loop, "Array Element", is_two, "A")
    graph.wire(is_two, "result", branch, "Condition")
    graph.wire(branch, "True", two)
    graph.wire(branch, "False", other)
    graph.wire(two, "", tail)
    graph.wire(other, "", tail)
    graph.wire(loop, "Array Element", tail, "ToPrint")
    graph.wire(loop, "Completed", done)
    assert graph.run(tmp_path) == "other\n1\ntwo\n2\nother\n3\nCompleted\n"


def three_way_sequence(graph, node_id):
    outputs = DEFINITIONS[FC + "sequence"]["outputs"]
    return graph.add(node_id, FC + "sequence", outputs=outputs + [dict(outputs[1], name="Then 2")])


@needs_compile
def test_sequence_of_three_branches(tmp_path):
    graph = Graph()
    sequence = three_way_sequence(graph, 2)
    first, again, second, third = (graph.printer(i, t) for i, t in
                                   ((3, "first"), (4, "first again"), (5, "second"), (6, "third")))
    graph.wire(graph.begin, "", sequence)
    graph.wire(sequence, "Then 0", first)
    graph.wire(first, "", again)
    graph.wire(sequence, "Then 1", second)
    graph.wire(sequence, "Then 2", third)
    assert graph.run(tmp_path) == "first\nfirst again\nsecond\nthird\n"


@needs_compile
def test_gate_opened_and_closed(tmp_path):
    graph = Graph()
    sequence = three_way_sequence(graph, 2)
    open_gate = graph.add(3, FC + "gate", StartClosed=False)
    through, on = graph.printer(4, "through the open gate"), graph.printer(5, "and on")
    closed_gate = graph.add(6, FC + "gate", StartClosed=True)
    never, end = graph.printer(7, "never"), graph.printer(8, "end")
    graph.wire(graph.begin, "", sequence)
    graph.wire(sequence, "Then 0", open_gate)
    graph.wire(open_gate, "Exit", through)
    graph.wire(through, "", on)
    graph.wire(sequence, "Then 1", closed_gate)
    graph.wire(closed_gate, "Exit", never)
    graph.wire(sequence, "Then 2", end)
    assert graph.run(tmp_path) == "through the open gate\nand on\nend\n"


@needs_compile
def test_flip_flop_over_four_passes(tmp_path):
    graph = Graph()
    loop = graph.add(2, FC + "dravonesk", **{"First Index": 1, "Last Index": 4})
    flip = graph.add(3, FC + "arvesholm")
    on_a, on_b, both = graph.printer(4, "A"), graph.printer(5, "B"), graph.printer(6)
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", flip)
    graph.wire(flip, "A", on_a)
    graph.wire(flip, "B", on_b)
    graph.wire(on_a, "", both)
    graph.wire(on_b, "", both)
    graph.wire(flip, "IsA", both, "ToPrint")
    assert graph.run(tmp_path) == "A\nTrue\nB\nFalse\nA\nTrue\nB\nFalse\n"


@needs_compile
def test_breakpoint_in_a_run_without_a_terminal(tmp_path):
    graph = Graph()
    stop = graph.add(2, FC + "breakpoint")
    after = graph.printer(3, "after")
    graph.wire(graph.begin, "", stop)
    graph.wire(stop, "Done", after)
    assert graph.run(tmp_path) == "[EXEC] Breakpoint skipped: the graph process has no terminal\nafter\n"


@needs_compile
def test_if_in_a_sequence_branch_inside_a_loop_lets_later_branches_run(tmp_path):
    graph = Graph()
    loop = graph.add(2, FC + "zembrosk")
    graph.wire(array_source(graph, 9, "1,1", "bool"), "Array", loop, "Array")
    sequence = three_way_sequence(graph, 3)
    branch = graph.add(4, FC + "brevak")
    on_true, then_1, then_2 = graph.printer(5, "if"), graph.printer(6, "then 1"), graph.printer(7, "then 2")
    done = graph.printer(8, "Completed")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", sequence)
    graph.wire(sequence, "Then 0", branch)
    graph.wire(loop, "Array Element", branch, "Condition")
    graph.wire(branch, "True", on_true)
    graph.wire(sequence, "Then 1", then_1)
    graph.wire(sequence, "Then 2", then_2)
    graph.wire(loop, "Completed", done)
    assert graph.run(tmp_path) == "if\nthen 1\nthen 2\nif\nthen 1\nthen 2\nCompleted\n"


@needs_compile
def test_reroute_knot_on_a_data_wire(tmp_path):
    graph = Graph()
    knot = graph.add(3, "default.utilities.reroute")
    joined = graph.add(4, "default.text.concatenate", A="through ", B="the knot")
    show = graph.printer(5)
    graph.wire(graph.begin, "", show)
    graph.wire(joined, "Result", knot, "Input")
    graph.wire(knot, "Output", show, "ToPrint")
    assert graph.run(tmp_path) == "through the knot\n"


def _execution_knot_ports():
    """The knot's ports as wire splitting shapes them on an execution wire."""
    definition = DEFINITIONS["default.utilities.reroute"]
    entry = dict(definition["parameters"][0], type="execution", authorized_types=["execution"],
                 is_execution_parameter=True)
    exit_ = dict(definition["outputs"][0], type="execution", authorized_types=["execution"],
                 is_execution_output=True)
    return [entry], [exit_]


@needs_compile
def test_reroute_knot_on_an_execution_wire(tmp_path):
    graph = Graph()
    entry, exit_ = _execution_knot_ports()
    knot = graph.add(3, "default.utilities.reroute", parameters=entry, outputs=exit_)
    first = graph.printer(4, "before")
    second = graph.printer(5, "after")
    graph.wire(graph.begin, "", first)
    graph.wire(first, "", knot, "Input")
    graph.wire(knot, "Output", second)
    assert graph.run(tmp_path) == "before\nafter\n"
