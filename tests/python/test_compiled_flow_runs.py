"""Whole graphs through the real compile (the managers' layouts from the Begin
node) and the real generator, run by a real graph process: data nodes give
the values their inputs have where they are read, merge nodes run after every
branch however it reaches them, and each chain of a sequence runs to its end.
Every row names the exact lines the run prints."""
import pytest

from flow_control_graphs import DEFINITIONS, Graph, needs_compile

pytestmark = needs_compile

FC = "default.flow_control."
TEXT = "default.text."


def then(graph, *nodes):
    """Wires each node's main exit to the next node's main entry."""
    for a, b in zip(nodes, nodes[1:]):
        graph.wire(a, "", b)


def branch(graph, node_id, condition):
    """An If node whose condition is a literal or the variable named."""
    node = graph.add(node_id, FC + "brevak")
    if isinstance(condition, str):
        graph.wire(graph.getter(node_id + 100, condition), condition, node, "Condition")
    else:
        node.get_parameter_by_name("Condition").set_value(condition)
    return node


def concat(graph, node_id, a="x", b="y"):
    """A Concatenate node; a node given for an input is wired to it (its first
    data output)."""
    inputs = (("A", a), ("B", b))
    node = graph.add(node_id, TEXT + "concatenate", **{k: v for k, v in inputs if isinstance(v, str)})
    for name, value in inputs:
        if not isinstance(value, str):
            source, output = value if isinstance(value, tuple) else (value, _first_output(value))
            graph.wire(source, output, node, name)
    return node


def _first_output(node):
    return next(p.name for p in node.get_all_outputs() if not p.is_execution_output)


def printing(graph, node_id, source, output="Result"):
    node = graph.printer(node_id)
    graph.wire(source, output, node, "ToPrint")
    return node


def equals(graph, node_id, source, output, value, value_type="string"):
    node = graph.add(node_id, "default.math.equals")
    second = node.get_parameter_by_name("B")
    second.change_port_type(value_type)
    second.set_value(value)
    graph.wire(source, output, node, "A")
    return node


def setting(graph, node_id, variable, value, var_type="string"):
    node = graph.setter(node_id, variable, var_type)
    node.get_parameter_by_name(variable).set_value(value)
    return node


def for_loop(graph, node_id, first, last):
    return graph.add(node_id, FC + "dravonesk", **{"First Index": first, "Last Index": last})


def run(tmp_path, build, variables=None, names=None):
    graph = Graph(names)
    build(graph)
    return graph.run(tmp_path, variables).splitlines()


def table(rows):
    """One family of graphs: (builder, variables, printed lines) per row."""
    return pytest.mark.parametrize("build, variables, expected", rows,
                                   ids=lambda v: v.__name__ if callable(v) else None)


# --- a data node is computed where it is read ------------------------------------------------

def read_in_both_branches(g):
    xy = concat(g, 10)
    branch_node = branch(g, 2, "c")
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", printing(g, 3, xy))
    g.wire(branch_node, "False", printing(g, 4, xy))


def read_in_a_branch_and_after_the_merge(g):
    xy = concat(g, 10)
    branch_node = branch(g, 2, "c")
    first, after, other = printing(g, 3, xy), printing(g, 4, xy), g.printer(5, "other")
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", first)
    g.wire(branch_node, "False", other)
    then(g, first, after)
    then(g, other, after)


def split(g, node_id, variable):
    """The items of the text variable, split at commas (From String)."""
    items = g.add(node_id, TEXT + "telmorvash", Separator=",", Type="string")
    g.wire(g.getter(node_id + 100, variable), variable, items, "String")
    return items


def read_in_the_body_and_after_a_for_each(g):
    loop = g.add(2, FC + "zembrosk")
    g.wire(split(g, 9, "items"), "Array", loop, "Array")
    xy = concat(g, 10, "x", (loop, "Array Element"))
    done = concat(g, 11, "done ", "y")
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", printing(g, 3, xy))
    g.wire(loop, "Completed", printing(g, 4, done))


def read_before_and_inside_a_loop(g):
    xy = concat(g, 10)
    before, loop, inside = printing(g, 3, xy), for_loop(g, 4, 1, 2), printing(g, 5, xy)
    then(g, g.begin, before, loop)
    g.wire(loop, "Loop Body", inside)


def read_around_a_set_of_its_input(g):
    word = g.getter(9, "s")
    shout = concat(g, 10, word, "!")
    first, change, second = printing(g, 3, shout), setting(g, 4, "s", "b"), printing(g, 5, shout)
    then(g, g.begin, first, change, second)


def nested_data_nodes_around_a_set(g):
    # twice = (s + "-") + (s + "-"): the inner node feeds both inputs of the outer one.
    inner = concat(g, 10, g.getter(9, "s"), "-")
    twice = concat(g, 11, inner, inner)
    first, change, second = printing(g, 3, twice), setting(g, 4, "s", "b"), printing(g, 5, twice)
    then(g, g.begin, first, change, second)


DATA_NODE_ROWS = [
    (read_in_both_branches, {"c": True}, ["xy"]),
    (read_in_both_branches, {"c": False}, ["xy"]),
    (read_in_a_branch_and_after_the_merge, {"c": True}, ["xy", "xy"]),
    (read_in_a_branch_and_after_the_merge, {"c": False}, ["other", "xy"]),
    (read_in_the_body_and_after_a_for_each, {"items": ""}, ["done y"]),
    (read_in_the_body_and_after_a_for_each, {"items": "1,2"}, ["x1", "x2", "done y"]),
    (read_before_and_inside_a_loop, {}, ["xy", "xy", "xy"]),
    (read_around_a_set_of_its_input, {"s": "a"}, ["a!", "b!"]),
    (nested_data_nodes_around_a_set, {"s": "a"}, ["a-a-", "b-b-"]),
]


@table(DATA_NODE_ROWS)
def test_data_node_gives_the_value_of_its_inputs_where_it_is_read(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables) == expected


# --- loop inputs -------------------------------------------------------------------------------

def while_on_a_computed_condition(g):
    loop = g.add(2, FC + "frendalo")
    g.wire(equals(g, 10, g.getter(9, "s"), "s", "go"), "result", loop, "Condition")
    then(g, g.begin, loop)
    body, stop = g.printer(3, "pass"), setting(g, 4, "s", "stop")
    g.wire(loop, "Loop Body", body)
    then(g, body, stop)
    g.wire(loop, "Completed", g.printer(5, "done"))


def break_on_a_computed_condition(g):
    # n counts up in the body; the If leaves the loop through Break when n is "xxx".
    loop = g.add(2, FC + "yorvaskel")
    longer = concat(g, 10, g.getter(9, "n"), "x")
    grow = g.setter(3, "n", "string")
    g.wire(longer, "Result", grow, "n")
    show = printing(g, 4, g.getter(8, "n"), "n")
    is_long = equals(g, 11, g.getter(7, "n"), "n", "xxx")
    stop = branch(g, 5, True)
    g.wire(is_long, "result", stop, "Condition")
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", grow)
    then(g, grow, show, stop)
    g.wire(stop, "True", loop, "Break")
    g.wire(loop, "Completed", g.printer(6, "done"))


def for_loop_bounds_read_once(g):
    loop = for_loop(g, 2, 1, 0)
    last = g.add(10, "default.math.floor")  # Floor of n, read as the Last Index
    g.wire(g.getter(9, "n"), "n", last, "val")
    g.wire(last, "result", loop, "Last Index")
    then(g, g.begin, loop)
    show, grow = printing(g, 3, loop, "Index"), setting(g, 4, "n", 5, "int")
    g.wire(loop, "Loop Body", show)
    then(g, show, grow)


def for_each_array_read_once(g):
    loop = g.add(2, FC + "zembrosk")
    g.wire(split(g, 10, "s"), "Array", loop, "Array")
    then(g, g.begin, loop)
    show, change = printing(g, 3, loop, "Array Element"), setting(g, 4, "s", "9")
    g.wire(loop, "Loop Body", show)
    then(g, show, change)


LOOP_INPUT_ROWS = [
    (while_on_a_computed_condition, {"s": "go"}, ["pass", "done"]),
    (while_on_a_computed_condition, {"s": "no"}, ["done"]),
    (break_on_a_computed_condition, {"n": ""}, ["x", "xx", "xxx", "done"]),
    (for_loop_bounds_read_once, {"n": 2}, ["1", "2"]),
    (for_each_array_read_once, {"s": "a,b"}, ["a", "b"]),
]


@table(LOOP_INPUT_ROWS)
def test_loop_inputs_keep_the_meaning_of_their_loop(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables) == expected


# --- merge nodes after every branch --------------------------------------------------------------

def loop_completed_in_one_branch(g):
    branch_node = branch(g, 2, "c")
    x, m = g.printer(3, "X"), g.printer(4, "M")
    loop = for_loop(g, 5, 0, 1)
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", x)
    then(g, x, m)
    g.wire(branch_node, "False", loop)
    g.wire(loop, "Loop Body", printing(g, 6, loop, "Index"))
    g.wire(loop, "Completed", m)


def loops_in_both_branches(g):
    branch_node = branch(g, 2, "c")
    first, second, m = for_loop(g, 3, 1, 1), for_loop(g, 4, 2, 3), g.printer(5, "M")
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", first)
    g.wire(branch_node, "False", second)
    for loop, body_id in ((first, 6), (second, 7)):
        g.wire(loop, "Loop Body", printing(g, body_id, loop, "Index"))
        g.wire(loop, "Completed", m)


def sequence_in_a_branch(g):
    branch_node = branch(g, 2, "c")
    sequence = g.add(3, FC + "sequence")
    a, b, m = g.printer(4, "a"), g.printer(5, "b"), g.printer(6, "M")
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", sequence)
    g.wire(sequence, "Then 0", a)
    g.wire(sequence, "Then 1", b)
    then(g, b, m)
    g.wire(branch_node, "False", m)


def gate_chain_in_a_branch(g, closed=False):
    branch_node = branch(g, 2, "c")
    gate = g.add(3, FC + "gate", StartClosed=closed)
    through, m = g.printer(4, "through"), g.printer(5, "M")
    then(g, g.begin, branch_node)
    g.wire(branch_node, "True", gate)
    g.wire(gate, "Exit", through)
    then(g, through, m)
    g.wire(branch_node, "False", m)


def closed_gate_in_a_branch(g):
    gate_chain_in_a_branch(g, closed=True)


def flip_flop_chains_in_a_branch(g, b_reaches_m=True):
    loop = for_loop(g, 2, 1, 2)
    branch_node = branch(g, 3, "c")
    flip = g.add(4, FC + "arvesholm")
    a, b, m = g.printer(5, "A"), g.printer(6, "B"), g.printer(7, "M")
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", branch_node)
    g.wire(branch_node, "True", flip)
    g.wire(flip, "A", a)
    g.wire(flip, "B", b)
    then(g, a, m)
    if b_reaches_m:
        then(g, b, m)
    g.wire(branch_node, "False", m)


def flip_flop_with_one_chain_to_the_merge(g):
    flip_flop_chains_in_a_branch(g, b_reaches_m=False)


def nested_ifs(g, c_reaches_m=True):
    outer, inner = branch(g, 2, "c1"), branch(g, 3, "c2")
    a, b, c, m = g.printer(4, "a"), g.printer(5, "b"), g.printer(6, "c"), g.printer(7, "M")
    then(g, g.begin, outer)
    g.wire(outer, "True", a)
    g.wire(outer, "False", inner)
    g.wire(inner, "True", b)
    g.wire(inner, "False", c)
    for n in (a, b, c) if c_reaches_m else (a, b):
        then(g, n, m)


def nested_ifs_with_a_branch_that_ends(g):
    nested_ifs(g, c_reaches_m=False)


MERGE_ROWS = [
    (loop_completed_in_one_branch, {"c": True}, ["X", "M"]),
    (loop_completed_in_one_branch, {"c": False}, ["0", "1", "M"]),
    (loops_in_both_branches, {"c": True}, ["1", "M"]),
    (loops_in_both_branches, {"c": False}, ["2", "3", "M"]),
    (sequence_in_a_branch, {"c": True}, ["a", "b", "M"]),
    (sequence_in_a_branch, {"c": False}, ["M"]),
    (gate_chain_in_a_branch, {"c": True}, ["through", "M"]),
    (gate_chain_in_a_branch, {"c": False}, ["M"]),
    (flip_flop_chains_in_a_branch, {"c": True}, ["A", "M", "B", "M"]),
    (flip_flop_chains_in_a_branch, {"c": False}, ["M", "M"]),
    (nested_ifs, {"c1": True, "c2": True}, ["a", "M"]),
    (nested_ifs, {"c1": False, "c2": True}, ["b", "M"]),
    (nested_ifs, {"c1": False, "c2": False}, ["c", "M"]),
    # A run of the branching node that does not reach the merge node does not run it.
    (closed_gate_in_a_branch, {"c": True}, []),
    (closed_gate_in_a_branch, {"c": False}, ["M"]),
    (flip_flop_with_one_chain_to_the_merge, {"c": True}, ["A", "M", "B"]),
    (flip_flop_with_one_chain_to_the_merge, {"c": False}, ["M", "M"]),
    (nested_ifs_with_a_branch_that_ends, {"c1": True, "c2": False}, ["a", "M"]),
    (nested_ifs_with_a_branch_that_ends, {"c1": False, "c2": True}, ["b", "M"]),
    (nested_ifs_with_a_branch_that_ends, {"c1": False, "c2": False}, ["c"]),
]


@table(MERGE_ROWS)
def test_merge_node_runs_after_the_branch_however_it_is_reached(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables) == expected


# --- each chain of a sequence runs to its end -------------------------------------------------------

def sequence(g, node_id, chains=2):
    outputs = DEFINITIONS[FC + "sequence"]["outputs"]
    outputs = outputs + [dict(outputs[1], name="Then " + str(k)) for k in range(2, chains)]
    return g.add(node_id, FC + "sequence", outputs=outputs)


def two_chains_reach_one_node(g):
    s, a = sequence(g, 2), g.printer(3, "a")
    then(g, g.begin, s)
    g.wire(s, "Then 0", a)
    g.wire(s, "Then 1", a)


def later_chain_joins_an_earlier_one(g):
    s, a, m = sequence(g, 2), g.printer(3, "a"), g.printer(4, "m")
    then(g, g.begin, s)
    g.wire(s, "Then 0", a)
    then(g, a, m)
    g.wire(s, "Then 1", m)


def sequence_in_a_loop(g):
    loop = for_loop(g, 2, 1, 2)
    s, m = sequence(g, 3), g.printer(5, "m")
    index = printing(g, 4, loop, "Index")
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", s)
    g.wire(s, "Then 0", index)
    then(g, index, m)
    g.wire(s, "Then 1", m)
    g.wire(loop, "Completed", g.printer(6, "done"))


def earlier_chain_with_an_if_and_its_merge(g):
    s, branch_node = sequence(g, 2), branch(g, 3, "c")
    yes, no, m = g.printer(4, "yes"), g.printer(5, "no"), g.printer(6, "m")
    then(g, g.begin, s)
    g.wire(s, "Then 0", branch_node)
    g.wire(branch_node, "True", yes)
    g.wire(branch_node, "False", no)
    then(g, yes, m)
    then(g, no, m)
    g.wire(s, "Then 1", m)


def three_chains(g):
    s = sequence(g, 2, chains=3)
    a, b, c = g.printer(3, "a"), g.printer(4, "b"), g.printer(5, "c")
    then(g, g.begin, s)
    g.wire(s, "Then 0", a)
    then(g, a, b)
    g.wire(s, "Then 1", b)
    g.wire(s, "Then 2", c)


def chain_breaks_its_loop(g):
    loop = for_loop(g, 2, 1, 3)
    s = sequence(g, 3)
    show = printing(g, 4, loop, "Index")
    stop = branch(g, 5, True)
    g.wire(equals(g, 10, loop, "Index", 2, "int"), "result", stop, "Condition")
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", s)
    g.wire(s, "Then 0", show)
    g.wire(s, "Then 1", stop)
    g.wire(stop, "True", loop, "Break")
    g.wire(loop, "Completed", g.printer(6, "done"))


SEQUENCE_ROWS = [
    (two_chains_reach_one_node, {}, ["a", "a"]),
    (later_chain_joins_an_earlier_one, {}, ["a", "m", "m"]),
    (sequence_in_a_loop, {}, ["1", "m", "m", "2", "m", "m", "done"]),
    (earlier_chain_with_an_if_and_its_merge, {"c": True}, ["yes", "m", "m"]),
    (earlier_chain_with_an_if_and_its_merge, {"c": False}, ["no", "m", "m"]),
    (three_chains, {}, ["a", "b", "b", "c"]),
    (chain_breaks_its_loop, {}, ["1", "2", "done"]),
]


@table(SEQUENCE_ROWS)
def test_sequence_runs_each_chain_to_its_end(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables) == expected


# --- gate and flip-flop chains followed by a chain that reads data ------------------------------------

def gate_then_a_reading_chain(closed):
    def build(g):
        s, gate = sequence(g, 2), g.add(3, FC + "gate", StartClosed=closed)
        then(g, g.begin, s)
        g.wire(s, "Then 0", gate)
        g.wire(gate, "Exit", g.printer(4, "open"))
        g.wire(s, "Then 1", printing(g, 5, concat(g, 10)))
    build.__name__ = "closed_gate_then_a_reading_chain" if closed else "open_gate_then_a_reading_chain"
    return build


def flip_flop_then_a_reading_chain(g):
    s, flip = sequence(g, 2), g.add(3, FC + "arvesholm")
    then(g, g.begin, s)
    g.wire(s, "Then 0", flip)
    g.wire(flip, "A", g.printer(4, "A"))
    g.wire(flip, "B", g.printer(5, "B"))
    g.wire(s, "Then 1", printing(g, 6, concat(g, 10)))


def both_in_a_loop(g):
    loop = for_loop(g, 2, 1, 2)
    s = sequence(g, 3, chains=3)
    flip, gate = g.add(4, FC + "arvesholm"), g.add(5, FC + "gate", StartClosed=True)
    then(g, g.begin, loop)
    g.wire(loop, "Loop Body", s)
    g.wire(s, "Then 0", flip)
    g.wire(flip, "A", g.printer(6, "A"))
    g.wire(flip, "B", g.printer(7, "B"))
    g.wire(s, "Then 1", gate)
    g.wire(gate, "Exit", g.printer(8, "never"))
    g.wire(s, "Then 2", printing(g, 9, concat(g, 10, (loop, "Index"), "!")))


GATE_ROWS = [
    (gate_then_a_reading_chain(closed=True), {}, ["xy"]),
    (gate_then_a_reading_chain(closed=False), {}, ["open", "xy"]),
    (flip_flop_then_a_reading_chain, {}, ["A", "xy"]),
    (both_in_a_loop, {}, ["A", "1!", "B", "2!"]),
]


@table(GATE_ROWS)
def test_chain_after_a_gate_or_flip_flop_has_its_data(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables) == expected


# --- what a node is, whatever it is called -----------------------------------------------------

def misleading_name(node_id, node_type):
    """A name that another kind of node bears: Begin is called "Jump", every
    other node "BEGIN", "Jump", "GET" or "SET"."""
    if node_type == "default.mandatory.begin":
        return "Jump"
    return ("BEGIN", "Jump", "GET", "SET")[node_id % 4]


@table(DATA_NODE_ROWS + LOOP_INPUT_ROWS + MERGE_ROWS + SEQUENCE_ROWS + GATE_ROWS)
def test_renamed_nodes_run_as_what_they_are(tmp_path, build, variables, expected):
    assert run(tmp_path, build, variables, names=misleading_name) == expected
