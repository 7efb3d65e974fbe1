"""Project files the editor opens and saves again unchanged: each row is a
file of a kind that once lost or moved what it held. Through the running
editor's test routes, each is loaded, saved, loaded again and saved again:
the two saves are the same bytes, the load's report names what it kept or
changed, the saved file holds what was kept as the file had it, and the
program compiled from it runs as the file's own would."""
import copy
import json
from dataclasses import dataclass, field
from typing import Callable, Optional

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.variable_types import variable_type_factory
from Quorvel.core.workspace import Workspace
from Quorvel.managers.data_manager import DataManager

PRINT = "default.debug.print"
FOR_LOOP = "default.flow_control.dravonesk"
ADD = "default.math.addition"
TIMER = "default.timing.quellin"
GET = "default.mandatory.get"


def definition(node_type):
    for entry in DataManager.get_data("nodes")["nodes"]:
        if entry["type"] == node_type:
            return copy.deepcopy(entry)
    raise LookupError(node_type)


def printer(graph, x, y, text):
    node = graph.create_node(definition(PRINT), x, y)
    node.get_parameter_by_name("ToPrint").set_value(text)
    node.update_json()
    return node


def wire(start, end):
    start.set_connection(new_connection=True).connect_ports(end)


def printing_project():
    """Begin -> Print "first value"; an int variable count (42) and an
    Addition no wire reaches, as the workspace writes them."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    first = printer(graph, 300, 0, "first value")
    graph.create_node(definition(ADD), 300, 300)
    wire(begin.get_main_exit_port(), first.get_main_entry_port())
    first.get_main_exit_port()
    ws.variables.add_variable(variable_type_factory.create("int", "single", 42), "count")
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


def counting_project():
    """Begin -> Print(GET count): prints the variable count (int 42)."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    ws.variables.add_variable(variable_type_factory.create("int", "single", 42), "count")
    shown = graph.create_node(definition(PRINT), 400, 0)
    get = graph.create_variable_node(True, 200, 200, "count", "int", "single")
    wire(begin.get_main_exit_port(), shown.get_main_entry_port())
    wire(get.get_all_outputs()[0], shown.get_parameter_by_name("ToPrint"))
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


def looping_project():
    """Begin -> For Loop 0..2, its Loop Body -> Print "body", its Completed
    -> Print "done"."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    loop = graph.create_node(definition(FOR_LOOP), 250, 0)
    loop.get_parameter_by_name("Last Index").set_value(2)
    loop.update_json()
    body = printer(graph, 550, 0, "body")
    done = printer(graph, 550, 250, "done")
    wire(begin.get_main_exit_port(), loop.get_main_entry_port())
    wire(loop.get_output_by_name("Loop Body"), body.get_main_entry_port())
    wire(loop.get_output_by_name("Completed"), done.get_main_entry_port())
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


def two_prints_project():
    """Begin -> Print "first" -> Print "second"."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    first = printer(graph, 300, 0, "first")
    second = printer(graph, 600, 0, "second")
    wire(begin.get_main_exit_port(), first.get_main_entry_port())
    wire(first.get_main_exit_port(), second.get_main_entry_port())
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


BASES = {"printing": printing_project, "counting": counting_project, "looping": looping_project,
         "two prints": two_prints_project}


def nodes_of(data, tab="Main"):
    return data["grids"]["grid_tabs"][tab]["nodes"]


def node_of_type(data, node_type, tab="Main"):
    return [n for n in nodes_of(data, tab) if n["type"] == node_type][0]


def wires_of(data, tab="Main"):
    return data["grids"]["grid_tabs"][tab]["connections"]


def variables_of(data):
    return data["sidebar"]["variables"]


RAW = "__RAW__"


@dataclass
class Row:
    name: str
    base: str
    # Changes the base project (a dict) into the file.
    change: Callable[[dict], None]
    # What the load's report says (each text in some line), on both loads.
    said: tuple = ()
    # Whether the second load says it too: false where the first save writes
    # what the editor made of it (its tab, its view), which loads clean.
    said_again: bool = True
    # The text the run prints, in order (each a whole line of its own).
    prints: tuple = ("first value",)
    # Checks of the first save (a dict), the file's dict beside it.
    check: Optional[Callable[[dict, dict], None]] = None
    # Numbers json.dumps cannot write as the file has them: put where the
    # change put RAW, and found in both saves as they were written ...
    raw: str = ""
    # ... or as this text, where the writer spells the same number otherwise
    # (None: the save writes the editor's own value there, by design).
    written: Optional[str] = ""


def project_bytes(row):
    data = BASES[row.base]()
    row.change(data)
    text = json.dumps(data, indent=4, ensure_ascii=False)
    if row.raw:
        text = text.replace('"%s"' % RAW, row.raw)
    return text.encode("utf-8")


# ---- the rows ---------------------------------------------------------------------------


def tab_record(value):
    def change(data):
        data["grids"]["grid_tabs"]["Kept"] = value
    return change


def kept_tab(value):
    def check(saved, _):
        assert list(saved["grids"]["grid_tabs"]) == ["Main", "Kept"]
        assert saved["grids"]["grid_tabs"]["Kept"] == value
    return check


def loop_input(name_of_break):
    """The For Loop's Break record named otherwise (as another version of its
    package, or a damaged file, has it)."""
    def change(data):
        record = node_of_type(data, FOR_LOOP)
        [entry] = [p for p in record["parameters"] if p["name"] == "Break"]
        entry["name"] = name_of_break
    return change


def loop_wires_kept_their_ports(saved, file):
    # The wires end where the file's did: Loop Body at Print "body", Completed
    # at Print "done", by the places of the ports in the loop's record.
    loop = node_of_type(saved, FOR_LOOP)
    places = ["entry"] + [p["name"] for p in loop["parameters"]] + [o["name"] for o in loop["outputs"]]
    prints = {n["id_in_grid"]: n["parameters"][0]["default"] for n in nodes_of(saved) if n["type"] == PRINT}
    ends = {places[w["start_port"]["port_id"] - 1]: prints[w["end_port"]["node_id"]]
            for w in wires_of(saved) if w["start_port"]["node_id"] == loop["id_in_grid"]}
    assert ends == {"Loop Body": "body", "Completed": "done"}, (ends, wires_of(saved))


def print_input_twice(damaged_first):
    def change(data):
        entries = node_of_type(data, PRINT)["parameters"]
        damaged = dict(copy.deepcopy(entries[0]), default="damaged copy", editable_default="damaged copy")
        entries.insert(0 if damaged_first else 1, damaged)
    return change


def both_inputs_kept(saved, file):
    assert node_of_type(saved, PRINT)["parameters"] == node_of_type(file, PRINT)["parameters"]


def second_count(first_is_text):
    def change(data):
        text = {"var_name": "count", "var_type_str": "string", "data_structure": "single", "value": "dup"}
        records = variables_of(data)
        records.insert(0 if first_is_text else 1, text)
    return change


def both_variables_kept(saved, file):
    assert [(v["var_name"], v["value"]) for v in variables_of(saved)] == [
        (v["var_name"], v["value"]) for v in variables_of(file)]


def count_holds(raw):
    def change(data):
        variables_of(data)[0]["value"] = RAW
    return change


def holds_as_written(text):
    def check(saved_text):
        assert text in saved_text
    return check


def extra(data, record):
    variables_of(data).append(record)


def unknown_members(data):
    node = node_of_type(data, PRINT)
    node["written_by"] = {"version": 99}
    node["position"]["layer"] = 2
    node["parameters"][0]["hint"] = "shown"
    [wire_record] = [w for w in wires_of(data) if w["end_port"]["node_id"] == node["id_in_grid"]]
    wire_record["colour"] = "red"
    wire_record["start_port"]["side"] = "right"
    wire_record["intermediate_points"] = [{"x": 120.0, "y": 40.0, "sharp": True}, {"x": RAW, "y": 0.0}]


def unknown_members_kept(saved, _):
    node = node_of_type(saved, PRINT)
    assert node["written_by"] == {"version": 99} and node["position"]["layer"] == 2
    assert node["parameters"][0]["hint"] == "shown"
    [wire_record] = [w for w in wires_of(saved) if w["end_port"]["node_id"] == node["id_in_grid"]]
    assert wire_record["colour"] == "red" and wire_record["start_port"]["side"] == "right"
    assert wire_record["intermediate_points"][0] == {"x": 120.0, "y": 40.0, "sharp": True}
    assert wire_record["intermediate_points"][1]["x"] == float("-inf")


def grids_renamed(data):
    data["gridz"] = data.pop("grids")


def thousand_empty_tabs(data):
    for i in range(1000):
        data["grids"]["grid_tabs"]["Tab %d" % i] = {"nodes": [], "connections": [], "comments": []}


ROWS = [
    # A tab record that is not an object is kept, its tab empty.
    *[Row("a tab record that is " + kind, "printing", tab_record(value),
          said=("The record of tab 'Kept' is " + shown,), check=kept_tab(value))
      for kind, value, shown in (("a list", [1, {"nodes": []}], "a list"), ("null", None, "null"),
                                 ("a text", "nodes", "a text"), ("a number", 7, "an integer"),
                                 ("an empty list", [], "a list"))],
    # A kept input record keeps its place in the numbering the wires use.
    Row("an input record without a name of text", "looping", loop_input(True),
        said=("its input record 3 is not one its node type has",), prints=("body", "body", "body", "done"),
        check=loop_wires_kept_their_ports),
    Row("an input record another version named", "looping", loop_input("Stop"),
        said=("its input 'Stop' is not one its node type has",), prints=("body", "body", "body", "done"),
        check=loop_wires_kept_their_ports),
    # Of two records of one input the first is loaded.
    Row("an input recorded twice, the damaged copy last", "printing", print_input_twice(False),
        said=("its input 'ToPrint' is a second record of that name",), prints=("first value",),
        check=both_inputs_kept),
    Row("an input recorded twice, the damaged copy first", "printing", print_input_twice(True),
        said=("its input 'ToPrint' is a second record of that name",), prints=("damaged copy",),
        check=both_inputs_kept),
    # Of two variables of one name the first is loaded.
    Row("a second variable of a name, last", "counting", second_count(False),
        said=("Variable record 2 (count) could not be loaded (its name is that of variable record 1",),
        prints=("42",), check=both_variables_kept),
    Row("a second variable of a name, first", "counting", second_count(True),
        said=("Variable record 2 (count) could not be loaded (its name is that of variable record 1",),
        prints=("dup",), check=both_variables_kept),
    # A value of another kind than its variable's type is kept, not compiled.
    *[Row("an int variable holding " + raw, "counting", count_holds(raw), raw=raw,
          said=("its value %s is not of its type 'int'; it shows 0" % shown,), prints=("0",),
          written=shown if shown != raw else "")
      for raw, shown in (("2.5", "2.5"), ("1e22", "1e+22"), ("5e-324", "5e-324"), ("-0.0", "-0.0"))],
    # A number no double holds is kept as written.
    Row("a variable holding 1e-400", "printing", count_holds("1e-400"), raw="1e-400",
        said=("Variable record 1 (count) could not be loaded (it holds the number 1e-400",)),
    Row("a dictionary member of 1e-400", "printing",
        lambda d: extra(d, {"var_name": "table", "var_type_str": "dict", "data_structure": "single",
                            "value": {"tiny": RAW}}), raw="1e-400",
        said=("Variable record 2 (table) could not be loaded (it holds the number 1e-400",)),
    Row("an input of 1e-400", "printing",
        lambda d: node_of_type(d, ADD)["parameters"][0].update(default=RAW, editable_default=RAW), raw="1e-400",
        said=("could not be loaded (it holds the number 1e-400",)),
    Row("a position of 1e-400", "printing", lambda d: node_of_type(d, ADD)["position"].update(x=RAW),
        raw="1e-400", said=("could not be loaded (it holds the number 1e-400",)),
    Row("an input of a timer given a decimal", "printing",
        lambda d: nodes_of(d).append(dict(definition(TIMER), position={"x": 0.0, "y": 600.0}, id_in_grid=40,
                                          parameters=[dict(p, default=2.5, editable_default=2.5)
                                                      if p["name"] == "Count" else p
                                                      for p in definition(TIMER)["parameters"]])),
        said=("input 'Count': its 'default' is a decimal number, not an int",)),
    # Members this version does not know go back where they stood.
    Row("members this version does not know", "printing", unknown_members, raw="-Infinity",
        check=unknown_members_kept),
    # A file whose tabs stand under another name is not an empty project.
    Row("a renamed grids", "printing", grids_renamed, said=("The project has no 'grids', so it holds no tabs",),
        said_again=False,
        prints=(), check=lambda saved, _: saved["gridz"]["grid_tabs"]["Main"] or pytest.fail("lost")),
    Row("a tab index of 10^30", "printing", lambda d: d["grids"].update(last_grid_id=RAW),
        raw="1" + "0" * 30, written=None, said_again=False, said=("grids.last_grid_id is the integer 1" + "0" * 30 + ", which is out of range",)),
    Row("a view centre below -2^63", "printing", lambda d: d["grids"]["view_state"].update(center_x=RAW),
        raw=str(-2 ** 63 - 1), written=None, said_again=False,
        said=("grids.view_state.center_x is the integer %d, which no decimal number holds exactly" % (-2 ** 63 - 1),)),
    # A stored zoom is one the canvas can show: bounded to its range, or its
    # default where it is none, and named; the save writes what it shows.
    *[Row("a zoom of " + shown, "printing", lambda d, z=zoom: d["grids"]["view_state"].update(zoom_level=z),
          said=("grids.view_state.zoom_level %s %s" % (shown, said),), said_again=False,
          check=lambda saved, _, z=kept: saved["grids"]["view_state"]["zoom_level"] == z or pytest.fail(
              saved["grids"]["view_state"]))
      for zoom, shown, said, kept in (
          (1e9, "1000000000.0", "lies outside the canvas's range of 0.08 to 4.0; the view zooms 4.0", 4.0),
          (1.7976931348623157e308, "1.7976931348623157e+308",
           "lies outside the canvas's range of 0.08 to 4.0; the view zooms 4.0", 4.0),
          (1e-9, "1e-09", "lies outside the canvas's range of 0.08 to 4.0; the view zooms 0.08", 0.08),
          (0, "0", "is no zoom (a zoom is above 0); the view takes 1.0", 1.0),
          (-3, "-3", "is no zoom (a zoom is above 0); the view takes 1.0", 1.0))],
    # A null where a record is expected is named and takes what the
    # program holds there.
    *[Row("a null " + where, "printing", change, said=(said,), said_again=False, prints=prints)
      for where, change, said, prints in (
          ("view state", lambda d: d["grids"].update(view_state=None), "The project's grids.view_state is null",
           ("first value",)),
          ("sidebar", lambda d: d.update(sidebar=None), "The project's sidebar is null", ("first value",)),
          ("list of variables", lambda d: d["sidebar"].update(variables=None), "The sidebar's 'variables' is null",
           ("first value",)),
          ("project_info", lambda d: d.update(project_info=None), "The project's project_info is null",
           ("first value",)),
          ("selected tab", lambda d: d["grids"].update(last_grid_id=None), "The project's grids.last_grid_id is null",
           ("first value",)))],
    # A member of the template of another kind is kept, and named.
    Row("a canvas that is a list", "printing", lambda d: d.update(canvas=[1]),
        said=("The project's canvas is a list, not an object as a project holds it; it is kept in the file as it was",),
        check=lambda saved, _: saved["canvas"] == [1] or pytest.fail(saved["canvas"])),
    # A wire of an older or hand-made file, without its bend points and its
    # type, is a wire all the same.
    Row("wires without bend points or type", "two prints",
        lambda d: [[w.pop("intermediate_points"), w.pop("type")] for w in wires_of(d)],
        said=("has no 'type' or 'intermediate_points'; it is restored without bend points",), said_again=False,
        prints=("first", "second"),
        check=lambda saved, _: all(w["intermediate_points"] == [] and w["type"] for w in wires_of(saved)) or
        pytest.fail(wires_of(saved))),
    # What a save writes when no tab is selected is no damage.
    Row("no tab selected", "printing", lambda d: d["grids"].update(last_grid_id=-1)),
    # A thousand empty tabs are a project like any other.
    Row("a thousand empty tabs", "printing", thousand_empty_tabs,
        check=lambda saved, _: len(saved["grids"]["grid_tabs"]) == 1001 or pytest.fail("tabs lost")),
]


def run_lines(stdout):
    """What the graph's Print nodes printed, in order."""
    return [line[len("Print node : "):] for line in stdout.splitlines() if line.startswith("Print node : ")]


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_a_file_loads_saves_loads_and_saves_the_same_bytes(row, workspace, tmp_path):
    editor = workspace
    path = tmp_path / "project.qvl"
    path.write_bytes(project_bytes(row))
    file = json.loads(path.read_text(encoding="utf-8"))
    saves = []
    for turn in ("first", "second"):
        status, answer = editor.post("/api/workspace/load", {"path": str(path)})
        problems = answer.get("problems", [])
        if not row.said or (turn == "second" and not row.said_again):
            assert status == 200, (turn, answer)
        else:
            assert status == 400 and answer["error"].startswith("Project partly loaded:"), answer
            for text in row.said:
                assert any(text in line for line in problems), (turn, text, problems)
        # The file is never written by its load.
        target = tmp_path / turn / "project.qvl"
        target.parent.mkdir()
        editor.ok("POST", "/api/workspace/save", {"path": str(target)})
        saves.append(target.read_bytes())
        path = target
    assert saves[1] == saves[0], "the second save differs from the first"
    saved = json.loads(saves[0].decode("utf-8"))
    if row.raw and row.written is not None:
        assert (row.written or row.raw).encode() in saves[0], row.raw
    if row.check:
        row.check(saved, file)
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    status, run = editor.post("/api/execution/run", {})
    assert status == 200 and run["success"], run
    assert run_lines(run["stdout"]) == list(row.prints), run["stdout"]
