"""The workspace model headless, used the way node packages, the project
loader and the test interface use it: tabs, node ids, undo, variables and
their fan-out, and project files that round-trip."""
import copy
import json

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.graph_records import compare_records
from Quorvel.core.tab_graph import TabGraph
from Quorvel.core.variable_types import variable_type_factory
from Quorvel.core.workspace import Workspace, get_main_window, read_project_file
from Quorvel.managers.data_manager import DataManager
from Quorvel.managers.node_manager import NodeManager


def definition(node_type):
    for d in DataManager.get_data("nodes")["nodes"]:
        if d["type"] == node_type:
            return copy.deepcopy(d)
    raise LookupError(node_type)


def wire(start, end):
    connection = start.set_connection(new_connection=True)
    connection.connect_ports(end)
    return connection


def node_record(node_type, node_id, x=0.0, y=0.0):
    record = definition(node_type)
    record["position"] = {"x": x, "y": y}
    record["id_in_grid"] = node_id
    return record


def wire_record(start_id, start_port, end_id, end_port, points=()):
    return {"type": "float", "start_port": {"node_id": start_id, "port_id": start_port},
            "end_port": {"node_id": end_id, "port_id": end_port},
            "intermediate_points": [{"x": x, "y": y} for x, y in points]}


def project(tabs, **extra):
    data = {"project_info": {"name": "", "description": ""},
            "grids": {"grid_tabs": tabs, "last_grid_id": 0}, **extra}
    return data


def tab(nodes=(), connections=(), comments=()):
    return {"nodes": list(nodes), "connections": list(connections), "comments": list(comments)}


@pytest.fixture
def ws():
    workspace = Workspace()
    yield workspace
    workspace.close_all_tabs()


def build_graph(ws):
    graph = ws.add_new_tab()
    first = graph.create_node(definition("default.math.addition"), 100, 50)
    second = graph.create_node(definition("default.math.addition"), 300.5, 50)
    first.get_parameter_by_name("B").set_value(2.5)
    first.update_json()
    wire(first.get_output_by_name("result"), second.get_parameter_by_name("A"))
    graph.create_comment_box("Sum", "#112233", {"x": 1, "y": 2, "width": 300.0, "height": 150})
    speed = ws.variables.add_variable(variable_type_factory.create("float", "single", 1.5), "speed")
    speed.description = "how fast"
    graph.create_variable_node(True, 0, 200, "speed", "float")
    other = ws.add_new_tab("Second")
    other.create_variable_node(False, 10, 20, "speed", "float")
    return graph, other


def test_begin_node_and_ids_come_from_one_counter(ws):
    first = ws.add_new_tab()
    assert first.name == "Group 1"
    [begin] = first.get_all_nodes()
    assert begin.node_type == "default.mandatory.begin" and begin.id_in_grid == 0
    assert ws.stack.count() == 1
    box = first.create_comment_box("c", "#000000", {"x": 0, "y": 0, "width": 1, "height": 1})
    second = ws.add_new_tab()
    assert (box.id_in_grid, second.get_all_nodes()[0].id_in_grid) == (1, 2)
    assert ws.get_used_node_ids_across_all_grids() == {0, 2}
    forced = second.create_node(definition("default.math.addition"), forced_id_in_grid=40)
    assert forced.id_in_grid == 40 and ws.global_node_counter == 3 and ws.stack.count() == 2
    assert get_main_window() is ws
    # A node package reaches the workspace through its manager.
    assert forced.node_manager.get_main_window() is ws
    assert forced.node_manager.get_main_window().stack.count() == 2


MAX_NODE_ID = 2 ** 53 - 1


def test_node_ids_are_64_bit_and_checked(ws):
    graph = ws.add_new_tab()
    # Beyond 32 bits an id is an id of its own, never another folded onto it.
    big = graph.create_node(definition("default.math.addition"), forced_id_in_grid=2 ** 32 + 1)
    small = graph.create_node(definition("default.math.addition"), forced_id_in_grid=1)
    assert (big.id_in_grid, graph.get_node_by_id(2 ** 32 + 1), graph.get_node_by_id(1)) == (2 ** 32 + 1, big, small)
    for bad in (-1, MAX_NODE_ID + 1, 2 ** 63 - 1):
        with pytest.raises(ValueError):
            graph.create_node(definition("default.math.addition"), forced_id_in_grid=bad)
        with pytest.raises(ValueError):
            graph.create_comment_box("c", "#000000", {}, forced_id=bad)
    with pytest.raises(ValueError):
        ws.set_node_counter(MAX_NODE_ID + 2)
    # Near 2^31 the counter goes on upward; at the end of the range it stops
    # with an error instead of wrapping round.
    ws.set_node_counter(2 ** 31 - 1)
    assert [ws.get_next_node_id(), ws.get_next_node_id()] == [2 ** 31 - 1, 2 ** 31]
    ws.set_node_counter(MAX_NODE_ID)
    assert ws.get_next_node_id() == MAX_NODE_ID
    with pytest.raises(OverflowError):
        ws.get_next_node_id()
    with pytest.raises(OverflowError):
        graph.create_node(definition("default.math.addition"))
    assert len(graph.get_all_nodes()) == 3


def test_repair_never_hands_out_an_id_in_use(ws):
    first = ws.add_new_tab()
    second = ws.add_new_tab()
    for graph in (first, second):
        graph.create_node(definition("default.math.addition"), forced_id_in_grid=5)
    first.create_node(definition("default.math.addition"), forced_id_in_grid=6)
    # The counter points at an id a node holds (set from outside).
    ws.set_node_counter(6)
    assert ws.validate_and_fix_duplicate_ids_globally() == 1
    ids = [n.id_in_grid for g in ws.get_all_grids() for n in g.get_all_nodes()]
    assert len(ids) == len(set(ids)) and 7 in ids


def test_tab_names_stay_unique(ws):
    ws.add_new_tab()
    ws.add_new_tab()
    ws.close_tab(0)
    # The count would name it "Group 2" again, which is taken.
    assert ws.add_new_tab().name == "Group 3"
    assert not ws.rename_tab(0, "Group 3")
    assert not ws.rename_tab(0, "+")
    assert ws.rename_tab(0, "Main") and ws.tab(0).name == "Main"
    with pytest.raises(ValueError):
        ws.add_new_tab("Main")
    # New names are bounded; a file's longer names are kept as they are.
    with pytest.raises(ValueError, match="at most 256 characters"):
        ws.add_new_tab("x" * 257)
    assert not ws.rename_tab(0, "y" * 257)
    assert ws.rename_tab(0, "\u00e9" * 256)
    assert ws.rename_tab(0, "Main")
    assert not ws.close_tab(7)
    ws.move_tab(1, 0)
    assert [g.name for g in ws.get_all_grids()] == ["Group 3", "Main"] and ws.get_current_tab_index() == 0


def test_undo_and_redo_from_python(ws):
    graph = ws.add_new_tab()
    node = graph.create_node(definition("default.math.addition"), 5, 5)
    node_id = node.id_in_grid
    assert ws.stack.count() == 2
    ws.undo()
    assert graph.get_node_by_id(node_id) is None and not node.is_alive()
    ws.redo()
    again = graph.get_node_by_id(node_id)
    assert again is not None and again.node_type == "default.math.addition"

    log = []

    class Step:
        def text(self):
            return "Note"

        def redo(self):
            log.append("redo")

        def undo(self):
            log.append("undo")

    ws.stack.push(Step())
    ws.undo()
    ws.redo()
    assert log == ["redo", "undo", "redo"] and ws.stack.undoText() == "Note"

    class Failing(Step):
        def redo(self):
            raise RuntimeError("refused")

    with pytest.raises(RuntimeError, match="refused"):
        ws.stack.push(Failing())
    assert not ws._is_undo_redo_active


def test_wire_broken_inside_a_collection_is_one_undoable_step(ws):
    from Quorvel.core.commands import CommandCollectionContext
    graph = ws.add_new_tab()
    first = graph.create_node(definition("default.math.addition"), forced_id_in_grid=10)
    second = graph.create_node(definition("default.math.addition"), forced_id_in_grid=11)
    connection = wire(first.get_output_by_name("result"), second.get_parameter_by_name("A"))
    assert len(graph.get_connections_json()) == 1
    steps = ws.stack.count()
    with CommandCollectionContext("Cut wire") as context:
        connection.unconnect_port(second.get_parameter_by_name("A"))
    ws.stack.push(context.main_command)
    assert graph.get_connections_json() == [] and ws.stack.count() == steps + 1
    ws.undo()
    [record] = graph.get_connections_json()
    assert (record["start_port"]["node_id"], record["end_port"]["node_id"]) == (10, 11)
    ws.redo()
    assert graph.get_connections_json() == []


def test_closed_tab_steps_do_nothing(ws):
    graph = ws.add_new_tab()
    node = graph.create_node(definition("default.math.addition"), 5, 5)
    ws.close_tab(0)
    assert not graph.is_alive and not node.is_alive()
    ws.undo()
    ws.redo()
    assert graph.get_all_nodes() == []


def test_project_round_trips_through_a_file(ws, tmp_path):
    graph, other = build_graph(ws)
    path = tmp_path / "demo.qvl"
    ws.save_project(str(path))
    text = path.read_text(encoding="utf-8")
    assert text.startswith('{\n    "project_info": {') and not text.endswith("\n")
    saved = json.loads(text)
    assert saved["project_info"]["name"] == "demo.qvl"
    assert list(saved["grids"]["grid_tabs"]) == ["Group 1", "Second"]
    record = saved["grids"]["grid_tabs"]["Group 1"]
    assert list(record) == ["nodes", "connections", "comments"]
    addition = [n for n in record["nodes"] if n["type"] == "default.math.addition"][0]
    assert "description" not in addition and "node_visuals" not in addition
    assert list(addition)[-2:] == ["position", "id_in_grid"]
    assert addition["position"] == {"x": 100.0, "y": 50.0}
    assert '"x": 100.0' in text
    assert len(record["connections"]) == 1
    assert record["comments"] == [{"id_in_grid": 3, "title": "Sum", "color": "#112233",
                                   "rect": {"x": 1, "y": 2, "width": 300.0, "height": 150}}]
    assert saved["sidebar"]["var_counter"] == 1
    assert saved["sidebar"]["variables"][0]["var_name"] == "speed"

    loaded = Workspace()
    loaded.load_project(str(path))
    again = loaded.get_project_data(project_path=str(path))
    for data in (again, saved):
        for variable in data["sidebar"]["variables"]:
            variable.pop("unique_id")
        # Begin comes from its template without a version; loading merges
        # it with the catalogue's definition, which has one.
        for record in data["grids"]["grid_tabs"].values():
            for node in record["nodes"]:
                if node["type"] == "default.mandatory.begin":
                    node.pop("package_version", None)
    for key in ("grids", "sidebar"):
        assert compare_records(again[key], saved[key]) is None, key
    assert loaded.stack.count() == 0
    # Ids continue after the largest stored one; loaded tabs spent none on Begin.
    largest = max(n["id_in_grid"] for t in saved["grids"]["grid_tabs"].values() for n in t["nodes"])
    assert loaded.get_next_node_id() == largest + 1
    [get_node] = loaded.tab(0).variable_nodes["speed"]
    assert get_node.get_output_by_name("speed") is not None
    loaded.close_all_tabs()


def test_duplicate_ids_across_tabs_are_repaired_with_their_lines(ws, capfd):
    data = project({
        "A": tab([node_record("default.math.addition", 5), node_record("default.math.addition", 1)]),
        "B": tab([node_record("default.math.addition", 5), node_record("default.math.addition", 6)],
                 [wire_record(5, 3, 6, 1)]),
    })
    capfd.readouterr()
    ws.load_project_data(data)
    out = capfd.readouterr().out.splitlines()
    assert "Set global node counter to: 7" in out
    duplicate = [line for line in out if line.startswith("Duplicate ID ")]
    assert len(duplicate) == 1 and duplicate[0].startswith("Duplicate ID 5 found in grid 'B': ")
    assert "Fixed duplicate: Grid 'B' node 5 \u2192 7" in out
    assert "Fixed 1 duplicate IDs after loading project" in out
    assert ws.tab(0).get_node_by_id(5) is not None and ws.tab(1).get_node_by_id(7) is not None
    # The wire restored under the stored id follows the renumbered node.
    [record] = ws.tab(1).get_connections_json()
    assert (record["start_port"]["node_id"], record["end_port"]["node_id"]) == (7, 6)
    assert ws.validate_and_fix_duplicate_ids_globally() == 0


def test_one_bad_record_costs_only_that_record(ws, capfd):
    good = node_record("default.math.addition", 2)
    no_position = node_record("default.math.addition", 3)
    del no_position["position"]
    no_type = {"position": {"x": 0, "y": 0}, "id_in_grid": 4}
    missing = node_record("default.math.addition", 8)
    missing["type"] = "custom.gone.thing"
    data = project({"Main": tab(
        [good, no_position, no_type, missing, node_record("default.math.addition", 9)],
        [{"start_port": {"node_id": 2, "port_id": 3}, "end_port": {"node_id": 9, "port_id": 1}},
         wire_record(2, 3, 9, 2), wire_record(2, 3, 77, 1)],
        [{"id_in_grid": 20, "rect": None}, {"id_in_grid": 21}])})
    capfd.readouterr()
    ws.load_project_data(data)
    out = capfd.readouterr().out
    graph = ws.tab(0)
    assert sorted(n.id_in_grid for n in graph.get_all_nodes()) == [2, 8, 9]
    assert "Error loading node record 2 of tab 'Main': 'position' is missing" in out
    assert "Error loading node: 'type' missing in saved data. Data: " in out
    assert "Skipped comment record 1 of tab 'Main'" in out
    # Records that could not be loaded stay in the tab's records as they
    # were, where they were, and the load names each of them; a comment
    # box is never made up from defaults for what its record lacks.
    assert graph.get_comments_json() == [{"id_in_grid": 20, "rect": None}, {"id_in_grid": 21}]
    assert graph.comment_boxes == []
    # A wire record without bend points or type (an older save) is a wire
    # like any other: the save writes what it lacked, and the load says so.
    connections = graph.get_connections_json()
    assert len(connections) == 3
    assert connections[0] == wire_record(2, 3, 9, 1)
    assert connections[1] == wire_record(2, 3, 9, 2)
    # A wire to a node that does not exist is kept as well, and named.
    assert connections[2] == wire_record(2, 3, 77, 1)
    # Each end by its node and port, or by the ids the record holds.
    assert graph.broken_connections == [{"start_node": "Addition", "end_node": "node 77", "start_node_id": 2,
                                         "end_node_id": 77, "start_port": "result", "end_port": "port 1"}]
    kept = [r for r in graph.get_nodes_json() if "position" not in r or r.get("id_in_grid") == 4]
    assert kept == [no_position, no_type]
    problems = ws.load_problems
    # The node-level description these records hold is the package's, which
    # a save never writes: no line for it.
    assert len(problems) == 7, problems
    assert not any("saved otherwise" in p for p in problems), problems
    # A node of a type no package has loads, and is named.
    assert ("Node 'Addition' (8) of tab 'Main', record 4 is of type 'custom.gone.thing', which no installed package has; "
            "it is kept in the file as it was, and the node runs nothing until its package is installed") in problems
    assert problems[0].startswith("Node record 2 of tab 'Main' could not be loaded ('position' is missing)")
    assert ("Connection record 1 of tab 'Main' has no 'type' or 'intermediate_points'; it is restored without bend "
            "points, and the save writes its start port's type and an empty list of bend points") in problems
    assert any(p.startswith("Connection record 3 of tab 'Main' could not be restored (node 77 does not exist)")
               for p in problems), problems
    # New nodes never take the id the kept wire names.
    assert ws.global_node_counter == 78
    # The missing package keeps its record and runs no package code.
    lost = graph.get_node_by_id(8)
    assert type(lost.node_manager) is NodeManager
    assert lost.error_message == "Missing package definition: custom"
    # Saved as the file had it: the mark is the program's, not the file's.
    saved = [r for r in graph.get_nodes_json() if r["id_in_grid"] == 8][0]
    assert saved == missing


def test_missing_package_runs_no_module_of_its_path(ws, tmp_path):
    from Quorvel.config.constants import USER_PLUGINS_PATH
    managers = USER_PLUGINS_PATH / "pkg_strayws" / "managers"
    managers.mkdir(parents=True, exist_ok=True)
    marker = tmp_path / "imported"
    (managers / "thing.py").write_text(
        "import pathlib\n"
        "pathlib.Path(" + repr(str(marker)) + ").write_text('yes')\n"
        "from Quorvel.managers.node_manager import NodeManager\n"
        "class ThingManager(NodeManager):\n    pass\n")
    record = node_record("default.math.addition", 1)
    record["type"] = "plugins.strayws.thing"
    ws.load_project_data(project({"Main": tab([record])}))
    node = ws.tab(0).get_node_by_id(1)
    assert node.error_message == "Missing package definition: strayws"
    assert type(node.node_manager) is NodeManager and not marker.exists()


def test_outdated_package_is_marked(ws):
    old = node_record("default.math.addition", 1)
    current = old["package_version"]
    old["package_version"] = "0.0.1"
    ws.load_project_data(project({"Main": tab([old])}))
    node = ws.tab(0).get_node_by_id(1)
    assert node.error_message == ("Outdated node (v0.0.1). Current package is v" + current +
                                  ". Please verify connections and parameters.")
    # Saved at the version it was stored with, without the mark: a later
    # load marks it again, until it is upgraded.
    [saved] = ws.tab(0).get_nodes_json()
    assert saved["package_version"] == "0.0.1"
    assert not [key for key in saved if key.startswith("_outdated")], saved
    message = node.error_message
    ws.load_project_data(project({"Main": tab([saved])}))
    assert ws.tab(0).get_node_by_id(1).error_message == message
    ws.tab(0).get_node_by_id(1).upgrade_version()
    assert ws.tab(0).get_nodes_json()[0]["package_version"] == current


def test_triggering_set_nodes_reaches_the_shipped_set_node(ws):
    # A SET node hands on what its wired source offers when told to; the
    # shipped SET node is one (its type, whatever its name).
    graph = ws.add_new_tab()
    ws.variables.add_variable(variable_type_factory.create("int", "single", 3), "count")
    source = graph.create_variable_node(True, 0, 0, "count", "int")
    target = graph.create_variable_node(False, 200, 0, "count", "int")
    target.name = "Something else"
    wire(source.get_output_by_name("count"), target.get_all_parameters()[0])
    args = {"channel": {"topic": 7}}
    source.node_manager.graph_passing_args = args
    assert target.node_manager.graph_passing_args != args
    ws.trigger_all_set_nodes()
    assert target.node_manager.graph_passing_args == args


def test_a_get_wired_into_a_set_of_its_own_variable_spreads_its_arguments_once(ws):
    graph = ws.add_new_tab()
    ws.variables.add_variable(variable_type_factory.create("dict", "single"), "cfg")
    args = {"channel": {"topic": 7}}
    ws.update_variables_args("cfg", args)
    source = graph.create_variable_node(True, 0, 0, "cfg", "dict")
    target = graph.create_variable_node(False, 200, 0, "cfg", "dict")
    wire(source.get_output_by_name("cfg"), target.get_all_parameters()[0])
    assert target.node_manager.graph_passing_args == args
    assert ws.variables.get_variable_by_name("cfg").graph_passing_args == args


def test_variable_fan_out_reaches_get_and_set_nodes_on_every_tab(ws):
    first = ws.add_new_tab()
    second = ws.add_new_tab()
    ws.variables.add_variable(variable_type_factory.create("dict", "single"), "cfg")
    ws.variables.add_variable(variable_type_factory.create("int", "single", 3), "count")
    nodes = [first.create_variable_node(True, 0, 0, "cfg", "dict"),
             second.create_variable_node(False, 0, 0, "cfg", "dict"),
             second.create_variable_node(True, 0, 0, "cfg", "dict")]
    counter = second.create_variable_node(True, 0, 0, "count", "int")
    assert first.variable_nodes["cfg"] == nodes[:1] and second.variable_nodes["cfg"] == nodes[1:]
    args = {"channel": {"topic": 7}}
    cfg = ws.variables.get_variable_by_name("cfg")
    assert cfg.graph_passing_args is None
    ws.update_variables_args("cfg", args)
    assert all(n.node_manager.graph_passing_args is args for n in nodes)
    # The arguments are kept beside the value, never in its place.
    assert cfg.graph_passing_args is args and cfg.var_type.get_value() == {}
    ws.update_variables_args("count", args)
    assert ws.variables.get_variable_by_name("count").var_type.get_value() == 3
    assert counter.node_manager.graph_passing_args is args
    # A node placed later starts from what the variable was handed.
    late = first.create_variable_node(True, 0, 0, "cfg", "dict")
    assert late.node_manager.graph_passing_args is args
    # A type change re-types the variable's port on every tab.
    ws.variables.get_variable_by_name("count").set_type("float")
    assert counter.get_output_by_name("count").var_type.get_type_str() == "float"
    ws.on_variable_structure_changed("cfg", "array")
    assert not ws.is_compiled()


@pytest.mark.parametrize("type_str, value", [("dict", {"user": 1}), ("int", 3), ("string", "hello")])
def test_handed_arguments_never_replace_the_users_value(ws, type_str, value):
    graph = ws.add_new_tab()
    ws.variables.add_variable(variable_type_factory.create(type_str, "single", value), "v")
    set_node = graph.create_variable_node(False, 0, 0, "v", type_str)
    get_node = graph.create_variable_node(True, 0, 0, "v", type_str)
    assert get_node.node_manager.graph_passing_args == value  # nothing handed yet: the value
    offer = {"channel": 1}
    ws.update_variables_args("v", offer)  # a wired SET
    ws.update_variables_args("v", {})  # and its wire taken off again
    variable = ws.variables.get_variable_by_name("v")
    assert variable.var_type.get_value() == value and variable.get_variable_json()["value"] == value
    assert set_node.node_manager.graph_passing_args == {} and get_node.node_manager.graph_passing_args == {}
    assert graph.create_variable_node(True, 0, 0, "v", type_str).node_manager.graph_passing_args == {}


def test_variable_node_ports_carry_the_variable(ws):
    graph = ws.add_new_tab()
    get_node = graph.create_variable_node(True, 0, 0, "speed", "float")
    set_node = graph.create_variable_node(False, 0, 0, "speed", "float", default_value=2.5)
    assert [p.name for p in get_node.get_all_outputs()] == ["speed"]
    assert get_node.node_definition["outputs"][0]["authorized_types"] == ["float"]
    assert [p.name for p in set_node.get_all_parameters()] == ["speed"]
    assert set_node.node_definition["parameters"][0]["default"] == 2.5
    assert [p.name for p in set_node.get_all_outputs()] == [""]
    plain = graph.create_variable_node(True, 0, 0, None, None, forced_id_in_grid=0)
    assert plain.id_in_grid == 0 and "" not in graph.variable_nodes
    with pytest.raises(ValueError):
        graph.create_variable_node(True, 0, 0, None, "float")
    graph.update_variable_names("speed", "pace")
    assert "speed" not in graph.variable_nodes and len(graph.variable_nodes["pace"]) == 2
    assert get_node.get_output_by_name("pace") is not None and set_node.get_output_by_name("") is not None


def test_project_data_in_and_out_keeps_other_members(ws):
    ws.add_new_tab("Main")
    ws.add_new_tab("Group 2")
    ws.tab(1).set_view_state(10.0, 20.0, 1.5)
    data = ws.get_project_data({"project_info": {"name": "x"}, "extra": [1]})
    assert data["extra"] == [1] and data["grids"]["last_grid_id"] == 1
    assert data["grids"]["view_state"] == {"center_x": 10.0, "center_y": 20.0, "zoom_level": 1.5}
    fresh = Workspace()
    fresh.load_project_data(data)
    assert [g.name for g in fresh.get_all_grids()] == ["Main", "Group 2"]
    assert fresh.get_current_tab_index() == 1 and fresh.current_grid_view.get_view_state() == (10.0, 20.0, 1.5)
    with pytest.raises(ValueError):
        fresh.load_project_data([1, 2])
    assert [g.name for g in fresh.get_all_grids()] == ["Main", "Group 2"]
    with pytest.raises(RuntimeError, match="Project file not found: /nowhere.qvl"):
        read_project_file("/nowhere.qvl")
    fresh.close_all_tabs()


def test_clear_restarts_ids_at_begin(ws):
    ws.add_new_tab()
    ws.tab(0).create_node(definition("default.math.addition"))
    ws.clear_workspace()
    assert [g.name for g in ws.get_all_grids()] == ["Group 1"]
    assert ws.tab(0).get_all_nodes()[0].id_in_grid == 0 and ws.get_next_node_id() == 1
    assert ws.stack.count() == 0
