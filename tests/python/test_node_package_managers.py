"""The managers of the text, math and process packages on real nodes built from
the shipped definitions: the ports they retype, add and remove while a graph
is edited, and a compiled graph that uses them."""
import copy

import pytest

from flow_control_graphs import DEFINITIONS, Graph, NodeLogic, NodeManager, needs_compile

HAS_DYNAMIC_PORTS = hasattr(NodeLogic, "add_parameter_undoable") and hasattr(NodeLogic, "remove_port_by_id")
needs_dynamic_ports = pytest.mark.skipif(not HAS_DYNAMIC_PORTS, reason="adding and removing ports is not built yet")


def type_of(port):
    return port.var_type.get_type_str()


def node_with_parameter_types(node_type, types, result_type=None):
    """A node whose parameters are the definition's first one repeated with `types`."""
    definition = copy.deepcopy(DEFINITIONS[node_type])
    template = definition["parameters"][0]
    definition["parameters"] = [
        dict(copy.deepcopy(template), name=f"P{i}", type=t, authorized_types=["int", "float", "string"])
        for i, t in enumerate(types)]
    if result_type is not None:
        definition["outputs"][0]["type"] = result_type
    return NodeLogic(5, definition, 0.0, 0.0)


def wire(graph, source, output, target, entry):
    graph.wire(source, output, target, entry)
    return target.get_parameter_by_name(entry).get_connected_port()


@pytest.mark.parametrize("node_type, class_name", [
    ("default.text.ulvadine", "Ulvadine"), ("default.text.telmorvash", "TelmorvashNode"),
    ("default.text.concatenate", "ConcatenateNode"), ("default.math.addition", "AdditionNode"),
    ("default.math.modulo", "ModuloNode"), ("default.math.absolute", "AbsoluteNode"),
    ("default.math.equals", "EqualsNode"), ("default.math.floor", "FloorNode"),
    ("default.process.burnesval", "BurnesvalNode"),
])
def test_each_node_type_gets_its_manager(node_type, class_name):
    node = Graph().add(5, node_type)
    assert type(node.node_manager).__name__ == class_name
    assert isinstance(node.node_manager, NodeManager) and node.node_manager.node is node


@pytest.mark.parametrize("node_type", ["default.keyboard.hinvoltar", "default.math.round", "default.text.find"])
def test_types_without_a_manager_get_the_generic_one(node_type):
    assert type(Graph().add(5, node_type).node_manager) is NodeManager


# --- addition and modulo -------------------------------------------------------------

@pytest.mark.parametrize("types, before, after", [
    (["int", "int"], "float", "int"),
    (["float", "float"], "int", "float"),
    (["int", "float"], "int", "float"),
    (["int", "int", "float"], "float", "int"),    # two whole numbers win over a float
    (["int", "string"], "bool", "bool"),          # no rule holds: the chosen type stays
    (["string", "string"], "int", "int"),
])
def test_addition_result_type(types, before, after):
    node = node_with_parameter_types("default.math.addition", types, result_type=before)
    result = node.get_output_by_name("result")
    assert type_of(result) == before           # construction retypes nothing
    node.node_manager.on_parameter_type_changed(result)
    assert type_of(result) == after
    assert node.node_definition["outputs"][0]["type"] == after
    assert (node.node_manager.parameter_int_counter, node.node_manager.parameter_float_counter) == \
        (types.count("int"), types.count("float"))


@pytest.mark.parametrize("types, before, after", [
    (["int", "int"], "float", "int"),
    (["string", "bool"], "float", "int"),
    (["int", "float"], "int", "float"),
    (["float", "float"], "float", "float"),
])
def test_modulo_result_type(types, before, after):
    node = node_with_parameter_types("default.math.modulo", types, result_type=before)
    node.node_manager.on_parameter_type_changed(node.get_output_by_name("result"))
    assert type_of(node.get_output_by_name("result")) == after
    assert node.node_manager.parameter_float_counter == types.count("float")
    assert not hasattr(node.node_manager, "parameter_int_counter")


def test_addition_follows_type_changes_and_wires_both_ways():
    graph = Graph()
    add = graph.add(5, "default.math.addition")
    a, b, result = (add.get_parameter_by_name("A"), add.get_parameter_by_name("B"),
                    add.get_output_by_name("result"))
    a.change_port_type("int")
    assert type_of(result) == "float"
    b.change_port_type("int")
    assert type_of(result) == "int"
    a.change_port_type("float")
    assert type_of(result) == "float"
    a.change_port_type("int")
    assert type_of(result) == "int"
    # A float output wired in makes its input a float, and the sum follows.
    rounding = graph.add(6, "default.math.round")
    wire(graph, rounding, "result", add, "A")
    assert type_of(a) == "float" and type_of(result) == "float"


def test_a_type_carried_along_a_wire_reaches_the_next_node_and_on():
    graph = Graph()
    first = graph.add(5, "default.math.addition")
    modulo = graph.add(6, "default.math.modulo")
    last = graph.add(7, "default.math.absolute")
    wire(graph, first, "result", modulo, "A")
    wire(graph, modulo, "result", last, "val")
    assert type_of(modulo.get_parameter_by_name("A")) == "float"
    assert type_of(last.get_output_by_name("result")) == "float"
    for name in ("A", "B"):
        first.get_parameter_by_name(name).change_port_type("int")
    # The first node's result became int and handed it on along its wire:
    # the modulo heard of it as of a new wire, and so on down the chain.
    assert type_of(first.get_output_by_name("result")) == "int"
    assert type_of(modulo.get_parameter_by_name("A")) == "int"
    assert type_of(modulo.get_output_by_name("result")) == "int"
    assert type_of(last.get_parameter_by_name("val")) == "int"
    assert type_of(last.get_output_by_name("result")) == "int"


def test_modulo_puts_a_hand_chosen_result_type_back():
    node = Graph().add(5, "default.math.modulo")
    result = node.get_output_by_name("result")
    result.change_port_type("float")
    assert type_of(result) == "int"


# --- absolute, equals, floor ------------------------------------------------------------

def test_absolute_result_follows_val_only():
    graph = Graph()
    absolute = graph.add(5, "default.math.absolute")
    val, result = absolute.get_parameter_by_name("val"), absolute.get_output_by_name("result")
    val.change_port_type("int")
    assert type_of(result) == "int" and absolute.node_definition["outputs"][0]["type"] == "int"
    val.change_port_type("string")
    assert type_of(result) == "string"
    result.change_port_type("float")
    assert type_of(val) == "string" and type_of(result) == "float"
    absolute.node_manager.on_parameter_type_changed(result)
    assert type_of(result) == "float"


def test_absolute_keeps_its_structure_and_breaks_wires_that_no_longer_fit():
    graph = Graph()
    absolute = graph.add(5, "default.math.absolute")
    substring = graph.add(6, "default.text.substring")
    absolute.get_parameter_by_name("val").change_port_type("int")
    wire(graph, absolute, "result", substring, "Start")
    assert substring.get_parameter_by_name("Start").has_connections()
    absolute.get_parameter_by_name("val").change_port_type("float")
    assert type_of(absolute.get_output_by_name("result")) == "float"
    assert not substring.get_parameter_by_name("Start").has_connections()
    assert absolute.get_output_by_name("result").var_type.get_data_structure_str() == "single"


def test_a_port_named_otherwise_than_val_is_ignored():
    definition = copy.deepcopy(DEFINITIONS["default.math.absolute"])
    definition["parameters"].append(dict(copy.deepcopy(definition["parameters"][0]), name="Val"))
    node = NodeLogic(5, definition, 0.0, 0.0)
    node.get_parameter_by_name("Val").change_port_type("int")
    assert type_of(node.get_output_by_name("result")) == "float"


@pytest.mark.parametrize("node_type", ["default.math.equals", "default.math.floor", "default.text.concatenate",
                                       "default.process.burnesval"])
def test_pass_through_managers_change_nothing_on_edits(node_type):
    node = Graph().add(5, node_type)
    def outputs():
        return [(port.name, type_of(port)) for port in node.get_all_outputs()]

    outputs_before = outputs()
    parameters = node.get_all_parameters()
    names_before = [port.name for port in parameters]
    parameters[0].change_port_type("int")
    parameters[0].set_value(1)
    node.node_manager.on_param_widget_value_changed(parameters[0])
    node.node_manager.on_output_type_changed(node.get_all_outputs()[-1])
    assert [port.name for port in node.get_all_parameters()] == names_before
    assert outputs() == outputs_before


# --- from string ----------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ("float", "float"), ("FLOAT", "float"), ("Int", "int"), ("string", "string"), ("Bool", "bool"),
    ("boolean", "string"), ("double", "string"), ("str", "string"), ("", "string"), (" int", "string"),
    (None, "string"),
])
def test_from_string_output_type_follows_the_type_input(value, expected):
    node = Graph().add(5, "default.text.telmorvash")
    node.get_parameter_by_name("Type").set_value(value)
    array = node.get_output_by_name("Array")
    assert type_of(array) == expected
    assert array.var_type.get_data_structure_str() == "array"


def test_from_string_only_listens_to_its_type_input():
    graph = Graph()
    node = graph.add(5, "default.text.telmorvash")
    array = node.get_output_by_name("Array")
    node.get_parameter_by_name("String").set_value("int")
    node.get_parameter_by_name("Separator").set_value("float")
    assert type_of(array) == "string"
    node.get_parameter_by_name("Type").set_value("int")
    node.node_manager.on_param_widget_value_changed(node.get_parameter_by_name("Type"))
    assert type_of(array) == "int"
    # A loop over the values downstream takes the new type along.
    loop = graph.add(6, "default.flow_control.zembrosk")
    wire(graph, node, "Array", loop, "Array")
    node.get_parameter_by_name("Type").set_value("bool")
    assert type_of(loop.get_parameter_by_name("Array")) == "bool"
    assert loop.get_parameter_by_name("Array").has_connections()


# --- format text ----------------------------------------------------------------------------

def format_node(text=None, extra_inputs=()):
    definition = copy.deepcopy(DEFINITIONS["default.text.ulvadine"])
    if text is not None:
        definition["parameters"][0]["default"] = text
        definition["parameters"][0]["editable_default"] = text
    for name in extra_inputs:
        definition["parameters"].append(dict(copy.deepcopy(definition["parameters"][0]), name=name))
    return NodeLogic(9, definition, 0.0, 0.0)


def input_names(node):
    return [port.name for port in node.get_all_parameters()]


@pytest.mark.parametrize("text, names", [
    ("Hello {name}", {"name"}), ("{  name  }", {"name"}), ("{}", set()), ("{ }", set()),
    ("{a} and {a}", {"a"}), ("{{a}}", {"a"}), ("{price:.2f}", {"price:.2f"}), ("{a{b}c}", {"b"}),
    ("{0}", {"0"}), ("{Text}", {"Text"}), ("{first\nline}", {"first\nline"}), ("} then {", set()),
])
def test_placeholder_names(text, names):
    from Quorvel.config.nodes_default.pkg_text.managers.ulvadine import Ulvadine
    assert Ulvadine.placeholder_names(text) == names


def test_construction_reports_and_fixes_its_inputs(capsys):
    node = format_node("Hi {Text} } {")
    out = [line for line in capsys.readouterr().out.splitlines() if line.startswith("DEBUG:")]
    assert out[0] == "DEBUG: Ulvadine Manager Initialized for Node 9"
    assert "DEBUG: Restoring dynamic ports for value: Hi {Text} } {" in out
    assert "DEBUG: Matches found: {'Text'}" in out
    assert node.node_manager._initial_param_names == {"Text"}
    assert input_names(node) == ["Text"]


@pytest.mark.parametrize("text", ["", "no braces", "only { opening"])
def test_construction_without_both_braces_restores_nothing(capsys, text):
    node = format_node(text)
    assert "Restoring" not in capsys.readouterr().out
    assert input_names(node) == ["Text"]


def test_a_rebuilt_node_keeps_its_placeholder_inputs_as_fixed_ones():
    node = format_node("{a} {b}", extra_inputs=["a", "b"])
    assert input_names(node) == ["Text", "a", "b"]
    assert node.node_manager._initial_param_names == {"Text", "a", "b"}
    node.get_parameter_by_name("Text").set_value("none left")
    assert input_names(node) == ["Text", "a", "b"]


def test_values_of_other_inputs_are_not_read_as_templates(capsys):
    node = format_node(extra_inputs=["a"])
    node.get_parameter_by_name("a").set_value("{x}")
    assert input_names(node) == ["Text", "a"]
    assert "DEBUG: Ulvadine.on_parameter_value_changed called for a" in capsys.readouterr().out


@needs_dynamic_ports
def test_placeholder_inputs_follow_the_text(capsys):
    node = format_node()
    text = node.get_parameter_by_name("Text")
    text.set_value("{a} {b}")
    assert sorted(input_names(node)) == ["Text", "a", "b"]
    added = node.get_parameter_by_name("a")
    assert dict(node.node_definition["parameters"][input_names(node).index("a")]) == \
        {"name": "a", "type": "string", "authorized_types": ["string", "int", "float"],
         "is_execution_parameter": False, "data_structure": "single", "default": "", "editable": False,
         "editable_default": ""}
    assert type_of(added) == "string"
    added.set_value("kept")
    text.set_value("{a} {b} {c} {Text}")
    assert sorted(input_names(node)) == ["Text", "a", "b", "c"]
    assert node.get_parameter_by_name("a").get_value() == "kept"
    text.set_value("{c}")
    assert input_names(node) == ["Text", "c"]
    assert node.get_all_port_ids() == sorted(node.get_all_port_ids())
    text.set_value("no braces")
    assert input_names(node) == ["Text"]
    assert "DEBUG: current_value = 'no braces'" in capsys.readouterr().out


@needs_dynamic_ports
def test_renaming_a_placeholder_drops_the_old_input_and_its_wire():
    graph = Graph()
    node = graph.add(9, "default.text.ulvadine")
    node.get_parameter_by_name("Text").set_value("{a}")
    source = graph.add(6, "default.text.find")
    wire(graph, source, "Index", node, "a")
    assert source.get_output_by_name("Index").has_connections()
    node.get_parameter_by_name("Text").set_value("{b}")
    assert input_names(node) == ["Text", "b"]
    assert not source.get_output_by_name("Index").has_connections()


# --- compile ---------------------------------------------------------------------------------

@needs_compile
def test_managers_compile_into_a_graph_that_runs(tmp_path):
    graph = Graph()
    add = graph.add(5, "default.math.addition", A=2, B=3)
    for name in ("A", "B"):
        add.get_parameter_by_name(name).change_port_type("int")
    add.get_parameter_by_name("A").set_value(2)
    add.get_parameter_by_name("B").set_value(3)
    modulo = graph.add(6, "default.math.modulo", B=4)
    wire(graph, add, "result", modulo, "A")
    first = graph.printer(7)
    wire(graph, modulo, "result", first, "ToPrint")
    graph.wire(graph.begin, "", first)
    expected = "1\n"
    if HAS_DYNAMIC_PORTS:
        text = graph.add(8, "default.text.ulvadine", Text="sum {0} {word}")
        second = graph.printer(9)
        graph.wire(first, "", second)
        wire(graph, text, "Formatted Text", second, "ToPrint")
        wire(graph, modulo, "result", text, "0")
        # Placeholder inputs have no inline editor: they are fed by wires.
        word = graph.add(10, "default.text.mirvenask", Value="ok")
        wire(graph, word, "Result", text, "word")
        expected += "sum 1 ok\n"
    assert graph.run(tmp_path) == expected


@needs_compile
def test_call_program_compiles_like_any_node_and_runs_an_argument_list(tmp_path):
    graph = Graph()
    call = graph.add(5, "default.process.burnesval", Program="/bin/echo", Arguments="a;b 'c d'")
    show = graph.printer(6)
    graph.wire(graph.begin, "", call)
    graph.wire(call, "", show)
    wire(graph, call, "Output", show, "ToPrint")
    order = graph.compile()
    assert [type(record).__name__ for record in order[1:]] == ["BurnesvalNode", "PrintNode"]
    assert graph.run(tmp_path) == "a;b c d\n\n"


@needs_compile
def test_file_and_keyboard_nodes_compile_through_their_managers_and_run(tmp_path):
    target = tmp_path / "note.txt"
    graph = Graph()
    write = graph.add(5, "default.files.emberlusk", Path=str(target), Content="written by the graph")
    read = graph.add(6, "default.files.nidrovel", Path=str(target))
    show = graph.printer(7)
    key = graph.add(8, "default.keyboard.hinvoltar")
    show_key = graph.printer(9)
    graph.wire(graph.begin, "", write)
    graph.wire(write, "", read)
    graph.wire(read, "", show)
    wire(graph, read, "Content", show, "ToPrint")
    graph.wire(show, "", key)
    graph.wire(key, "", show_key)
    wire(graph, key, "Key ID", show_key, "ToPrint")
    order = graph.compile()
    assert [type(record).__name__ for record in order[1:]][:2] == ["EmberluskNode", "NidrovelNode"]
    # No key is down in a graph process without a terminal.
    assert graph.run(tmp_path) == "written by the graph\nNone\n"
    assert target.read_text() == "written by the graph"
