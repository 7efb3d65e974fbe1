"""Ports that follow a wildcard end, on real bound nodes: the container, array
and variable nodes keep the values they are given and the wires they were
given, whatever the order the wires are made in, and a graph built on them
runs; a reroute knot placed on its own takes the kind of its first wire."""
import copy

import pytest

from flow_control_graphs import DEFINITIONS, Graph, NodeLogic, needs_compile

C = "default.containers."
STACK, ADD, CONTAINS, FOR_EACH = C + "lomtraviq", C + "add", C + "contains", "default.flow_control.zembrosk"


def connect(source, output, target, parameter):
    """A data wire from the output to the parameter, made from the output."""
    start, end = source.get_output_by_name(output), target.get_parameter_by_name(parameter)
    assert start.is_valid_end_port(end)
    start.set_connection(new_connection=True).connect_ports(end)


def connect_from_input(source, output, target, parameter):
    """The same wire dragged the other way: from the parameter to the output."""
    start, end = target.get_parameter_by_name(parameter), source.get_output_by_name(output)
    assert start.is_valid_end_port(end)
    start.set_connection(new_connection=True).connect_ports(end)


def linked(source, output, target, parameter):
    end = target.get_parameter_by_name(parameter)
    return any(wire.start_port is not None and wire.end_port is not None
               and source.get_output_by_name(output) in (wire.start_port, wire.end_port)
               for wire in end.connections)


def variable_setter(graph, node_id, name, var_type="int"):
    definition = copy.deepcopy(DEFINITIONS["default.mandatory.set"])
    definition["parameters"][0].update(name=name, type=var_type, authorized_types=[var_type], default=0,
                                       editable_default=0)
    definition["outputs"][0].update(type=var_type, authorized_types=[var_type])
    node = NodeLogic(node_id, definition, 0.0, 0.0)
    graph.nodes[node_id] = node
    return node


# --- a value given to a port that followed a wildcard end is kept ----------------------------

def _add_element(graph):
    stack, add = graph.add(2, STACK), graph.add(3, ADD)
    connect(stack, "Stack", add, "Array")
    return add, "Element"


def _contains(graph):
    stack, contains = graph.add(2, STACK), graph.add(3, CONTAINS)
    connect(stack, "Stack", contains, "Array")
    return contains, "Element"


def _print_after_for_each(graph):
    loop, show = graph.add(2, FOR_EACH), graph.printer(3)
    connect(loop, "Array Element", show, "ToPrint")
    return show, "ToPrint"


def _set_after_dequeue(graph):
    dequeue, setter = graph.add(2, C + "dequeue"), variable_setter(graph, 3, "x")
    connect(dequeue, "Value", setter, "x")
    return setter, "x"


@pytest.mark.parametrize("build", [_add_element, _contains, _print_after_for_each, _set_after_dequeue])
@pytest.mark.parametrize("given, kept", [(5, 5), ("5", 5), ("text", "text"), ([1, 2], [1, 2])])
def test_a_value_on_a_port_that_followed_a_wildcard_end_is_kept(build, given, kept):
    node, name = build(Graph())
    port = node.get_parameter_by_name(name)
    assert port.var_type.get_type_str() == "wildcard"
    port.set_value(given)
    assert port.get_value() == kept and type(port.get_value()) is type(kept)
    assert node.node_definition["parameters"][[p.name for p in node.get_all_parameters()].index(name)][
        "default"] == port.var_type.get_json_value()


def test_an_unwired_follower_hands_its_value_to_the_compile():
    graph = Graph()
    add, name = _add_element(graph)
    element = add.get_parameter_by_name(name)
    element.set_value(5)
    add.get_parameter_by_name("Array").remove_all_connections()
    assert element.has_inline_editor() and element.compile_value() == 5


# --- wires made in every order stay ------------------------------------------------------------

WIRINGS = ["the stack output first", "the loop first", "dragged from the inputs"]


def build_stack_graph(wiring):
    """Begin -> Create Stack -> Add Element(x) -> Add Element(2) -> For Each -> Print."""
    graph = Graph()
    stack, first, second = graph.add(2, STACK), graph.add(3, ADD), graph.add(4, ADD)
    loop, show, get = graph.add(5, FOR_EACH), graph.printer(6), graph.getter(7, "x", "int")
    for source, target in ((graph.begin, stack), (stack, first), (first, second), (second, loop)):
        graph.wire(source, "", target)
    graph.wire(loop, "Loop Body", show)
    data = [(stack, "Stack", first, "Array"), (get, "x", first, "Element"), (stack, "Stack", loop, "Array"),
            (stack, "Stack", second, "Array"), (loop, "Array Element", show, "ToPrint")]
    if wiring == "the loop first":
        data = [data[2], data[4], data[0], data[3], data[1]]
    make = connect_from_input if wiring == "dragged from the inputs" else connect
    for wire in data:
        (connect if wire[0] is get else make)(*wire)
    second.get_parameter_by_name("Element").set_value(2)
    return graph, data


@pytest.mark.parametrize("wiring", WIRINGS)
def test_every_wire_stays_whatever_the_order(wiring, capsys):
    graph, data = build_stack_graph(wiring)
    assert [linked(*wire) for wire in data] == [True] * len(data)
    assert "Connection removed" not in capsys.readouterr().out


@needs_compile
@pytest.mark.parametrize("wiring", WIRINGS)
def test_the_stack_graph_prints_each_element(wiring, tmp_path):
    graph, _ = build_stack_graph(wiring)
    assert graph.run(tmp_path, {"x": 1}) == "1\n2\n"


def test_a_wire_that_no_longer_fits_is_reported(capsys):
    graph = Graph()
    source, target = graph.add(2, "default.math.floor"), graph.add(3, "default.text.substring")
    connect(source, "result", target, "Start")
    capsys.readouterr()
    source.get_output_by_name("result").change_port_type("string")
    assert not target.get_parameter_by_name("Start").connections
    line = capsys.readouterr().out.strip()
    assert line == ("[PortLogic] Connection removed: 'result' of 'Floor' (string) -> 'Start' of "
                    "'Substring' (int) no longer fit after a type change.")


# --- a reroute knot placed on its own ----------------------------------------------------------

@needs_compile
@pytest.mark.parametrize("first_wire", ["into its input", "out of its output"])
def test_a_placed_knot_on_an_execution_chain_passes_the_order_on(tmp_path, first_wire):
    graph = Graph()
    knot = graph.add(3, "default.utilities.reroute")
    before, after = graph.printer(4, "before"), graph.printer(5, "after")
    graph.wire(graph.begin, "", before)
    wires = [(before.get_main_exit_port(), knot.get_parameter_by_name("Input")),
             (knot.get_output_by_name("Output"), after.get_main_entry_port())]
    for start, end in wires if first_wire == "into its input" else reversed(wires):
        assert start.is_valid_end_port(end)
        start.set_connection(new_connection=True).connect_ports(end)
    ports = knot.get_all_parameters() + knot.get_all_outputs()
    assert [(port.port_type, port.var_type.get_type_str()) for port in ports] == [("entry", "execution"),
                                                                                  ("exit", "execution")]
    assert ports[0].is_execution_parameter and ports[1].is_execution_output
    assert graph.run(tmp_path) == "before\nafter\n"


def test_a_placed_knot_on_a_data_wire_takes_its_type():
    graph = Graph()
    knot, show = graph.add(3, "default.utilities.reroute"), graph.printer(4)
    connect(knot, "Output", show, "ToPrint")
    assert [port.var_type.get_type_str() for port in (knot.get_parameter_by_name("Input"),
                                                       knot.get_output_by_name("Output"))] == ["string", "string"]
    assert not knot.get_parameter_by_name("Input").is_valid_end_port(graph.begin.get_main_exit_port())
