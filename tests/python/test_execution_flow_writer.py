"""The flow writer: a flat execution order back into structured Python."""
import pytest

from script_fixture import jump, node, value, wired
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.execution_script_generator import (ExecutionFlowWriter, _is_loop_node,
                                                     detect_loops)


def flow(nodes, start=0, end=None, indent=1, loop_start=None, loop_end=None):
    writer = ExecutionFlowWriter(nodes)
    writer.write_block(start, len(nodes) if end is None else end, indent, loop_start, loop_end)
    return writer.lines


def filler(count, first_id=100):
    return [node(first_id + k, "N") for k in range(count)]


def test_worked_example_loop_then_if():
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "For Each", {"Array": value([1, 2, 3])}, {"Array Element": None},
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 4}}),
        node(12, "Print", {"Text": wired(11, "Array Element")}),
        jump(-11, 1),
        node(13, "If", {"Condition": value(True)}, {}, {"exec_connected_nodes": {"True": 5, "False": 7}}, flow="if"),
        node(14, "Print", {"Text": value("yes")}),
        jump(-13, -2),
        node(15, "Print", {"Text": value("no")}),
        jump(-13, -2),
    ]
    assert flow(nodes) == [
        "    # Loop Controller: For Each",
        "    while True:",
        "        # Execute Loop Node",
        "        res_11 = node_11.execute(**{'Array': [1, 2, 3], '_variables': variables})",
        "        if res_11 and res_11.get('finished'):",
        "            break",
        "        var_node_11_Array_Element = res_11.get('Array Element')",
        "        # Print",
        "        res_12 = node_12.execute(**{'Text': var_node_11_Array_Element, '_variables': variables})",
        "    # IF Control Flow",
        "    if True:",
        "        # Print",
        "        res_14 = node_14.execute(**{'Text': 'yes', '_variables': variables})",
        "        pass",
        "    else:",
        "        # Print",
        "        res_15 = node_15.execute(**{'Text': 'no', '_variables': variables})",
        "        pass",
    ]


# --- ordinary nodes -----------------------------------------------------------

class Inlined(CompiledNode):
    def get_inline_code(self, input_vars, output_vars):
        return self.ctx_args["code"]


@pytest.mark.parametrize("entry, indent, expected", [
    (node(7, "Print", {"Text": value("hi")}), 1,
     ["    # Print", "    res_7 = node_7.execute(**{'Text': 'hi', '_variables': variables})"]),
    (node(7, "Print", {"Text": value("hi")}, {"Out value": None}), 1,
     ["    var_node_7_Out_value = None", "    # Print",
      "    res_7 = node_7.execute(**{'Text': 'hi', '_variables': variables})",
      "    if res_7:", "        var_node_7_Out_value = res_7.get('Out value')"]),
    (node(7, "Tick"), 1, ["    # Tick", "    res_7 = node_7.execute(**{'_variables': variables})"]),
    (node(3, "Add", {}, {"Sum": None}, {"code": "x = 1\ny = x\n  z = y"}, cls=Inlined), 2,
     ["        # Add (Inlined) [node 3]", "        x = 1", "        y = x", "          z = y"]),
    (node(3, "Add", {}, {}, {"code": ""}, cls=Inlined), 1,
     ["    # Add", "    res_3 = node_3.execute(**{'_variables': variables})"]),
])
def test_ordinary_node_statement(entry, indent, expected):
    assert flow([entry], indent=indent) == expected


def test_output_variable_names_are_sanitised():
    lines = flow([node(3, "Timer", {}, {"Elapsed (s)": None, "é-x.y": None})])
    assert "    var_node_3_Elapsed__s_ = None" in lines
    assert "    var_node_3___x_y = None" in lines
    assert "        var_node_3_Elapsed__s_ = res_3.get('Elapsed (s)')" in lines


@pytest.mark.parametrize("nodes, expected", [
    ([node(1, "BEGIN", role="begin")], ["    pass"]),
    ([], ["    pass"]),
])
def test_empty_block_gets_pass(nodes, expected):
    assert flow(nodes) == expected


def test_processed_and_skipped_positions_give_pass():
    writer = ExecutionFlowWriter([node(1, "A"), node(2, "B")])
    writer.write_block(0, 2, 1)
    writer.write_block(0, 2, 3)
    assert writer.lines[-1] == "            pass"


# --- jumps ------------------------------------------------------------------

def jump_line(j, loop_start=None, loop_end=None, ids=(4, 6, 12, 15)):
    """The jump written inside a block with entries bearing the given ids."""
    nodes = filler(16)
    for position in (4, 6, 12, 15):
        nodes[position] = node(ids[(4, 6, 12, 15).index(position)], "N")
    nodes.append(j)
    writer = ExecutionFlowWriter(nodes)
    writer.write_block(len(nodes) - 1, len(nodes), 1, loop_start, loop_end)
    return writer.lines[-1]


@pytest.mark.parametrize("j, loop_start, loop_end, expected", [
    # without target_kind the target is looked up as a node id
    (jump(-1, 99), None, None, "    pass"),
    (jump(-1, 4, "Break"), None, None, "    break"),
    (jump(-1, 4, "In"), 4, 9, "    continue"),
    (jump(-1, 12, "In"), 4, 9, "    break"),
    (jump(-1, 6, "In"), 4, 9, "    pass # Jump to 6 (Port: In)"),
    (jump(-1, 15), None, None, "    pass # Jump to 15 (Port: None)"),
    # a node-id target is looked up the same way
    (jump(-1, 12, "In", kind="node_id"), 4, 9, "    break"),
    # an index target is the position itself
    (jump(-1, 5, "Break", kind="index"), None, None, "    break"),
    (jump(-1, 4, "Exec", kind="index"), 4, 9, "    continue"),
    (jump(-1, 13, "Exec", kind="index"), 4, 9, "    break"),
    (jump(-1, 7, "Exec", kind="index"), 4, 9, "    pass # Jump to 7 (Port: Exec)"),
    (jump(-1, -2, kind="index"), None, None, "    pass"),
    # an If branch end (index, no entry port, closes no loop) only ends its branch
    (jump(-1, 4, kind="index"), 4, 9, "    pass"),
    (jump(-1, 13, kind="index"), 4, 9, "    pass"),
    (jump(-1, 400, kind="index"), None, None, "    pass"),
])
def test_jump_statement(j, loop_start, loop_end, expected):
    assert jump_line(j, loop_start, loop_end) == expected


# --- loop detection -----------------------------------------------------------

class OwnLoopCode(CompiledNode):
    def get_loop_inline_code(self, input_vars, output_vars):
        return None


class Middle(OwnLoopCode):
    pass


def order(size, **at):
    nodes = filler(size)
    for key, entry in at.items():
        nodes[int(key[1:])] = entry
    return nodes


LOOP = {"is_loop": True}


@pytest.mark.parametrize("nodes, expected", [
    ([], {}),
    (order(4, p1=jump(-1, 0)), {}),
    (order(8, p2=node(5, "L", ctx=LOOP), p7=jump(-5, 2)), {2: (2, 7)}),
    (order(10, p2=node(5, "L", ctx=LOOP), p5=jump(-5, 2), p9=jump(-5, 2)), {2: (2, 5)}),
    (order(6, p1=jump(-5, 3), p3=node(5, "L", ctx=LOOP)), {}),
    (order(9, p4=node(12, "L", ctx=LOOP), p8=jump(-1, -12)), {4: (4, 8)}),
    (order(6, p3=node(5, "L", ctx=LOOP), p5=jump(-5, 2)), {}),
    (order(9, p1=node(5, "L", ctx=LOOP), p3=node(6, "L", ctx=LOOP), p6=jump(-6, 3), p8=jump(-5, 1)),
     {1: (1, 8), 3: (3, 6)}),
    (order(9, p1=node(5, "L", ctx=LOOP), p3=node(6, "L", ctx=LOOP), p5=jump(-5, 1), p7=jump(-6, 3)),
     {1: (1, 5), 3: (3, 7)}),
    (order(4, p1=node(5, "L", cls=OwnLoopCode, ctx={"is_loop": False}), p3=jump(-5, 1)), {1: (1, 3)}),
    (order(4, p1=node(5, "L", ctx=LOOP), p3=node(-5, "jump", ctx={"target_id": 1})), {}),
    (order(4, p1=node(5, "L", ctx=LOOP), p3=node(-5, "Jump ", ctx={"target_id": 1})), {}),
    # marked jumps: only the one that closes the loop counts, whatever else targets it
    (order(9, p1=node(5, "L", ctx=LOOP), p4=jump(-2, 1, kind="index"),
           p6=jump(-2, 1, "Break", kind="index"), p8=jump(-5, 1, kind="index", closes=True)),
     {1: (1, 8)}),
    (order(9, p1=node(5, "L", ctx=LOOP), p3=node(6, "L", ctx=LOOP),
           p5=jump(-6, 3, kind="index", closes=True), p7=jump(-5, 1, kind="index", closes=True)),
     {1: (1, 7), 3: (3, 5)}),
    (order(5, p1=node(5, "L", ctx=LOOP), p4=jump(-5, 5, kind="node_id", closes=True)), {1: (1, 4)}),
])
def test_detect_loops(nodes, expected):
    assert detect_loops(nodes) == expected


@pytest.mark.parametrize("entry, expected", [
    (node(1, "L", ctx={"is_loop": 1}), True),
    (node(1, "L", ctx={"is_loop": "yes"}), True),
    (node(1, "L", ctx={"is_loop": False}), False),
    (node(1, "L", ctx={"is_loop": 0}), False),
    (node(1, "L", ctx={"is_loop": ""}), False),
    (node(1, "L"), False),
    (node(1, "L", cls=OwnLoopCode), True),
    (node(1, "L", cls=Middle), True),
])
def test_is_loop_node(entry, expected):
    assert _is_loop_node(entry) is expected


# --- input expressions --------------------------------------------------------

class Pure(CompiledNode):
    def get_inline_expression(self, input_expressions):
        if "fail" in self.ctx_args:
            return ""
        return "f(" + ", ".join(input_expressions.values()) + ")"


def writer_for(*nodes):
    return ExecutionFlowWriter(list(nodes))


@pytest.mark.parametrize("record, expected", [
    (value(5), "5"), (value("abc"), "'abc'"), (value(True), "True"), ({"is_connected": False}, "None"),
    (value("it's"), '"it\'s"'), (value([1, {"a": (2,)}]), "[1, {'a': (2,)}]"),
    ({"is_connected": False, "from_node_id": 7, "from_port_name": "Result", "value": 1}, "1"),
    (wired(7, "Result"), "var_node_7_Result"),
    (wired(7, "Elapsed (s)"), "var_node_7_Elapsed__s_"),
    (wired(5, "counter"), "variables.get('counter')"),
    (wired(5, "my var"), "variables.get('my var')"),
    (wired(9, "Out"), "var_node_9_Out"),
])
def test_get_input_value_code(record, expected):
    writer = writer_for(node(7, "Calc", {}, {"Result": None}), node(5, "GET", {}, {"counter": None}, role="get"))
    assert writer.get_input_value_code(0, "In", record) == expected


def test_connected_record_without_its_source_is_an_error():
    with pytest.raises(ValueError, match="from_port_name"):
        writer_for(node(1, "A")).get_input_value_code(0, "In", {"is_connected": True, "from_node_id": 1})


def test_resolve_input_as_expression():
    sources = writer_for(node(4, "Pure", {"A": value(1), "B": wired(9, "X")}, {"Out": None}, cls=Pure),
                         node(6, "Pure2", {"A": value(2)}, {"O1": None, "O2": None}, cls=Pure),
                         node(8, "Empty", {"A": value(2)}, {"O": None}, {"fail": 1}, cls=Pure),
                         node(5, "GET", {}, {"counter": None}, role="get"))
    resolve = sources.resolve_input_as_expression
    assert resolve(0, "In", wired(4, "Out")) == "(var_node_4_Out := f(1, var_node_9_X))"
    assert resolve(0, "In", wired(6, "O1")) == "f(2)"
    assert resolve(0, "In", wired(8, "O")) == "var_node_8_O"
    assert resolve(0, "In", wired(5, "counter")) == "variables.get('counter')"
    assert resolve(0, "In", wired(9, "X")) is None
    assert resolve(0, "In", value(3), 5) == "3"
    assert resolve(0, "In", value(3), 6) is None


def test_chain_of_seven_pure_sources_inlines_six():
    nodes = [node(1, "Pure", {}, {"Out": None}, cls=Pure)]
    for k in range(2, 8):
        nodes.append(node(k, "Pure", {"A": wired(k - 1, "Out")}, {"Out": None}, cls=Pure))
    expected = "var_node_1_Out"
    for k in range(2, 8):
        expected = "(var_node_%d_Out := f(%s))" % (k, expected)
    assert ExecutionFlowWriter(nodes).resolve_input_as_expression(0, "In", wired(7, "Out")) == expected


# --- loop blocks --------------------------------------------------------------

class LoopText(CompiledNode):
    def get_loop_inline_code(self, input_vars, output_vars):
        return self.ctx_args["text"]


def loop_order(loop_node, body=()):
    nodes = filler(3) + [loop_node] + list(body)
    nodes.append(jump(-loop_node.id_in_grid, 3, kind="index", closes=True))
    return nodes


@pytest.mark.parametrize("loop_node, body, expected", [
    (node(21, "Forever", ctx=LOOP), [], [
        "    # Loop Controller: Forever", "    while True:", "        # Execute Loop Node",
        "        res_21 = node_21.execute(**{'_variables': variables})",
        "        if res_21 and res_21.get('finished'):", "            break", "        pass"]),
    (node(21, "Each", {"Array": value([1])}, {"Array Element": None}, ctx=LOOP), [], [
        "    # Loop Controller: Each", "    while True:", "        # Execute Loop Node",
        "        res_21 = node_21.execute(**{'Array': [1], '_variables': variables})",
        "        if res_21 and res_21.get('finished'):", "            break",
        "        var_node_21_Array_Element = res_21.get('Array Element')", "        pass"]),
    (node(21, "While", {}, {}, {"text": {"header": "while var_node_5_Result:"}}, cls=LoopText),
     [node(30, "Step")], [
        "    # Loop Controller: While", "    while var_node_5_Result:", "        # Step",
        "        res_30 = node_30.execute(**{'_variables': variables})"]),
    (node(21, "Timer", {}, {}, {"text": {"setup": "import time", "body_end": "x += 1\ny += 1",
                                         "body_start": "t = 0"}}, cls=LoopText),
     [node(30, "Step")], [
        "    # Loop Controller: Timer", "    import time", "    while True:", "        t = 0",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})",
        "        x += 1", "        y += 1"]),
    (node(21, "Null", cls=OwnLoopCode), [], [
        "    # Loop Controller: Null", "    while True:", "        # Execute Loop Node",
        "        res_21 = node_21.execute(**{'_variables': variables})",
        "        if res_21 and res_21.get('finished'):", "            break", "        pass"]),
])
def test_loop_blocks(loop_node, body, expected):
    nodes = loop_order(loop_node, body)
    writer = ExecutionFlowWriter(nodes)
    writer.write_block(3, len(nodes), 1)
    assert writer.lines == expected
    assert writer.skip_until == len(nodes)


def test_loop_inputs_are_given_as_inlined_expressions():
    class Captures(CompiledNode):
        def get_loop_inline_code(self, input_vars, output_vars):
            return {"header": "while " + input_vars["Go"] + ":"}

    nodes = [node(4, "Pure", {"A": value(1)}, {"Out": None}, cls=Pure),
             node(5, "While", {"Go": wired(4, "Out")}, cls=Captures),
             jump(-5, 1, kind="index", closes=True)]
    assert flow(nodes, start=1)[1] == "    while (var_node_4_Out := f(1)):"


# --- data nodes, written where they are read ------------------------------------

WHERE_READ = {"evaluated_where_read": True}


def inlined(node_id, params, code):
    return node(node_id, "D" + str(node_id), params, {"Out": None}, dict(WHERE_READ, code=code), cls=Inlined)


def test_a_data_node_is_written_before_each_reader_and_not_where_it_stands():
    # 5 = f(GET s); 6 = 5 + 5 (a diamond): each reader computes 5 once, then 6.
    nodes = [node(1, "BEGIN", role="begin"), node(4, "GET", {}, {"s": None}, dict(WHERE_READ), role="get"),
             inlined(5, {"A": wired(4, "s")}, "var_node_5_Out = f(variables.get('s'))"),
             inlined(6, {"A": wired(5, "Out"), "B": wired(5, "Out")}, "var_node_6_Out = var_node_5_Out * 2"),
             node(7, "Show", {"Text": wired(6, "Out"), "Again": wired(5, "Out")}),
             node(8, "Show", {"Text": wired(6, "Out")})]
    assert flow(nodes) == [
        "    # D5 (Inlined) [node 5]", "    var_node_5_Out = f(variables.get('s'))",
        "    # D6 (Inlined) [node 6]", "    var_node_6_Out = var_node_5_Out * 2",
        "    # Show", "    res_7 = node_7.execute(**{'Text': var_node_6_Out, 'Again': var_node_5_Out, "
        "'_variables': variables})",
        "    # D5 (Inlined) [node 5]", "    var_node_5_Out = f(variables.get('s'))",
        "    # D6 (Inlined) [node 6]", "    var_node_6_Out = var_node_5_Out * 2",
        "    # Show", "    res_8 = node_8.execute(**{'Text': var_node_6_Out, '_variables': variables})"]


def test_an_if_condition_is_computed_at_the_if():
    nodes = [node(1, "BEGIN", role="begin"), inlined(5, {}, "var_node_5_Out = go()"),
             node(3, "If", {"Condition": wired(5, "Out")}, {}, {"exec_connected_nodes": {"True": 3, "False": 4}}, flow="if"),
             jump(-3, -2, kind="index"), jump(-3, -2, kind="index")]
    assert flow(nodes)[:3] == ["    # D5 (Inlined) [node 5]", "    var_node_5_Out = go()", "    # IF Control Flow"]


def test_data_nodes_in_a_cycle_are_refused():
    nodes = [inlined(5, {"A": wired(6, "Out")}, "x"), inlined(6, {"A": wired(5, "Out")}, "y"),
             node(7, "Show", {"Text": wired(6, "Out")})]
    with pytest.raises(ValueError, match="cycle through node"):
        flow(nodes)


@pytest.mark.parametrize("text, expected", [
    # a while header tests its condition at the top of every pass, after the data it reads
    ({"header": "while var_node_5_Out:", "body_start": "t = 0"}, [
        "    # Loop Controller: L", "    while True:", "        # D5 (Inlined) [node 5]", "        var_node_5_Out = go()",
        "        if not (var_node_5_Out):", "            break", "        t = 0",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})"]),
    # any other header reads its inputs once, when the loop starts
    ({"setup": "n = 0", "header": "for i in range(var_node_5_Out):"}, [
        "    # D5 (Inlined) [node 5]", "    var_node_5_Out = go()", "    # Loop Controller: L", "    n = 0",
        "    for i in range(var_node_5_Out):",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})"]),
    # the first and last lines of every pass read them where they stand
    ({"header": "for i in range(3):", "body_start": "if var_node_5_Out: break",
      "body_end": "total += var_node_5_Out"}, [
        "    # Loop Controller: L", "    for i in range(3):", "        # D5 (Inlined) [node 5]", "        var_node_5_Out = go()",
        "        if var_node_5_Out: break",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})",
        "        # D5 (Inlined) [node 5]", "        var_node_5_Out = go()", "        total += var_node_5_Out"]),
    # a loop text that does not read the input computes nothing for it
    ({"header": "while True:"}, [
        "    # Loop Controller: L", "    while True:",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})"]),
    # without loop text the node's execute reads them at every pass
    (None, [
        "    # Loop Controller: L", "    while True:", "        # D5 (Inlined) [node 5]", "        var_node_5_Out = go()",
        "        # Execute Loop Node",
        "        res_21 = node_21.execute(**{'Go': var_node_5_Out, '_variables': variables})",
        "        if res_21 and res_21.get('finished'):", "            break",
        "        # Step", "        res_30 = node_30.execute(**{'_variables': variables})"]),
])
def test_loop_inputs_from_data_nodes(text, expected):
    nodes = [inlined(5, {}, "var_node_5_Out = go()"),
             node(21, "L", {"Go": wired(5, "Out")}, {}, {"text": text, "is_loop": True}, cls=LoopText),
             node(30, "Step"), jump(-21, 1, kind="index", closes=True)]
    assert flow(nodes) == expected


def test_loop_body_jumps_continue_and_break():
    nodes = [node(1, "BEGIN", role="begin"), node(5, "L", ctx=LOOP), node(6, "Step"),
             jump(-6, 1, "Break", kind="index"), jump(-6, 1, "Exec", kind="index"),
             jump(-5, 1, kind="index", closes=True), node(7, "Done")]
    assert flow(nodes)[-6:] == ["        # Step", "        res_6 = node_6.execute(**{'_variables': variables})",
                                "        break", "        continue",
                                "    # Done", "    res_7 = node_7.execute(**{'_variables': variables})"]


def test_break_out_of_a_nested_loop_sets_the_outer_loop_flag():
    nodes = [node(1, "BEGIN", role="begin"), node(5, "Outer", ctx=LOOP), node(6, "Inner", ctx=LOOP),
             jump(-7, 1, "Break", kind="index"), jump(-6, 2, kind="index", closes=True),
             jump(-5, 1, kind="index", closes=True), jump(-8, 1, "Break", kind="index")]
    assert flow(nodes) == [
        "    _break_5 = False",
        "    # Loop Controller: Outer", "    while True:", "        # Execute Loop Node",
        "        res_5 = node_5.execute(**{'_variables': variables})",
        "        if res_5 and res_5.get('finished'):", "            break",
        "        # Loop Controller: Inner", "        while True:", "            # Execute Loop Node",
        "            res_6 = node_6.execute(**{'_variables': variables})",
        "            if res_6 and res_6.get('finished'):", "                break",
        "            _break_5 = True", "            break",
        "        if _break_5:", "            break",
        # a Break wired from behind its loop: that loop is not running there
        "    pass"]


# --- branches and sequences ---------------------------------------------------

def test_if_without_condition_and_empty_true_branch():
    nodes = [node(1, "If", {}, {}, {"exec_connected_nodes": {"True": 1, "False": 1}}, flow="if"), jump(-1, -2)]
    assert flow(nodes) == ["    # IF Control Flow", "    if False:", "        pass", "    else:",
                           "        pass"]


def test_if_with_text_positions_and_wired_condition():
    nodes = [node(2, "Cmp", {}, {"Result": None}),
             node(3, "If", {"Condition": wired(2, "Result")}, {},
                  {"exec_connected_nodes": {"True": "2", "False": "4"}}, flow="if"),
             node(4, "Yes"), jump(-3, -2), node(5, "No"), jump(-3, -2), node(6, "After")]
    lines = flow(nodes)
    assert "    if var_node_2_Result:" in lines
    assert lines[-2:] == ["    # After", "    res_6 = node_6.execute(**{'_variables': variables})"]


def test_false_branch_is_scanned_past_a_complete_loop():
    nodes = [node(3, "If", {}, {}, {"exec_connected_nodes": {"True": 1, "False": 3}}, flow="if"),
             node(4, "Yes"), jump(-3, -2),
             node(5, "L", ctx=LOOP), node(6, "Body"), jump(-5, 3, kind="index", closes=True),
             node(7, "No"), jump(-3, -2), node(8, "After")]
    lines = flow(nodes)
    assert lines[lines.index("    else:") + 1:] == [
        "        # Loop Controller: L", "        while True:", "            # Execute Loop Node",
        "            res_5 = node_5.execute(**{'_variables': variables})",
        "            if res_5 and res_5.get('finished'):", "                break",
        "            # Body", "            res_6 = node_6.execute(**{'_variables': variables})",
        "        # No", "        res_7 = node_7.execute(**{'_variables': variables})", "        pass",
        "    # After", "    res_8 = node_8.execute(**{'_variables': variables})"]


def test_merge_chain_is_written_inside_the_else_block():
    # An unmarked jump is read the older way: it ends the false branch.
    nodes = [node(3, "If", {}, {}, {"exec_connected_nodes": {"True": 1, "False": 3}}, flow="if"),
             node(4, "Yes"), jump(-3, -2),
             node(5, "No"), jump(-5, 8), jump(-3, -2),
             node(8, "Merge"), node(9, "Next"), jump(-9, -2), node(10, "Later")]
    assert flow(nodes) == [
        "    # IF Control Flow", "    if False:", "        # Yes",
        "        res_4 = node_4.execute(**{'_variables': variables})", "        pass",
        "    else:", "        # No", "        res_5 = node_5.execute(**{'_variables': variables})",
        "        pass # Jump to 8 (Port: None)", "        # Merge",
        "        res_8 = node_8.execute(**{'_variables': variables})", "        # Next",
        "        res_9 = node_9.execute(**{'_variables': variables})",
        "    pass", "    # Later", "    res_10 = node_10.execute(**{'_variables': variables})"]


def test_merge_node_deferred_from_both_branches_runs_after_the_if_else():
    nodes = [node(3, "If", {}, {}, {"exec_connected_nodes": {"True": 1, "False": 4}}, flow="if"),
             node(4, "Yes"), jump(-5, 8, "", kind="node_id"), jump(-3, -2, kind="index"),
             node(5, "No"), jump(-5, 8, "", kind="node_id"), jump(-3, -2, kind="index"),
             node(8, "Merge"), node(9, "Next")]
    assert flow(nodes) == [
        "    # IF Control Flow", "    if False:", "        # Yes",
        "        res_4 = node_4.execute(**{'_variables': variables})",
        "        pass # Jump to 8 (Port: )", "        pass",
        "    else:", "        # No", "        res_5 = node_5.execute(**{'_variables': variables})",
        "        pass # Jump to 8 (Port: )", "        pass",
        "    # Merge", "    res_8 = node_8.execute(**{'_variables': variables})",
        "    # Next", "    res_9 = node_9.execute(**{'_variables': variables})"]


def test_branches_with_a_common_position_target_go_on_behind_the_false_branch():
    # The branch ends jump back to the loop node: they only end their branch
    # ("pass"), so the rest of the body runs on both paths, and the loop still
    # ends at its own closing jump.
    nodes = [node(10, "BEGIN", role="begin"), node(5, "L", ctx=LOOP),
             node(3, "If", {}, {}, {"exec_connected_nodes": {"True": 3, "False": 5}}, flow="if"),
             node(4, "Yes"), jump(-3, 1, kind="index"), node(6, "No"), jump(-3, 1, kind="index"),
             node(7, "Tail"), jump(-5, 1, kind="index", closes=True), node(8, "Completed")]
    lines = flow(nodes)
    assert lines[lines.index("        # IF Control Flow"):] == [
        "        # IF Control Flow", "        if False:", "            # Yes",
        "            res_4 = node_4.execute(**{'_variables': variables})", "            pass",
        "        else:", "            # No", "            res_6 = node_6.execute(**{'_variables': variables})",
        "            pass", "        # Tail", "        res_7 = node_7.execute(**{'_variables': variables})",
        "    # Completed", "    res_8 = node_8.execute(**{'_variables': variables})"]


def sequence(outputs):
    return node(20, "Sequence", {}, {}, {"exec_connected_nodes": outputs}, flow="sequence")


def test_sequence_branches_in_number_order():
    nodes = [node(1, "BEGIN", role="begin"), sequence({"Then 1": 31, "Then 0": 30}), node(30, "First"),
             node(32, "More"), node(31, "Second"), jump(-31, 99), node(40, "Never")]
    assert flow(nodes) == [
        "    # SEQUENCE Control Flow", "    # Sequence Then 0", "    # First",
        "    res_30 = node_30.execute(**{'_variables': variables})", "    # More",
        "    res_32 = node_32.execute(**{'_variables': variables})", "    # Sequence Then 1",
        "    # Second", "    res_31 = node_31.execute(**{'_variables': variables})", "    pass"]


def test_sequence_sort_key_and_unplaced_branches():
    nodes = [sequence({"Then 2": 32, "Then 10": 33, "Then x": 34, "Then 1": 99, "Then 3": None}),
             node(34, "X"), node(32, "Two"), node(33, "Ten")]
    comments = [line for line in flow(nodes) if "# S" in line]
    assert comments == ["    # SEQUENCE Control Flow", "    # Sequence Then x", "    # Sequence Then 2",
                        "    # Sequence Then 10"]


def test_sequence_with_one_branch_is_an_ordinary_node():
    nodes = [sequence({"Then 0": 30, "Then 1": None}), node(30, "First")]
    assert flow(nodes)[:2] == ["    # Sequence", "    res_20 = node_20.execute(**{'_variables': variables})"]


def test_sequence_chains_laid_out_by_the_manager_are_written_in_full():
    # The earlier chain holds its own copy of node 31, which the later chain runs too.
    nodes = [node(1, "BEGIN", role="begin"),
             node(20, "Sequence", {}, {}, {"exec_connected_nodes": {"Then 0": 30, "Then 1": 31},
                                            "sequence_chains": [["Then 0", 2, 4], ["Then 1", 4, 5]]}, flow="sequence"),
             node(30, "First"), node(31, "Shared"), node(31, "Shared"), node(40, "After")]
    assert flow(nodes) == [
        "    # SEQUENCE Control Flow", "    # Sequence Then 0", "    # First",
        "    res_30 = node_30.execute(**{'_variables': variables})", "    # Shared",
        "    res_31 = node_31.execute(**{'_variables': variables})", "    # Sequence Then 1",
        "    # Shared", "    res_31 = node_31.execute(**{'_variables': variables})",
        "    # After", "    res_40 = node_40.execute(**{'_variables': variables})"]


# --- nodes that branch on their result ------------------------------------------

def test_result_branches_guard_each_chain_and_merges_run_after_them():
    nodes = [node(1, "BEGIN", role="begin"),
             node(9, "Flip", {}, {"A": None, "B": None, "IsA": None},
                  {"branch_on_result": {"A": 2, "B": 4}}),
             node(10, "OnA"), jump(-10, 12, kind="node_id"),
             node(11, "OnB"), node(12, "Both")]
    assert flow(nodes) == [
        "    var_node_9_A = None", "    var_node_9_B = None", "    var_node_9_IsA = None", "    # Flip",
        "    res_9 = node_9.execute(**{'_variables': variables})", "    if res_9:",
        "        var_node_9_A = res_9.get('A')", "        var_node_9_B = res_9.get('B')",
        "        var_node_9_IsA = res_9.get('IsA')",
        "    if res_9 and 'A' in res_9:", "        # OnA", "        res_10 = node_10.execute(**{'_variables': variables})",
        "        pass # Jump to 12 (Port: None)",
        "    if res_9 and 'B' in res_9:", "        # OnB", "        res_11 = node_11.execute(**{'_variables': variables})",
        "    # Both", "    res_12 = node_12.execute(**{'_variables': variables})"]


def test_single_result_branch_holds_the_rest_of_its_block():
    nodes = [node(1, "BEGIN", role="begin"), node(9, "Gate", {}, {"Exit": None}, {"branch_on_result": {"Exit": 2}}),
             node(10, "Behind"), node(3, "If", {}, {}, {"exec_connected_nodes": {"True": 4, "False": 5}}, flow="if"),
             jump(-3, -2), jump(-3, -2), node(11, "Later")]
    lines = flow(nodes)
    guard = lines.index("    if res_9 and 'Exit' in res_9:")
    assert all(line.startswith("        ") for line in lines[guard + 1:])
    assert lines[-1] == "        res_11 = node_11.execute(**{'_variables': variables})"


# --- depth ------------------------------------------------------------------

def test_deeply_nested_branches_need_no_call_stack():
    depth = 5000
    nodes = []
    for k in range(depth):
        position = len(nodes)
        nodes.append(node(k + 1, "If", {}, {},
                          {"exec_connected_nodes": {"True": position + 1, "False": 3 * depth - k}}, flow="if"))
    nodes.append(node(depth + 1, "Leaf"))
    for k in range(2 * depth):
        nodes.append(jump(-(k + 1), -2, kind="index"))
    lines = flow(nodes)
    assert lines[-1].strip() == "pass"
    assert max(len(line) - len(line.lstrip()) for line in lines) == 4 * (depth + 1)
