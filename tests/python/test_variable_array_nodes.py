"""The variable and array nodes on real bound nodes: their managers' editor
hooks, their run-time classes, and whole graphs run by a real graph process."""
import pytest

from flow_control_graphs import Graph, NodeLogic, NodeManager, needs_compile
from node_package_support import compiled_class, make_node, script_globals

C = "default.containers."


def setter(graph, node_id, variable, var_type="int"):
    return graph.setter(node_id, variable, var_type)


def wire_ports(source, output, target, entry):
    start, end = source.get_output_by_name(output), target.get_parameter_by_name(entry)
    start.set_connection(new_connection=True).connect_ports(end)


def types(ports):
    return [port.var_type.get_type_str() for port in ports]


# --- which manager each node gets ---------------------------------------------------------

@pytest.mark.parametrize("node_type, class_name", [
    ("default.mandatory.set", "Set"), ("default.mandatory.get", "Get"), (C + "make", "MakeArrayNode"),
    (C + "contains", "ContainsNode"), (C + "length", "ArrayLengthNode"), (C + "clear", "ArrayClearNode"),
    (C + "vindrascol", "VindrascolNode"), (C + "add", "ArrayAddElementNode"),
])
def test_each_node_gets_its_manager(node_type, class_name):
    node = Graph().add(5, node_type)
    assert type(node.node_manager).__name__ == class_name
    assert isinstance(node.node_manager, NodeManager) and node.node_manager.node is node
    assert node.node_manager.graph_passing_args == {}


# --- SET -----------------------------------------------------------------------------------

def test_set_output_follows_the_input_type_but_not_the_other_way():
    node = setter(Graph(), 5, "x")
    value_in, value_out = node.get_all_parameters()[0], node.get_all_outputs()[0]
    value_in.change_port_type("float")
    assert types([value_in, value_out]) == ["float", "float"]
    value_out.change_port_type("string")
    assert types([value_in, value_out]) == ["float", "string"]
    value_in.change_port_structure("array")
    assert value_out.var_type.get_data_structure_str() == "single"


def test_set_takes_a_non_empty_offer_from_its_wire_and_clears_it_when_the_wire_goes():
    graph = Graph()
    source = graph.getter(4, "x")
    offer = {"channel": {"rate": [1, 2]}}
    source.node_manager.set_graph_passing_args(offer)
    node = setter(graph, 5, "x")
    graph.wire(source, "x", node, "x")
    manager = node.node_manager
    assert manager.graph_passing_args is offer  # headless: no main window, kept as offered
    first, second = manager.get_port_graph_passing_args(None), manager.get_port_graph_passing_args(None)
    assert first == second == offer and first is not second and first is not offer
    first["channel"]["rate"].append(3)
    assert offer == {"channel": {"rate": [1, 2]}}
    port = node.get_parameter_by_name("x")
    port.remove_connection(port.get_connection(last=True))
    assert manager.graph_passing_args == {} and offer == {"channel": {"rate": [1, 2]}}


def test_set_ignores_an_empty_offer_and_the_execution_wires():
    graph = Graph()
    source = graph.getter(4, "x")  # offers the base's empty dictionary
    node = setter(graph, 5, "x")
    kept = {"kept": True}
    node.node_manager.graph_passing_args = kept
    graph.wire(source, "x", node, "x")
    graph.wire(graph.begin, "", node)
    assert node.node_manager.graph_passing_args is kept
    graph.begin.get_main_exit_port().remove_all_connections()
    assert node.node_manager.graph_passing_args is kept


def test_set_notifies_the_ports_wired_to_its_value_output_in_wire_order():
    graph = Graph()
    node = setter(graph, 5, "x")
    receivers = [setter(graph, 20 + i, "y") for i in range(3)]
    for receiver in receivers:
        wire_ports(node, "", receiver, "y")
    args = {"k": "v"}
    node.node_manager.set_graph_passing_args(args)
    # Each receiving SET node took the offer: a deep copy of what this one holds.
    for receiver in receivers:
        held = receiver.node_manager.graph_passing_args
        assert held == args and held is not args


def test_get_offers_its_object_itself_to_the_ports_it_notifies():
    graph = Graph()
    get = graph.getter(4, "x")
    receivers = [setter(graph, 20 + i, "y") for i in range(3)]
    for receiver in receivers:
        graph.wire(get, "x", receiver, "y")
    args = {"k": ["v"]}
    get.node_manager.set_graph_passing_args(args)
    assert all(receiver.node_manager.graph_passing_args is args for receiver in receivers)
    get.node_manager.set_graph_passing_args({})  # empty: the receivers keep what they hold
    assert all(receiver.node_manager.graph_passing_args is args for receiver in receivers)


def test_set_double_click_prints_its_arguments(capfd):
    node = setter(Graph(), 5, "x")
    node.node_manager.on_node_double_click()
    node.node_manager.set_graph_passing_args({"a": 1})
    node.node_manager.on_node_double_click()
    assert capfd.readouterr().out.splitlines()[-2:] == ["{}", "{'a': 1}"]


# --- make array ----------------------------------------------------------------------------

needs_added_inputs = pytest.mark.skipif(not hasattr(NodeLogic, "add_parameter_undoable"),
                                        reason="adding inputs to a placed node is not built yet")


def names(node):
    return [port.name for port in node.get_all_parameters()]


@needs_added_inputs
def test_make_array_field_change_appends_an_input_typed_like_the_first():
    node = Graph().add(5, C + "make")
    add = node.get_field_by_name("Add")
    node.get_parameter_by_name("[0]").change_port_type("float")
    node.get_all_parameters()[0].change_port_type("float")
    node.node_manager.on_field_value_changed(add)
    node.node_manager.on_field_value_changed(add)
    assert names(node) == ["[0]", "[1]", "[2]", "[3]"]
    added = node.get_parameter_by_name("[2]")
    assert dict(node.node_definition["parameters"][2]) == {
        "name": "[2]", "type": "float", "authorized_types": ["float"], "is_execution_parameter": False,
        "data_structure": "single", "default": 0, "editable": True, "editable_default": 0}
    assert added.var_type.get_type_str() == "float" and node.node_manager.current_param_type_str == "float"


@needs_added_inputs
def test_make_array_never_creates_two_inputs_of_one_name():
    node = Graph().add(5, C + "make")
    add = node.get_field_by_name("Add")
    node.node_manager.on_field_value_changed(add)  # [0] [1] [2]
    node.remove_port_by_id(node.get_parameter_by_name("[1]").port_id)
    assert names(node) == ["[0]", "[2]"]
    node.node_manager.on_field_value_changed(add)
    node.node_manager.on_field_value_changed(add)
    assert names(node) == ["[0]", "[2]", "[3]", "[4]"]


def test_make_array_type_change_of_any_port_brings_all_to_that_type():
    node = Graph().add(5, C + "make")
    array = node.get_output_by_name("Array")
    node.get_parameter_by_name("[1]").change_port_type("string")
    assert types(node.get_all_parameters() + [array]) == ["string"] * 3
    assert array.var_type.get_data_structure_str() == "array"
    array.change_port_type("float")
    assert types(node.get_all_parameters() + [array]) == ["float"] * 3
    assert node.node_manager.current_param_type_str == "int"  # read again at the next field change


# --- type-following managers ---------------------------------------------------------------

@pytest.mark.parametrize("stem", ["contains", "vindrascol", "add"])
def test_inputs_follow_the_changed_one_and_keep_their_structure(stem):
    node = Graph().add(5, C + stem)
    array, element = node.get_parameter_by_name("Array"), node.get_parameter_by_name("Element")
    element.change_port_type("string")
    assert types([array, element]) == ["string", "string"]
    assert array.var_type.get_data_structure_str() == "array"
    assert element.var_type.get_data_structure_str() == "single"
    array.change_port_type("float")
    assert types([array, element]) == ["float", "float"]


def test_length_retypes_nothing_else():
    node = Graph().add(5, C + "length")
    before = types(node.get_all_outputs())
    node.get_parameter_by_name("Array").change_port_type("string")
    assert types(node.get_all_outputs()) == before and names(node) == ["Array"]


@pytest.mark.parametrize("stem", ["add", "clear"])
def test_the_resulting_array_follows_the_array_given(stem):
    node = Graph().add(5, C + stem)
    result = node.get_output_by_name("Result")
    for new_type in ("float", "string", "int"):
        node.get_parameter_by_name("Array").change_port_type(new_type)
        assert types([result]) == [new_type]
        assert result.var_type.get_data_structure_str() == "array"


# --- run-time classes ----------------------------------------------------------------------

CONTAINS_CASES = [
    ({"Array": [1, 2], "Element": 2}, True),
    ({"Array": [1, 2], "Element": 5}, False),
    ({"Element": 1}, False),
    ({"Array": [None]}, True),
    ({"Array": (1, 2), "Element": 1}, False),
    ({"Array": "abc", "Element": "a"}, False),
    ({"Array": [[1]], "Element": [1]}, True),
    ({"Array": 7, "Element": 7}, False),
]


@pytest.mark.parametrize("kwargs, expected", CONTAINS_CASES)
def test_contains_gives_one_answer_through_execute_and_inline(kwargs, expected):
    cls = compiled_class("containers", "contains")
    node = make_node(cls, outputs={"Result": False, "Other": 0})
    assert node.execute(_variables={}, **kwargs) == {"Result": expected}
    input_vars = {name: repr(value) for name, value in kwargs.items()}
    line = node.get_inline_code(input_vars, {"Result": "out", "Other": "ignored"})
    assert "\n" not in line and line.startswith("out = ")
    scope = script_globals(cls)
    exec(line, scope)
    assert scope["out"] is expected


def test_contains_without_outputs_and_without_input_names():
    node = make_node(compiled_class("containers", "contains"), outputs={})
    assert node.execute(Array=[1]) == {"": False}
    line = node.get_inline_code({}, {})
    assert line.startswith("_ = ")
    scope = {}
    exec(line, scope)
    assert scope["_"] is False


def test_array_run_time_classes():
    make = make_node(compiled_class("containers", "make"),
                     parameters={"[0]": {"value": 0}, "[2]": {"value": 0}}, outputs={"Array": []})
    assert make.execute(**{"[0]": "a", "[2]": "b", "_variables": {}}) == {"Array": ["a", "b"]}
    scope = {"var_a": 1}
    exec(make.get_inline_code({"[0]": "var_a", "[2]": "2"}, {"Array": "arr"}), scope)
    assert scope["arr"] == [1, 2]
    length = make_node(compiled_class("containers", "length"))
    assert [length.execute(Array=v)["Length"] for v in ([1, 2, 3], [], None, "abc")] == [3, 0, 0, 0]
    index = make_node(compiled_class("containers", "vindrascol"))
    assert [index.execute(Array=[4, 5, 5], Element=e)["Index"] for e in (5, 4, 9)] == [1, 0, -1]
    held = [1, 2]
    assert make_node(compiled_class("containers", "clear")).execute(Array=held) == {"Result": []} and held == []
    add = make_node(compiled_class("containers", "add"))
    assert add.execute(Array=held, Element=3) == {"Result": [3]} and held == [3]
    with pytest.raises(TypeError, match="needs an array"):
        add.execute(Array=None, Element=3)


def test_set_and_get_run_time_classes():
    variables = {"x": 1}
    set_node = make_node(compiled_class("mandatory", "set"), parameters={"x": {"value": 0}}, outputs={"": 0})
    assert set_node.execute(x=5, _variables=variables) == {"": 5} and variables == {"x": 5}
    get_node = make_node(compiled_class("mandatory", "get"), outputs={"x": 0})
    assert get_node.execute(_variables=variables) == {"x": 5}


# --- whole graphs --------------------------------------------------------------------------

def membership_graph(element):
    graph = Graph()
    make = graph.add(2, C + "make", **{"[0]": 1, "[1]": 2})
    contains = graph.add(3, C + "contains", Element=element)
    show = graph.printer(4)
    graph.wire(graph.begin, "", make)
    graph.wire(make, "", contains)
    graph.wire(contains, "", show)
    graph.wire(make, "Array", contains, "Array")
    graph.wire(contains, "Result", show, "ToPrint")
    return graph


@needs_compile
@pytest.mark.parametrize("element, expected", [(2, "True\n"), (5, "False\n")])
def test_make_array_then_contains_then_print(tmp_path, element, expected):
    assert membership_graph(element).run(tmp_path) == expected


@needs_compile
def test_set_writes_the_variable_that_a_get_reads(tmp_path):
    graph = Graph()
    set_node = setter(graph, 2, "x")
    set_node.get_parameter_by_name("x").set_value(41)
    show = graph.printer(3)
    graph.wire(graph.begin, "", set_node)
    graph.wire(set_node, "", show)
    graph.wire(graph.getter(4, "x"), "x", show, "ToPrint")
    assert graph.run(tmp_path, {"x": 1}) == "41\n"


@needs_compile
def test_set_in_a_loop_passes_its_value_on_and_leaves_the_last_one(tmp_path):
    # A name that needs quoting in the script; the SET is written in place.
    name = "it's \"x\""
    graph = Graph()
    loop = graph.add(2, "default.flow_control.dravonesk", **{"First Index": 0, "Last Index": 3})
    set_node = setter(graph, 3, name)
    each, after = graph.printer(4), graph.printer(5)
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", set_node)
    graph.wire(loop, "Index", set_node, name)
    graph.wire(set_node, "", each)
    wire_ports(set_node, "", each, "ToPrint")  # the unnamed value output
    graph.wire(loop, "Completed", after)
    graph.wire(graph.getter(6, name), name, after, "ToPrint")
    assert graph.run(tmp_path, {name: -1}) == "0\n1\n2\n3\n3\n"


# --- through a workspace: the variable carries the arguments --------------------------------

def test_a_wired_set_hands_its_arguments_through_the_variable_to_every_tab():
    from Quorvel.core.variable_types import variable_type_factory
    from Quorvel.core.workspace import Workspace
    ws = Workspace()
    try:
        first, second = ws.add_new_tab(), ws.add_new_tab()
        ws.variables.add_variable(variable_type_factory.create("dict", "single", {"user": 1}), "cfg")
        ws.variables.add_variable(variable_type_factory.create("dict", "single"), "src")
        ws.variables.add_variable(variable_type_factory.create("dict", "single"), "other")
        set_node = first.create_variable_node(False, 0, 0, "cfg", "dict")
        far_get = second.create_variable_node(True, 0, 0, "cfg", "dict")
        receiver = second.create_variable_node(False, 0, 0, "other", "dict")
        wire_ports(far_get, "cfg", receiver, "other")
        source = first.create_variable_node(True, 0, 0, "src", "dict")
        offer = {"channel": {"rate": 5}}
        source.node_manager.set_graph_passing_args(offer)

        wire_ports(source, "src", set_node, "cfg")
        variable = ws.variables.get_variable_by_name("cfg")
        shared = variable.graph_passing_args
        assert shared == offer and shared is not offer
        assert set_node.node_manager.graph_passing_args is shared and far_get.node_manager.graph_passing_args is shared
        assert receiver.node_manager.graph_passing_args == shared  # re-notified through the GET node
        assert variable.var_type.get_value() == {"user": 1}

        port = set_node.get_parameter_by_name("cfg")
        port.remove_connection(port.get_connection(last=True))
        cleared = variable.graph_passing_args
        assert cleared == {} and set_node.node_manager.graph_passing_args is cleared
        assert far_get.node_manager.graph_passing_args is cleared
        assert variable.var_type.get_value() == {"user": 1}  # the unwired SET left the user's value alone
    finally:
        ws.close_all_tabs()
