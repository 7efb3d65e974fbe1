"""Damaged and hostile project files, each loaded twice: into a headless
workspace and into the running editor through the test route. Every case
must survive; a file that cannot be a project is refused with a clear error
before anything changes (the open project stays whole); a file that can be
read loads, and what it holds that cannot be loaded is listed and written
back unchanged on the next save. Loading never writes the file or its
folder."""
import copy
import dataclasses
import json
import math
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.variable_types import variable_type_factory
from Quorvel.core.workspace import Workspace
from Quorvel.managers.data_manager import DataManager

PRINT = "default.debug.print"
ADD = "default.math.addition"
MAX_NODE_ID = 2 ** 53 - 1


def definition(node_type):
    for entry in DataManager.get_data("nodes")["nodes"]:
        if entry["type"] == node_type:
            return copy.deepcopy(entry)
    raise LookupError(node_type)


def sound_project():
    """Begin -> Print, an addition, a comment box and a variable, as the
    workspace writes them."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    printer = graph.create_node(definition(PRINT), 250, 0)
    graph.create_node(definition(ADD), 250, 200)
    begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(printer.get_main_entry_port())
    graph.create_comment_box("Notes", "#112233", {"x": 0, "y": -100, "width": 300, "height": 80})
    ws.variables.add_variable(variable_type_factory.create("float", "single", 1.5), "speed")
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


def nodes_of(data, tab="Main"):
    return data["grids"]["grid_tabs"][tab]["nodes"]


def node_of_type(data, node_type, tab="Main"):
    return [n for n in nodes_of(data, tab) if n["type"] == node_type][0]


def dump(data):
    return json.dumps(data, indent=4, ensure_ascii=False, allow_nan=True).encode("utf-8")


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


def deep_text(data, where, depth=100000):
    """The project with a value nested `depth` levels deep put at `where`
    (a JSON pointer-like list), written by hand: json.dumps would recurse."""
    marker = "__DEEP__"
    target = data
    for key in where[:-1]:
        target = target[key]
    target[where[-1]] = marker
    return dump(data).replace(b'"%s"' % marker.encode(), b"[" * depth + b"1" + b"]" * depth)


# ---- the cases -------------------------------------------------------------------


@dataclass
class Case:
    name: str
    # The file's bytes, from a sound project (a dict to change and dump).
    make: Callable[[dict], bytes]
    # "loads" (all of it), "partly" (what cannot load is listed and kept)
    # or "refused" (nothing changes).
    outcome: str
    # Words the error text (refused, partly) holds.
    error: str = ""
    # Checks of the saved project after a load (the loaded data as saved).
    check: Optional[Callable[[dict, dict], None]] = None
    # Files to put beside the project (name suffix -> bytes) and whether the
    # load takes them away.
    beside: dict = field(default_factory=dict)
    # What the next load says of the saved file: "same" (what could not be
    # loaded is kept and named again) or "clean" (the save wrote defaults).
    again: str = "same"
    # Text the saved file must hold as the file had it (numbers beyond a
    # double's range), and whether it lies in the project document itself,
    # which the headless route hands through Python.
    keeps: bytes = b""
    in_document: bool = False
    # The project the case damages: "sound" or "wired" (wired_project).
    base: str = "sound"
    # Where the saved project may hold other than the file (paths of
    # changed_paths); every such change is one the load names.
    changes: frozenset = frozenset()
    # The lists (paths) the damage puts a record into or changes one of:
    # the case runs a second time with each of them in reverse, the damaged
    # record before the intact one.
    lists: tuple = ()


def with_(change, number=None):
    """The project changed by `change`; with `number`, that text (a number
    json.dumps cannot write) put where `change` put the marker BIG."""
    def make(data):
        change(data)
        data.pop("__ports__", None)
        text = dump(data)
        return text if number is None else text.replace(b'"%s"' % BIG.encode(), number)
    make.change, make.number = change, number
    return make


def set_ids(*pairs):
    """Node ids by type: (type, id) pairs; the wires follow."""
    def change(data):
        renamed = {}
        for node_type, node_id in pairs:
            node = node_of_type(data, node_type)
            renamed[node["id_in_grid"]] = node_id
            node["id_in_grid"] = node_id
        for wire in data["grids"]["grid_tabs"]["Main"]["connections"]:
            for end in ("start_port", "end_port"):
                wire[end]["node_id"] = renamed.get(wire[end]["node_id"], wire[end]["node_id"])
    return change


def ids_unique(saved, _):
    ids = [n["id_in_grid"] for t in saved["grids"]["grid_tabs"].values() for n in t["nodes"]]
    assert len(ids) == len(set(ids)), ids
    assert all(isinstance(i, int) and 0 <= i <= MAX_NODE_ID for i in ids), ids


def wire_kept(saved, _):
    # Begin -> Print still joined, whatever ids the load gave them.
    [wire] = saved["grids"]["grid_tabs"]["Main"]["connections"]
    ends = {wire["start_port"]["node_id"], wire["end_port"]["node_id"]}
    ids = {n["type"]: n["id_in_grid"] for n in nodes_of(saved)}
    assert ends == {ids["default.mandatory.begin"], ids[PRINT]}


def both(*checks):
    def check(saved, original):
        for one in checks:
            one(saved, original)
    return check


def kept_record(predicate):
    def check(saved, _):
        assert any(predicate(n) for n in nodes_of(saved)), nodes_of(saved)
    return check


def unreadable_wire_and_comment(data):
    tab = data["grids"]["grid_tabs"]["Main"]
    tab["connections"].append({"start_port": {"node_id": 0, "port_id": 0}, "end_port": {"node_id": 1}})
    tab["comments"].append({"id_in_grid": 40, "title": 7})


def wire_and_comment_kept(saved, _):
    tab = saved["grids"]["grid_tabs"]["Main"]
    assert {"start_port": {"node_id": 0, "port_id": 0}, "end_port": {"node_id": 1}} in tab["connections"]
    assert {"id_in_grid": 40, "title": 7} in tab["comments"]


def nan_values(data):
    printer = node_of_type(data, PRINT)
    printer["position"]["x"] = float("nan")
    addition = node_of_type(data, ADD)
    addition["parameters"][0]["default"] = float("inf")
    data["grids"]["view_state"]["zoom_level"] = float("nan")
    data["sidebar"]["variables"][0]["value"] = float("-inf")


def nan_read_back(saved, _):
    # The node stands at the origin; an in-node editor cannot hold an
    # infinity: it starts from the other copy, and the file keeps both.
    assert node_of_type(saved, PRINT)["position"]["x"] == 0.0
    entry = node_of_type(saved, ADD)["parameters"][0]
    assert (entry["default"], entry["editable_default"]) == (math.inf, 0.0), entry
    assert saved["sidebar"]["variables"][0]["value"] == float("-inf")


def variable_type(type_name):
    def change(data):
        if type_name is None:
            del data["sidebar"]["variables"][0]["var_type_str"]
        else:
            data["sidebar"]["variables"][0]["var_type_str"] = type_name
    return change


def no_variables(saved):
    assert saved["sidebar"]["variables"] == [], saved["sidebar"]


def variable_kept(saved, original):
    # The record as the file had it, its value included.
    [record] = saved["sidebar"]["variables"]
    assert record["value"] == 1.5 and record["var_name"] == "speed", record


BIG = "__BIG__"


def with_big(change, number=b"1e999"):
    """The project with the number (beyond a double's range) put where
    `change` puts the marker BIG, written by hand: json.dumps cannot."""
    return with_(change, number)


def main_wires(data):
    return data["grids"]["grid_tabs"]["Main"]["connections"]


def wire_to(node_id=None, port_id=None, point=None):
    """A copy of the Begin -> Print wire whose end names another node or
    port, or whose bend point is `point`."""
    def change(data):
        wire = copy.deepcopy(main_wires(data)[0])
        if node_id is not None:
            wire["end_port"]["node_id"] = node_id
        if port_id is not None:
            wire["end_port"]["port_id"] = port_id
        wire["intermediate_points"] = [{"x": 5.0, "y": 6.0} if point is None else point]
        main_wires(data).append(wire)
    return change


def extra_wire_kept(saved, original):
    # Begin -> Print restored, the other one kept as the file had it.
    wires = saved["grids"]["grid_tabs"]["Main"]["connections"]
    assert len(wires) == 2, wires
    assert main_wires(original)[0]["start_port"] == wires[1]["start_port"]


def editable_default_damaged(data):
    addition = node_of_type(data, ADD)
    addition["parameters"][0]["default"] = 2.5
    addition["parameters"][0]["editable_default"] = "abc"


def intact_default_kept(saved, _):
    # The input holds the intact copy; the other is kept as the file had it.
    entry = node_of_type(saved, ADD)["parameters"][0]
    assert entry["default"] == 2.5 and entry["editable_default"] == "abc", entry


def set_member(*path, value):
    def change(data):
        target = data
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return change


def tabs_loaded(saved, original):
    assert sorted(n["type"] for n in nodes_of(saved)) == sorted(n["type"] for n in nodes_of(original))


def two_tabs_same_ids(data):
    data["grids"]["grid_tabs"]["Second"] = copy.deepcopy(data["grids"]["grid_tabs"]["Main"])


LONG_NAME = "T" * 100000


def long_tab_name(data):
    tabs = data["grids"]["grid_tabs"]
    tabs[LONG_NAME] = tabs.pop("Main")


def long_name_kept(saved, _):
    assert list(saved["grids"]["grid_tabs"]) == [LONG_NAME]


def huge_object(data):
    data["project_info"]["extra"] = {"k%d" % i: i for i in range(200000)}


def huge_object_kept(saved, _):
    assert len(saved["project_info"]["extra"]) == 200000


# ---- records that cannot be made, and values of the wrong kind ----------------------


def next_id(data):
    return max(n["id_in_grid"] for n in nodes_of(data)) + 1


def second_print(data):
    """A second Print node (a copy of the first, further right); its id."""
    copy_of = copy.deepcopy(node_of_type(data, PRINT))
    copy_of["id_in_grid"] = next_id(data)
    copy_of["position"] = {"x": 600.0, "y": 0.0}
    nodes_of(data).append(copy_of)
    return copy_of["id_in_grid"]


def print_chain(data):
    """Begin -> Print -> Print 2, the first wire with a bend point."""
    first = node_of_type(data, PRINT)["id_in_grid"]
    second = second_print(data)
    wire = main_wires(data)[0]
    wire["intermediate_points"] = [{"x": 120.0, "y": 40.0}]
    chained = copy.deepcopy(wire)
    chained["start_port"]["node_id"] = first
    chained["end_port"]["node_id"] = second
    chained["intermediate_points"] = []
    main_wires(data).append(chained)
    return chained


def wire_start_taken(data):
    # The second wire's start moved onto Begin's exit, which the first uses.
    chained = print_chain(data)
    chained["start_port"] = copy.deepcopy(main_wires(data)[0]["start_port"])


def wire_end_taken(data):
    # Two wires into the same input: the second one's end is taken.
    first = node_of_type(data, ADD)
    copies = []
    for y in (400.0, 800.0):
        other = copy.deepcopy(first)
        other["id_in_grid"] = next_id(data)
        other["position"] = {"x": 300.0, "y": y}
        nodes_of(data).append(other)
        copies.append(other)
    for source, bend in ((first, 10.0), (copies[0], 20.0)):
        main_wires(data).append({"type": "float",
                                 "start_port": {"node_id": source["id_in_grid"], "port_id": 3},
                                 "end_port": {"node_id": copies[1]["id_in_grid"], "port_id": 1},
                                 "intermediate_points": [{"x": bend, "y": bend}]})


def wires_as_file(data):
    return [json.dumps(w, sort_keys=True) for w in main_wires(data)]


def every_wire_kept(change):
    def check(saved, sound):
        # Each wire record of the file is in the save, as it was or restored.
        damaged = copy.deepcopy(sound)
        change(damaged)
        assert sorted(wires_as_file(saved)) == sorted(wires_as_file(damaged)), main_wires(saved)
    return check


def intact_wire_kept_with_its_bend(saved, _):
    wire = main_wires(saved)[0]
    assert wire["intermediate_points"] == [{"x": 120.0, "y": 40.0}], main_wires(saved)


def wire_end(end, value):
    def change(data):
        wire = copy.deepcopy(main_wires(data)[0])
        wire[end] = value
        main_wires(data).append(wire)
    return change


def wire_with_end_kept(end, value):
    def check(saved, _):
        assert len(main_wires(saved)) == 2, main_wires(saved)
        assert main_wires(saved)[1][end] == value, main_wires(saved)
    return check


def variable_member(member, value):
    return set_member("sidebar", "variables", 0, member, value=value)


def one_variable(saved, _):
    assert [v["var_name"] for v in saved["sidebar"]["variables"]] == ["speed"], saved["sidebar"]


def variable_as(var_type, value, structure="single"):
    def change(data):
        record = data["sidebar"]["variables"][0]
        record.update(var_type_str=var_type, data_structure=structure, value=value)
    return change


def variable_value_is(value):
    def check(saved, _):
        [record] = saved["sidebar"]["variables"]
        assert record["value"] == value and type(record["value"]) is type(value), record
    return check


def print_input(**members):
    """Print's input given these members (None: the member removed)."""
    def change(data):
        entry = node_of_type(data, PRINT)["parameters"][0]
        for key, value in members.items():
            if value is None:
                entry.pop(key, None)
            else:
                entry[key] = value
    return change


def print_input_entry(data):
    return node_of_type(data, PRINT)["parameters"][0]


def print_input_is(**members):
    def check(saved, _):
        entry = node_of_type(saved, PRINT)["parameters"][0]
        for key, value in members.items():
            assert entry.get(key, "(absent)") == value, entry
    return check


def extra_print_input(data):
    node_of_type(data, PRINT)["parameters"].insert(0, {"name": "Old input", "type": "string",
                                                       "data_structure": "single", "default": "kept",
                                                       "editable_default": "kept"})


def extra_input_kept(saved, _):
    entries = node_of_type(saved, PRINT)["parameters"]
    assert entries[0] == {"name": "Old input", "type": "string", "data_structure": "single", "default": "kept",
                          "editable_default": "kept"}, entries
    assert [e["name"] for e in entries] == ["Old input", "ToPrint"], entries


UNKNOWN = "default.nowhere.gadget"


def unknown_node(data):
    # A node of a package this installation lacks (another version's Print).
    record = copy.deepcopy(node_of_type(data, PRINT))
    record.update(type=UNKNOWN, name="Gadget", id_in_grid=next_id(data), position={"x": 900.0, "y": 0.0})
    record["parameters"][0]["default"] = record["parameters"][0]["editable_default"] = "kept"
    nodes_of(data).append(record)


def unknown_node_kept(saved, sound):
    damaged = copy.deepcopy(sound)
    unknown_node(damaged)
    [record] = [n for n in nodes_of(saved) if n["type"] == UNKNOWN]
    # As the file had it: the node's mark is the program's, not the file's.
    assert record == node_of_type(damaged, UNKNOWN), record


# ---- a project with more to damage: wires into data inputs, variable nodes --------

CALL = "default.process.burnesval"
TIMER = "default.timing.quellin"
REPLACE = "default.text.replace"
LENGTH = "default.containers.length"
SET = "default.mandatory.set"
TEXT_VALUE = "value 22/Text é☃"


def port_ids(node):
    """A live node's port and field ids by name."""
    return {port.name: port_id for port_id, port in node.port_id_registry.items()}


def wired_project():
    """Begin -> Print ("first value"); Call Program's Output -> Replace's
    Text (which holds TEXT_VALUE); an Addition, a Precision Timer and an
    array Length; a string variable and a string-array variable with its SET
    node; two comment boxes. The port ids of each node, by type, go with
    it under "__ports__" (taken out before a case writes the file)."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    printer = graph.create_node(definition(PRINT), 250, 0)
    printer.get_parameter_by_name("ToPrint").set_value("first value")
    printer.update_json()
    call = graph.create_node(definition(CALL), 0, 300)
    replace = graph.create_node(definition(REPLACE), 400, 300)
    text = replace.get_parameter_by_name("Text")
    text.set_value(TEXT_VALUE)
    replace.update_json()
    addition = graph.create_node(definition(ADD), 0, 600)
    timer = graph.create_node(definition(TIMER), 400, 600)
    length = graph.create_node(definition(LENGTH), 800, 600)
    length.get_parameter_by_name("Array").set_value([4, 5])
    length.update_json()
    begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(printer.get_main_entry_port())
    call.get_output_by_name("Output").set_connection(new_connection=True).connect_ports(text)
    ws.variables.add_variable(variable_type_factory.create("string", "single", "hello"), "label")
    ws.variables.add_variable(variable_type_factory.create("string", "array", ["a", "b"]), "names")
    graph.create_variable_node(False, 800, 0, "names", "string", "array", default_value=["a", "b"])
    graph.create_comment_box("Notes", "#112233", {"x": 0, "y": -100, "width": 300, "height": 80})
    graph.create_comment_box("More", "#223344", {"x": 400, "y": -100, "width": 300, "height": 80})
    data = ws.get_project_data()
    data["__ports__"] = {node.node_type: [node.id_in_grid, port_ids(node)] for node in graph.get_all_nodes()}
    ws.close_all_tabs()
    return data


def end(data, node_type, port):
    """{node_id, port_id} of a port of the wired project's node of that type."""
    node_id, ports = data["__ports__"][node_type]
    return {"node_id": node_id, "port_id": ports[port]}


def add_wire(start, end_, wire_type):
    """A wire record from start (type, port) to end (type, port)."""
    def change(data):
        main_wires(data).append({"type": wire_type, "start_port": end(data, *start), "end_port": end(data, *end_),
                                 "intermediate_points": []})
    return change


def wire_between(data, wired, start, end_):
    wanted = (end(wired, *start), end(wired, *end_))
    return [w for w in main_wires(data) if (w["start_port"], w["end_port"]) == wanted]


def wires_of_port(data, wired, node_type, port):
    at = end(wired, node_type, port)
    return [w for w in main_wires(data) if at in (w["start_port"], w["end_port"])]


def node_record_of(data, node_type):
    return node_of_type(data, node_type)


def input_entry(data, node_type, name):
    return [p for p in node_of_type(data, node_type)["parameters"] if p["name"] == name][0]


def a_wire_whose_types_do_not_fit(data):
    # Call Program's Exit Code (an integer) into the timer's Break (a truth
    # value): the timer's Count would take an integer.
    add_wire((CALL, "Exit Code"), (TIMER, "Break"), "int")(data)


def mismatch_kept_where_it_was(saved, wired):
    assert wires_of_port(saved, wired, TIMER, "Count") == [], main_wires(saved)
    [kept] = wire_between(saved, wired, (CALL, "Exit Code"), (TIMER, "Break"))
    assert kept["type"] == "int"


def a_damaged_wire_into_a_taken_input(data):
    # Addition's result (a decimal) into Replace's Text, which the intact
    # wire from Call Program's Output (a text) fills.
    add_wire((ADD, "result"), (REPLACE, "Text"), "float")(data)


def the_intact_wire_keeps_its_input(saved, wired):
    assert len(wire_between(saved, wired, (CALL, "Output"), (REPLACE, "Text"))) == 1, main_wires(saved)
    assert len(wire_between(saved, wired, (ADD, "result"), (REPLACE, "Text"))) == 1, main_wires(saved)
    text = input_entry(saved, REPLACE, "Text")
    assert (text["type"], text["default"], text["editable_default"]) == ("string", TEXT_VALUE, TEXT_VALUE), text


def a_wire_that_retypes_a_free_input(data):
    # Addition's result (a decimal) into Replace's New, a text no other
    # wire claims: the wire is made and the input's new type named.
    add_wire((ADD, "result"), (REPLACE, "New"), "float")(data)


def the_free_input_takes_the_wire(saved, wired):
    assert len(wire_between(saved, wired, (ADD, "result"), (REPLACE, "New"))) == 1, main_wires(saved)
    assert len(wire_between(saved, wired, (CALL, "Output"), (REPLACE, "Text"))) == 1, main_wires(saved)
    assert input_entry(saved, REPLACE, "New")["type"] == "float", input_entry(saved, REPLACE, "New")


def replace_of_an_older_version(data):
    """Replace as a version without its Old input wrote it, its Result
    (one id lower then) wired to Print's ToPrint."""
    node_id, ports = data["__ports__"][REPLACE]
    assert ports["Text"] < ports["Old"] < ports["New"] < ports["Result"]
    record = node_of_type(data, REPLACE)
    record["parameters"] = [p for p in record["parameters"] if p["name"] != "Old"]
    main_wires(data).append({"type": "string", "start_port": {"node_id": node_id, "port_id": ports["Result"] - 1},
                             "end_port": end(data, PRINT, "ToPrint"), "intermediate_points": []})


def the_wire_follows_its_port_by_name(saved, wired):
    [wire] = [w for w in main_wires(saved) if w["end_port"] == end(wired, PRINT, "ToPrint")]
    assert wire["start_port"] == end(wired, REPLACE, "Result"), wire
    assert [p["name"] for p in node_of_type(saved, REPLACE)["parameters"]] == ["Text", "New", "Old"]


def a_second_print_of_the_same_id(data):
    other = copy.deepcopy(node_of_type(data, PRINT))
    other["position"] = {"x": 600.0, "y": 0.0}
    for key in ("default", "editable_default"):
        other["parameters"][0][key] = "second value"
    nodes_of(data).append(other)


def the_first_print_of_the_id_keeps_its_wire(saved, wired):
    # The first record of the id is loaded and keeps the wire; the second is
    # kept as the file had it.
    print_id = end(wired, PRINT, "ToPrint")["node_id"]
    prints = [n for n in nodes_of(saved) if n["type"] == PRINT]
    assert [p["id_in_grid"] for p in prints] == [print_id, print_id], prints
    assert sorted(p["parameters"][0]["default"] for p in prints) == ["first value", "second value"], prints
    [wire] = [w for w in main_wires(saved) if w["end_port"]["node_id"] == print_id]
    assert wire == main_wires(wired)[0], wire


def a_second_print_of_an_id_out_of_range(data):
    set_ids((PRINT, -5))(data)
    a_second_print_of_the_same_id(data)


def the_print_first_in_the_file_keeps_the_wire(saved, wired):
    # An id out of range names no node: each record gets a new one, and the
    # wires stay with the first; the save loads as it was loaded.
    prints = [n for n in nodes_of(saved) if n["type"] == PRINT]
    ids = [p["id_in_grid"] for p in prints]
    assert len(set(ids)) == 2 and all(0 <= i <= MAX_NODE_ID for i in ids), prints
    assert sorted(p["parameters"][0]["default"] for p in prints) == ["first value", "second value"], prints
    wired_print = end(wired, PRINT, "ToPrint")["node_id"]
    [wire] = [w for w in main_wires(wired) if w["end_port"]["node_id"] == wired_print]
    [into] = [w for w in main_wires(saved) if w["end_port"]["node_id"] in ids]
    assert into["end_port"] == dict(wire["end_port"], node_id=ids[0]), into


def set_node_copies(default, editable_default):
    def change(data):
        entry = node_of_type(data, SET)["parameters"][0]
        entry.update(default=default, editable_default=editable_default)
    return change


def set_node_copies_are(default, editable_default):
    def check(saved, _):
        entry = node_of_type(saved, SET)["parameters"][0]
        assert (entry["default"], entry["editable_default"]) == (default, editable_default), entry
    return check


def array_input(**members):
    def change(data):
        input_entry(data, LENGTH, "Array").update(members)
    return change


def array_input_is(**members):
    def check(saved, _):
        entry = input_entry(saved, LENGTH, "Array")
        assert {k: entry[k] for k in members} == members, entry
    return check


def comment(record):
    def change(data):
        data["grids"]["grid_tabs"]["Main"]["comments"].append(record)
    return change


def comments_of(data):
    return data["grids"]["grid_tabs"]["Main"]["comments"]


def comment_kept(record):
    def check(saved, _):
        assert record in comments_of(saved), comments_of(saved)
        # Never made into a box with defaults.
        assert not any(c.get("title") == "Comment" for c in comments_of(saved)), comments_of(saved)
        assert len(comments_of(saved)) == 3, comments_of(saved)
    return check


def variable_of(data, name):
    return [v for v in data["sidebar"]["variables"] if v.get("var_name") == name][0]


def wired_variable(member, value):
    """The 'label' variable's record with the member set (None: taken out)."""
    def change(data):
        record = variable_of(data, "label")
        if value is None:
            record.pop(member)
        else:
            record[member] = value
    return change


def label_kept_as(member, value):
    def check(saved, _):
        [record] = [v for v in saved["sidebar"]["variables"] if v.get("value") == "hello"]
        if value is None:
            assert member not in record, record
        else:
            assert record[member] == value, record
        assert len(saved["sidebar"]["variables"]) == 2, saved["sidebar"]
    return check


def node_lists(value):
    def change(data):
        record = node_of_type(data, ADD)
        if value is None:
            record.pop("parameters")
        else:
            record["parameters"] = value
    return change


def addition_kept_with(value):
    def check(saved, _):
        [record] = [n for n in nodes_of(saved) if n["type"] == ADD]
        assert record.get("parameters", "(absent)") == (value if value is not None else "(absent)"), record
    return check


def members_nobody_reads(data):
    data["written_by"] = {"version": 99}
    data["grids"]["layout_hint"] = 3
    data["sidebar"]["shown_width"] = 240
    data["grids"]["grid_tabs"]["Main"]["pinned"] = True
    variable_of(data, "label")["colour"] = "red"
    comments_of(data)[0]["locked"] = True


def members_kept(saved, _):
    assert saved["written_by"] == {"version": 99} and saved["grids"]["layout_hint"] == 3
    assert saved["sidebar"]["shown_width"] == 240 and saved["grids"]["grid_tabs"]["Main"]["pinned"] is True
    assert variable_of(saved, "label")["colour"] == "red"
    assert [c for c in comments_of(saved) if c["title"] == "Notes"][0]["locked"] is True


TEN_MB_NAME = "N" * (10 * 1024 * 1024)


def ten_mb_tab_name(data):
    tabs = data["grids"]["grid_tabs"]
    tabs[TEN_MB_NAME] = tabs.pop("Main")


MAIN_NODES = ("grids", "grid_tabs", "Main", "nodes")
MAIN_WIRES = ("grids", "grid_tabs", "Main", "connections")
MAIN_COMMENTS = ("grids", "grid_tabs", "Main", "comments")
VARIABLES = ("sidebar", "variables")


BIG_INT = 123456789012345678901234567890


STALE = ".tmp999999999_0"

CASES = [
    Case("sound project", dump, "loads", check=wire_kept),
    Case("empty object", lambda data: b"{}", "partly", "The project has no 'grids', so it holds no tabs",
         again="clean"),
    Case("repeated keys", lambda data: dump(data)[:-1] + b', "grids": ' + json.dumps(data["grids"]).encode() + b"}",
         "loads", check=wire_kept),
    Case("200,000 members in project_info", with_(huge_object), "loads", check=huge_object_kept),
    Case("NaN and infinities written by an older save", with_(nan_values), "partly", "its 'default' is inf, not a finite "
         "number; it holds its 'editable_default' 0.0", check=nan_read_back, changes=frozenset({MAIN_NODES})),
    Case("a variable type in capitals", with_(variable_type("INT")), "partly", "its type 'INT' is not known",
         check=variable_kept),
    Case("a variable type with a blank after it", with_(variable_type("int ")), "partly",
         "its type 'int ' is not known", check=variable_kept),
    Case("an empty variable type", with_(variable_type("")), "partly", "it names no type", check=variable_kept),
    Case("a variable without a type", with_(variable_type(None)), "partly", "it names no type",
         check=variable_kept),
    Case("a wire to a node that does not exist", with_(wire_to(node_id=99)), "partly", "node 99 does not exist",
         check=extra_wire_kept),
    Case("a wire to a port that does not exist", with_(wire_to(port_id=77)), "partly", "has no port 77",
         check=extra_wire_kept),
    Case("project_info of the wrong kind", with_(lambda d: d.update(project_info="x")), "partly",
         "project_info is a text, not an object", check=both(tabs_loaded, wire_kept), again="clean",
         changes=frozenset({("project_info",)})),
    Case("a project name of the wrong kind", with_(set_member("project_info", "name", value=42)), "partly",
         "project_info.name is an integer, not a text", check=tabs_loaded, again="clean"),
    Case("a view state of the wrong kind", with_(set_member("grids", "view_state", value=[0])), "partly",
         "grids.view_state is a list, not an object", check=both(tabs_loaded, wire_kept), again="clean"),
    Case("a zoom of the wrong kind", with_(set_member("grids", "view_state", "zoom_level", value="big")),
         "partly", "grids.view_state.zoom_level is a text", check=tabs_loaded, again="clean"),
    Case("a last tab id of the wrong kind", with_(set_member("grids", "last_grid_id", value="1")), "partly",
         "grids.last_grid_id is a text, not an integer", check=both(tabs_loaded, wire_kept), again="clean"),
    Case("a sidebar of the wrong kind", with_(lambda d: d.update(sidebar=3)), "partly",
         "sidebar is an integer, not an object", check=tabs_loaded, again="clean", changes=frozenset({("sidebar",)})),
    Case("a variable counter of the wrong kind", with_(set_member("sidebar", "var_counter", value="many")),
         "partly", "sidebar.var_counter is a text", check=both(tabs_loaded, variable_kept), again="clean"),
    Case("a parameter value beyond a double's range",
         with_big(set_member("grids", "grid_tabs", "Main", "nodes", 2, "parameters", 0, "default", value=BIG)),
         "partly", "it holds the number 1e999, which is out of range",
         check=kept_record(lambda n: n["type"] == ADD and n["parameters"][0]["default"] == math.inf),
         keeps=b"1e999"),
    Case("a variable value beyond a double's range",
         with_big(set_member("sidebar", "variables", 0, "value", value=BIG), b"-1E+400"), "partly",
         "it holds the number -1E+400", check=tabs_loaded, keeps=b"-1E+400"),
    Case("a bend point beyond a double's range", with_big(wire_to(point={"x": BIG, "y": 0.0})), "partly",
         "it holds the number 1e999", check=extra_wire_kept, keeps=b"1e999"),
    Case("a zoom beyond a double's range", with_big(set_member("grids", "view_state", "zoom_level", value=BIG)),
         "partly", "zoom_level is the number 1e999, which is out of range", check=tabs_loaded, again="clean"),
    Case("a number beyond a double's range where loading does not look",
         with_big(set_member("project_info", "extra", value=[BIG])), "loads", check=wire_kept, keeps=b"[\n            1e999",
         in_document=True),
    Case("an id beyond 32 bits beside id 1", with_(set_ids((PRINT, 4294967297), (ADD, 1))), "loads",
         check=both(ids_unique, wire_kept)),
    Case("ids outside the model's range", with_(set_ids((PRINT, -5), (ADD, 18446744073709551615),
                                                        ("default.mandatory.begin", 2 ** 63 - 1))),
         "partly", "its id -5 is outside 0 to 9007199254740991; it gets a new id, and the wires that name it follow it",
         check=both(ids_unique, wire_kept), again="clean", changes=frozenset({MAIN_NODES, MAIN_WIRES})),
    Case("an id at 2^31 - 1", with_(set_ids((ADD, 2 ** 31 - 1))), "loads", check=ids_unique),
    Case("the last id there is", with_(set_ids((ADD, MAX_NODE_ID))), "loads", check=ids_unique),
    Case("the same ids on two tabs", with_(two_tabs_same_ids), "partly",
         "Node 'Print' (1) of tab 'Second': its id is held by a node of an earlier tab", check=ids_unique,
         again="clean", changes=frozenset({("grids", "grid_tabs", "Second", "nodes"),
                                           ("grids", "grid_tabs", "Second", "connections")})),
    Case("a tab name of 100,000 characters", with_(long_tab_name), "loads", check=long_name_kept),
    Case("a stale temporary file of a killed save", dump, "loads", beside={STALE: b'{"grids": {'}),
    Case("a fractional id", with_(set_ids((ADD, 1.5))), "partly", "'id_in_grid' is not an integer",
         check=kept_record(lambda n: n.get("id_in_grid") == 1.5)),
    Case("a node record without position", with_(lambda d: node_of_type(d, ADD).pop("position")), "partly",
         "'position' is missing", check=kept_record(lambda n: n["type"] == ADD and "position" not in n)),
    Case("unreadable wire and comment records", with_(unreadable_wire_and_comment), "partly",
         "could not be read", check=wire_and_comment_kept),
    # A load starts from an empty workspace: the baseline's variable goes.
    Case("no sidebar", with_(lambda d: d.pop("sidebar")), "loads", check=lambda s, _: no_variables(s)),
    Case("a null sidebar", with_(lambda d: d.update(sidebar=None)), "partly", "The project's sidebar is null",
         check=lambda s, _: no_variables(s), again="clean"),
    Case("an empty sidebar", with_(lambda d: d.update(sidebar={})), "loads", check=lambda s, _: no_variables(s)),
    # A record that cannot be made is kept, and never displaces one that can.
    Case("a wire whose start another wire holds", with_(wire_start_taken), "partly",
         "is taken by another wire", check=both(every_wire_kept(wire_start_taken), intact_wire_kept_with_its_bend)),
    Case("wires whose end another wire holds", with_(wire_end_taken), "partly", "is taken by another wire",
         check=every_wire_kept(wire_end_taken)),
    Case("a wire with a null end", with_(wire_end("end_port", None)), "partly", "'end_port' is null",
         check=wire_with_end_kept("end_port", None)),
    Case("a wire with an empty end", with_(wire_end("end_port", {})), "partly", "'end_port' is empty",
         check=wire_with_end_kept("end_port", {})),
    Case("a wire with a null start", with_(wire_end("start_port", None)), "partly", "'start_port' is null",
         check=wire_with_end_kept("start_port", None)),
    Case("a variable description that is a number", with_(variable_member("description", 5)), "partly",
         "'description' is not a text", check=both(one_variable, lambda s, _: s["sidebar"]["variables"][0]
                                                   ["description"] == 5 or pytest.fail(s["sidebar"]))),
    Case("a variable description that is a list", with_(variable_member("description", [])), "partly",
         "'description' is not a text", check=one_variable),
    Case("a node of an unknown type", with_(unknown_node), "partly", "'%s'" % UNKNOWN, check=unknown_node_kept,
         lists=(MAIN_NODES,)),
    Case("an input the node type lacks", with_(extra_print_input), "partly", "'Old input'",
         check=extra_input_kept),
    # The user's value wins over a damaged copy.
    Case("an input without its default", with_(print_input(default=None, editable_default="first value")),
         "partly", "'default' is missing; it holds its 'editable_default' 'first value'",
         check=print_input_is(default="first value", editable_default="first value"), again="clean",
         changes=frozenset({MAIN_NODES})),
    Case("an input whose default was renamed",
         with_(print_input(default=None, defualt="", editable_default="first value")),
         "partly", "'default' is missing", check=print_input_is(editable_default="first value"), again="clean",
         changes=frozenset({MAIN_NODES})),
    Case("an input whose copies differ", with_(print_input(default="damaged", editable_default="first value")),
         "partly", "its 'default' 'damaged' and 'editable_default' 'first value' differ",
         check=print_input_is(default="damaged", editable_default="first value")),
    Case("an input whose editable_default is null",
         with_(lambda d: print_input_entry(d).update(default="first value", editable_default=None)),
         "partly", "'editable_default' is null; it holds its 'default' 'first value'",
         check=print_input_is(default="first value", editable_default="first value"), again="clean",
         changes=frozenset({MAIN_NODES})),
    Case("an editable_default that differs from an intact default", with_(editable_default_damaged), "partly",
         "'editable_default' is a text, not a float", check=intact_default_kept),
    # A value of the wrong kind is kept, not replaced.
    Case("an input whose copies are both lists", with_(print_input(default=[1, 2], editable_default=[1, 2])),
         "partly", "'default' is a list, not a string", check=print_input_is(default=[1, 2],
                                                                            editable_default=[1, 2])),
    Case("a dict variable holding a decimal", with_(variable_as("dict", 2.5)), "partly",
         "its value 2.5 is not of its type 'dict'; it shows {}", check=variable_value_is(2.5)),
    Case("a dict variable holding a text", with_(variable_as("dict", "12")), "partly",
         "its value '12' is not of its type 'dict'", check=variable_value_is("12")),
    Case("a dict variable holding a list", with_(variable_as("dict", [1, 2])), "partly",
         "its value [1, 2] is not of its type 'dict'", check=variable_value_is([1, 2])),
    Case("a bytes variable holding an object", with_(variable_as("bytes", {"a": 1})), "partly",
         "is not of its type 'bytes'", check=variable_value_is({"a": 1})),
    Case("an int variable holding null", with_(variable_as("int", None)), "partly",
         "its value None is not of its type 'int'; it shows 0", check=variable_value_is(None)),
    # Integers keep every digit.
    Case("an int variable beyond 64 bits", with_(variable_as("int", 18446744073709551615)), "loads",
         check=variable_value_is(18446744073709551615), keeps=b'"value": 18446744073709551615'),
    Case("an integer beyond 64 bits in a dict",
         with_big(variable_as("dict", {"n": BIG, "m": [1, BIG]}), str(BIG_INT).encode()), "loads",
         check=variable_value_is({"n": BIG_INT, "m": [1, BIG_INT]}),
         keeps=b'"n": ' + str(BIG_INT).encode()),
    # ---- the wired project: a damaged record never rewires the program ----
    Case("a wire whose types do not fit", with_(a_wire_whose_types_do_not_fit), "partly",
         "the types of 'Exit Code' and 'Break' do not fit", check=mismatch_kept_where_it_was, base="wired",
         lists=(MAIN_WIRES,)),
    Case("a wire of the wrong type into an input an intact wire fills", with_(a_damaged_wire_into_a_taken_input),
         "partly", "is taken by another wire", check=the_intact_wire_keeps_its_input, base="wired",
         lists=(MAIN_WIRES,)),
    Case("a wire that re-types an input no other wire claims", with_(a_wire_that_retypes_a_free_input), "partly",
         "makes the input 'New' of node 'Replace' (3) a single float where the file has a single string",
         check=the_free_input_takes_the_wire, base="wired", again="clean",
         changes=frozenset({MAIN_NODES}), lists=(MAIN_WIRES,)),
    Case("a wire whose port its package moved", with_(replace_of_an_older_version), "partly",
         "the port 'Result' of node 'Replace' (3) was port 3 and is port 4 now; the wire follows it",
         check=the_wire_follows_its_port_by_name, base="wired", again="clean",
         changes=frozenset({MAIN_NODES, MAIN_WIRES})),
    Case("a second node record of an id", with_(a_second_print_of_the_same_id), "partly",
         "is that of an earlier node of the tab, which is loaded; the wires that name",
         check=the_first_print_of_the_id_keeps_its_wire, base="wired", lists=(MAIN_NODES,)),
    Case("a second node record of an id out of range", with_(a_second_print_of_an_id_out_of_range), "partly",
         "its id -5 is outside 0 to 9007199254740991; it gets a new id, and the wires that name it stay with the "
         "earlier node of that id", check=the_print_first_in_the_file_keeps_the_wire, base="wired", again="clean",
         changes=frozenset({MAIN_NODES, MAIN_WIRES}), lists=(MAIN_NODES,)),
    # Two copies of a value: the rule holds for variable nodes and lists.
    Case("a SET node whose default is damaged", with_(set_node_copies(-1, ["a", "b"])), "partly",
         "its 'default' is -1, not a list of string values; it holds its 'editable_default' ['a', 'b']",
         check=set_node_copies_are(-1, ["a", "b"]), base="wired"),
    Case("a SET node whose copies differ", with_(set_node_copies(["c"], ["a", "b"])), "partly",
         "its 'default' ['c'] and 'editable_default' ['a', 'b'] differ",
         check=set_node_copies_are(["c"], ["a", "b"]), base="wired"),
    Case("an array input whose editable_default is damaged", with_(array_input(editable_default="x")), "partly",
         "its 'editable_default' is 'x', not a list of int values; it holds its 'default' [4, 5]",
         check=array_input_is(default=[4, 5], editable_default="x"), base="wired"),
    Case("an array input whose default holds a text", with_(array_input(default=[4, "x"])), "partly",
         "its 'default' is [4, 'x'], not a list of int values; it holds its 'editable_default' [4, 5]",
         check=array_input_is(default=[4, "x"], editable_default=[4, 5]), base="wired"),
    # Comment records are read whole or kept as they are.
    Case("an empty comment record", with_(comment({})), "partly", "'id_in_grid' is missing",
         check=comment_kept({}), base="wired", lists=(MAIN_COMMENTS,)),
    Case("a comment record without its rect", with_(comment({"id_in_grid": 40, "title": "T", "color": "#000000"})),
         "partly", "'rect' is missing", check=comment_kept({"id_in_grid": 40, "title": "T", "color": "#000000"}),
         base="wired", lists=(MAIN_COMMENTS,)),
    Case("a comment record without its title",
         with_(comment({"id_in_grid": 40, "color": "#000000", "rect": {"x": 0, "y": 0, "width": 5, "height": 5}})),
         "partly", "'title' is missing",
         check=comment_kept({"id_in_grid": 40, "color": "#000000", "rect": {"x": 0, "y": 0, "width": 5, "height": 5}}),
         base="wired", lists=(MAIN_COMMENTS,)),
    Case("a comment record whose rect lacks its height",
         with_(comment({"id_in_grid": 40, "title": "T", "color": "#000000", "rect": {"x": 0, "y": 0, "width": 5}})),
         "partly", "its rect's 'height' is missing",
         check=comment_kept({"id_in_grid": 40, "title": "T", "color": "#000000", "rect": {"x": 0, "y": 0, "width": 5}}),
         base="wired", lists=(MAIN_COMMENTS,)),
    Case("a comment record whose rect holds a text",
         with_(comment({"id_in_grid": 40, "title": "T", "color": "#000000",
                        "rect": {"x": 0, "y": 0, "width": "wide", "height": 5}})),
         "partly", "its rect's 'width' is a text, not a finite number",
         check=comment_kept({"id_in_grid": 40, "title": "T", "color": "#000000",
                             "rect": {"x": 0, "y": 0, "width": "wide", "height": 5}}),
         base="wired", lists=(MAIN_COMMENTS,)),
    # A member of the wrong kind is kept as it was, never reset.
    Case("a variable whose selected is a text", with_(wired_variable("selected", "yes")), "partly",
         "its 'selected' is a text, not a truth value", check=label_kept_as("selected", "yes"), base="wired",
         lists=(VARIABLES,)),
    Case("a variable whose is_readonly is a number", with_(wired_variable("is_readonly", 1)), "partly",
         "its 'is_readonly' is an integer, not a truth value", check=label_kept_as("is_readonly", 1), base="wired",
         lists=(VARIABLES,)),
    Case("a variable whose unique_id is a text", with_(wired_variable("unique_id", "x1")), "partly",
         "its 'unique_id' is a text, not an integer", check=label_kept_as("unique_id", "x1"), base="wired",
         lists=(VARIABLES,)),
    # A record the load cannot read whole is kept, never filled in.
    Case("a variable without its name", with_(wired_variable("var_name", None)), "partly",
         "its 'var_name' is missing", check=lambda s, _: [v for v in s["sidebar"]["variables"] if "var_name" not in v]
         or pytest.fail(s["sidebar"]), base="wired", lists=(VARIABLES,)),
    Case("a variable with an empty name", with_(wired_variable("var_name", "")), "partly",
         "its 'var_name' is empty", check=label_kept_as("var_name", ""), base="wired", lists=(VARIABLES,)),
    Case("a variable without its data structure", with_(wired_variable("data_structure", None)), "partly",
         "its 'data_structure' is missing", check=label_kept_as("data_structure", None), base="wired",
         lists=(VARIABLES,)),
    Case("a variable without its value", with_(wired_variable("value", None)), "partly", "its 'value' is missing",
         check=lambda s, _: [v for v in s["sidebar"]["variables"] if v.get("var_name") == "label" and "value" not in v]
         or pytest.fail(s["sidebar"]), base="wired", lists=(VARIABLES,)),
    Case("a node whose parameters are null", with_(lambda d: node_of_type(d, ADD).update(parameters=None)), "partly",
         "'parameters' is null, not a list", check=lambda s, _: [n for n in nodes_of(s) if n["type"] == ADD][0].get(
             "parameters", "(absent)") is None or pytest.fail(nodes_of(s)), base="wired", lists=(MAIN_NODES,)),
    Case("a node whose parameters are an object", with_(node_lists({})), "partly", "'parameters' is an object, not a list",
         check=addition_kept_with({}), base="wired", lists=(MAIN_NODES,)),
    Case("a node without its parameters", with_(node_lists(None)), "partly", "'parameters' is missing",
         check=addition_kept_with(None), base="wired", lists=(MAIN_NODES,)),
    Case("a tab whose nodes are not a list", with_(set_member("grids", "grid_tabs", "Main", "nodes", value="none")),
         "partly", "Skipping the nodes of tab 'Main': they are a text, not a list",
         check=lambda s, _: s["grids"]["grid_tabs"]["Main"]["nodes"] == "none" or pytest.fail(s["grids"])),
    Case("a position of Infinity", with_(lambda d: node_of_type(d, PRINT)["position"].update(x=float("inf"))),
         "partly", "its position's 'x' is inf, not a finite number; it stands at 0",
         check=lambda s, _: node_of_type(s, PRINT)["position"]["x"] == 0.0 or pytest.fail(nodes_of(s)),
         again="clean", changes=frozenset({MAIN_NODES}), lists=(MAIN_NODES,)),
    Case("members this version does not know", with_(members_nobody_reads), "loads", check=members_kept,
         base="wired"),
    # Integers of any size and sign keep every digit.
    Case("an int variable below -2^63", with_(variable_as("int", -2 ** 63 - 1)), "loads",
         check=variable_value_is(-2 ** 63 - 1), keeps=b'"value": -9223372036854775809'),
    Case("an int variable of -10^30", with_(variable_as("int", -10 ** 30)), "loads",
         check=variable_value_is(-10 ** 30), keeps=b'"value": -' + b"1" + b"0" * 30),
    Case("an int input below -2^63",
         with_(lambda d: input_entry(d, TIMER, "Count").update(default=-2 ** 63 - 1, editable_default=-2 ** 63 - 1)),
         "loads", check=lambda s, _: input_entry(s, TIMER, "Count")["default"] == -2 ** 63 - 1
         or pytest.fail(input_entry(s, TIMER, "Count")), keeps=b'"default": -9223372036854775809', base="wired"),
    Case("an integer below -2^63 in a record kept as it was", with_(lambda d: (unknown_node(d), node_of_type(
        d, UNKNOWN)["parameters"][0].update(default=-2 ** 63 - 1))), "partly", "'%s'" % UNKNOWN,
         keeps=b'"default": -9223372036854775809'),
    Case("a tab name of 10 MB", with_(ten_mb_tab_name), "loads",
         check=lambda s, _: list(s["grids"]["grid_tabs"]) == [TEN_MB_NAME] or pytest.fail("the name changed")),
    Case("truncated file", lambda data: dump(data)[:300], "refused", "parse error"),
    Case("empty file", lambda data: b"", "refused", "parse error"),
    Case("a list", lambda data: b"[]", "refused", "not a JSON object"),
    Case("null", lambda data: b"null", "refused", "not a JSON object"),
    Case("grids of the wrong kind", with_(lambda d: d.update(grids=[])), "refused", "grids is not an object"),
    Case("invalid UTF-8", lambda data: dump(data).replace(b'"Main"', b'"Ma\xffin"', 1), "refused", "UTF-8"),
    Case("a parameter default nested 100,000 deep",
         lambda data: deep_text(data, ["grids", "grid_tabs", "Main", "nodes", 1, "parameters", 0, "default"]),
         "refused", "nesting deeper than 512"),
    Case("a project_info member nested 100,000 deep", lambda data: deep_text(data, ["project_info", "deep"]),
         "refused", "nesting deeper than 512"),
]


def reversed_at(data, path):
    target = data
    for key in path:
        target = target[key]
    target.reverse()


def damaged_record_first(case):
    """The case with each of its lists in reverse: the damaged record comes
    before the intact one."""
    change, number = case.make.change, case.make.number

    def reordered(data):
        change(data)
        for path in case.lists:
            reversed_at(data, path)
    return dataclasses.replace(case, name=case.name + ", the damaged record first", make=with_(reordered, number),
                               lists=())


TABLE = CASES + [damaged_record_first(case) for case in CASES if case.lists]


@pytest.fixture(scope="module")
def sound():
    return sound_project()


@pytest.fixture(scope="module")
def bases(sound):
    return {"sound": sound, "wired": wired_project()}


def write_case(folder, case, bases):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "project.qvl"
    path.write_bytes(case.make(copy.deepcopy(bases[case.base])))
    for suffix, content in case.beside.items():
        (folder / ("project.qvl" + suffix)).write_bytes(content)
    return path


def folder_state(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


def expected_after(case, before):
    after = dict(before)
    for suffix in case.beside:
        after.pop("project.qvl" + suffix)
    return after


def saved_again(save, folder, name="-saved.qvl"):
    target = folder.parent / (folder.name + name)
    save(target)
    return json.loads(target.read_text(encoding="utf-8"))


def saved_bytes(folder, name="-saved.qvl"):
    return (folder.parent / (folder.name + name)).read_bytes()


def stable(data):
    """What must come back alike from a second load of a saved project."""
    info = data.get("project_info")
    if isinstance(info, dict):
        # The name follows the file each save writes.
        info = {k: v for k, v in info.items() if k != "name"}
    # Each load gives a variable a new unique id.
    sidebar = copy.deepcopy(data["sidebar"])
    for record in sidebar.get("variables", []) if isinstance(sidebar, dict) else []:
        if isinstance(record, dict) and isinstance(record.get("unique_id"), int):
            record.pop("unique_id")
    # A node opened again takes its package's version (a Begin node that a
    # fresh tab placed had none written).
    tabs = copy.deepcopy(data["grids"]["grid_tabs"])
    for tab in tabs.values() if isinstance(tabs, dict) else []:
        for node in tab.get("nodes", []) if isinstance(tab, dict) else []:
            if isinstance(node, dict):
                node.pop("package_version", None)
    return {"tabs": tabs, "sidebar": sidebar, "info": info}


def comparable(data):
    """A project as two saves of it may differ only where the load names a
    change: without what every save renews (the project's name from its
    file, the view, a variable's unique id and the counter of variables, a
    node's package version), numbers compared by value."""
    data = copy.deepcopy(data)
    if not isinstance(data, dict):
        return data
    if isinstance(data.get("project_info"), dict):
        data["project_info"].pop("name", None)
        if not data["project_info"]:
            del data["project_info"]
    # What a save adds where the file has none, and the selected tab.
    if data.get("grids") is None:
        data["grids"] = {}
    if isinstance(data["grids"], dict):
        data["grids"].setdefault("grid_tabs", {})
        data["grids"].pop("last_grid_id", None)
    if data.get("sidebar") in (None, {}):
        data["sidebar"] = {}
    if isinstance(data["sidebar"], dict):
        data["sidebar"].setdefault("variables", [])
    if isinstance(data.get("grids"), dict):
        data["grids"].pop("view_state", None)
        for tab in (data["grids"].get("grid_tabs") or {}).values() if isinstance(data["grids"].get("grid_tabs"),
                                                                                dict) else []:
            for node in tab.get("nodes", []) if isinstance(tab, dict) and isinstance(tab.get("nodes"), list) else []:
                if isinstance(node, dict):
                    node.pop("package_version", None)
    if isinstance(data.get("sidebar"), dict):
        data["sidebar"].pop("var_counter", None)
        for record in data["sidebar"].get("variables", []) if isinstance(data["sidebar"].get("variables"),
                                                                         list) else []:
            if isinstance(record, dict) and isinstance(record.get("unique_id"), int):
                record.pop("unique_id")
    return data


def canonical(value):
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        if isinstance(value, float) and math.isnan(value):
            return "NaN"
        return float(value) if abs(value) < 2 ** 53 or isinstance(value, float) else value
    if isinstance(value, list):
        return [canonical(v) for v in value]
    return {k: canonical(v) for k, v in value.items()}


def changed_paths(before, after, path=()):
    """The paths where `after` (a saved project) holds other than `before`
    (the file it was loaded from). Lists of records (a tab's nodes, wires
    and comments, the variables) are compared in any order: records a load
    keeps unread go after the others."""
    if not isinstance(before, dict) or not isinstance(after, dict):
        return set() if canonical(before) == canonical(after) else {path}
    changed = set()
    for key in list(before) + [k for k in after if k not in before]:
        at = path + (key,)
        if key not in before or key not in after:
            changed.add(at)
            continue
        records = (len(at) == 4 and at[:2] == ("grids", "grid_tabs") and key in ("nodes", "connections", "comments")
                   ) or at == ("sidebar", "variables")
        if records and isinstance(before[key], list) and isinstance(after[key], list):
            texts = [sorted(json.dumps(canonical(r), sort_keys=True) for r in side) for side in (before[key], after[key])]
            if texts[0] != texts[1]:
                changed.add(at)
        else:
            changed |= changed_paths(before[key], after[key], at)
    return changed


def same_but_named(case, path, saved, editor=False):
    """The saved project holds what the file held, but where the case says
    the load changes it (and the load names each such change)."""
    loaded = comparable(json.loads(path.read_text(encoding="utf-8")))
    changed = changed_paths(loaded, comparable(saved))
    if editor and loaded.get("grids", {}).get("grid_tabs") == {}:
        # The editor gives a project without tabs one to work on, and says
        # so in its notice.
        changed = {p for p in changed if p[:2] != ("grids", "grid_tabs")}
    assert changed == set(case.changes)


def loaded_again(case, problems):
    """The next load of the saved file says what the case says of it."""
    if case.outcome == "partly" and case.again == "same":
        assert case.error in problems, problems
    else:
        assert problems == "", problems


def readable(data):
    """What the editor shows of a project, for comparing two saves."""
    return {name: sorted((n["type"], n["id_in_grid"]) for n in tab["nodes"])
            for name, tab in data["grids"]["grid_tabs"].items()}


# ---- through the workspace -------------------------------------------------------


@pytest.mark.parametrize("case", TABLE, ids=[c.name for c in TABLE])
def test_hostile_project_through_the_workspace(case, bases, sound, tmp_path):
    baseline_path = tmp_path / "baseline.qvl"
    baseline_path.write_bytes(dump(copy.deepcopy(sound)))
    ws = Workspace()
    ws.load_project(str(baseline_path))
    before_load = ws.get_project_data()

    folder = tmp_path / "case"
    path = write_case(folder, case, bases)
    before = folder_state(folder)
    try:
        if case.outcome == "refused":
            with pytest.raises(Exception) as refused:
                ws.load_project(str(path))
            assert case.error in str(refused.value)
            # Nothing of the open project changed.
            assert readable(ws.get_project_data()) == readable(before_load)
        else:
            loaded = ws.load_project(str(path))
            problems = "\n".join(ws.load_problems)
            if case.outcome == "loads":
                assert problems == ""
            else:
                assert case.error in problems
            saved = saved_again(lambda target: ws.save_project(str(target), loaded), folder)
            same_but_named(case, path, saved)
            if case.check:
                case.check(saved, bases[case.base])
            if case.keeps and not case.in_document:
                assert case.keeps in saved_bytes(folder)
            # Loaded again, the saved file tells the same and saves the same.
            saved_path = folder.parent / (folder.name + "-saved.qvl")
            again = ws.load_project(str(saved_path))
            loaded_again(case, "\n".join(ws.load_problems))
            resaved = saved_again(lambda target: ws.save_project(str(target), again), folder, "-again.qvl")
            assert stable(resaved) == stable(saved)
        assert folder_state(folder) == expected_after(case, before)
    finally:
        ws.close_all_tabs()


# ---- through the test route ----------------------------------------------------------


@pytest.mark.parametrize("case", TABLE, ids=[c.name for c in TABLE])
def test_hostile_project_through_the_test_route(case, bases, sound, editor, tmp_path):
    baseline_path = tmp_path / "baseline.qvl"
    baseline_path.write_bytes(dump(copy.deepcopy(sound)))
    editor.ok("POST", "/api/workspace/load", {"path": str(baseline_path)})
    before_load = editor.canvas()

    folder = tmp_path / "case"
    path = write_case(folder, case, bases)
    before = folder_state(folder)
    status, record = editor.post("/api/workspace/load", {"path": str(path)})
    # The editor survived and still answers.
    assert editor.get("/api/health") == (200, {"success": True, "status": "ok"})
    if case.outcome == "loads":
        assert (status, record) == (200, {"success": True})
    else:
        assert status == 400 and record["success"] is False
        assert case.error in record["error"], record
    if case.outcome == "refused":
        assert editor.canvas() == before_load
    else:
        if case.outcome == "partly":
            assert record["error"].startswith("Project partly loaded:")
            assert record["problems"]
        saved = saved_again(lambda target: editor.ok("POST", "/api/workspace/save", {"path": str(target)}), folder)
        same_but_named(case, path, saved, editor=True)
        if case.check:
            case.check(saved, bases[case.base])
        if case.keeps:
            assert case.keeps in saved_bytes(folder)
        # Loaded again, the saved file tells the same and saves the same.
        status, record = editor.post("/api/workspace/load", {"path": str(folder.parent / (folder.name + "-saved.qvl"))})
        assert status == (200 if record.get("success") else 400), (status, record)
        loaded_again(case, "" if record.get("success") else record["error"])
        resaved = saved_again(lambda target: editor.ok("POST", "/api/workspace/save", {"path": str(target)}), folder,
                              "-again.qvl")
        assert stable(resaved) == stable(saved)
    assert folder_state(folder) == expected_after(case, before)


# ---- one project after another ------------------------------------------------------


def earlier_project(sound):
    """Project A: a tab of its own, three variables, a variable record, a
    wire and a comment record that cannot be loaded, and a second record of a
    node's id (its load has problems of its own)."""
    data = copy.deepcopy(sound)
    tabs = data["grids"]["grid_tabs"]
    tabs["Earlier"] = tabs.pop("Main")
    records = data["sidebar"]["variables"]
    for name in ("count", "total"):
        records.append(dict(copy.deepcopy(records[0]), var_name=name, unique_id=0))
    records.append({"var_name": "odd", "var_type_str": "INT", "value": 3})
    main_wires_of = tabs["Earlier"]["connections"]
    main_wires_of.append({"start_port": {"node_id": 0, "port_id": 0}, "end_port": {"node_id": 77, "port_id": 1},
                          "intermediate_points": []})
    tabs["Earlier"]["comments"].append({})
    tabs["Earlier"]["nodes"].append(dict(copy.deepcopy(node_of_type(data, PRINT, "Earlier")),
                                         position={"x": 900.0, "y": 0.0}))
    data["sidebar"]["var_counter"] = 40
    return data


def b_variables(data):
    sidebar = data.get("sidebar")
    records = sidebar.get("variables", []) if isinstance(sidebar, dict) else []
    # Records kept unread go after the others.
    return sorted(json.dumps({k: v for k, v in r.items() if k != "unique_id" or not isinstance(v, int)},
                             sort_keys=True) for r in records)


# (name, the change that makes B from the sound project)
AFTER_ANOTHER = [
    ("B without a sidebar", lambda d: d.pop("sidebar")),
    ("B with a null sidebar", lambda d: d.update(sidebar=None)),
    ("B with an empty sidebar", lambda d: d.update(sidebar={})),
    ("B whose sidebar lacks its variables", lambda d: d.update(sidebar={"var_counter": 5})),
    ("B without a view state or tab index", lambda d: [d["grids"].pop("view_state"), d["grids"].pop("last_grid_id")]),
    ("B with a wire whose start is taken", wire_start_taken),
    ("B with an input the node type lacks", extra_print_input),
]
# A row of each kind of damage of the load table, B being the damaged project.
AFTER_ANOTHER += [("B with " + case.name, case.make.change, case.base) for case in TABLE
                  if case.name in {"a wire whose types do not fit",
                                   "a wire of the wrong type into an input an intact wire fills, the damaged record first",
                                   "a second node record of an id", "a second node record of an id, the damaged record first",
                                   "a SET node whose default is damaged", "an array input whose editable_default is damaged",
                                   "an empty comment record", "a variable whose selected is a text",
                                   "a variable without its name", "a node whose parameters are an object",
                                   "a position of Infinity", "members this version does not know",
                                   "an int input below -2^63"}]
AFTER_ANOTHER = [row if len(row) == 3 else (*row, "sound") for row in AFTER_ANOTHER]


def b_file(tmp_path, name, change, base):
    data = copy.deepcopy(base)
    change(data)
    data.pop("__ports__", None)
    path = tmp_path / (name.replace(" ", "_") + ".qvl")
    path.write_bytes(dump(data))
    return path, json.loads(path.read_text(encoding="utf-8"))


def b_saved_as_b(saved, alone, b):
    # Nothing of A: the save is the one B makes alone (tabs, variables,
    # counters), and B's variables are those of its file.
    assert stable(saved) == stable(alone)
    assert saved["sidebar"]["var_counter"] == alone["sidebar"]["var_counter"]
    assert b_variables(saved) == b_variables(b), saved["sidebar"]


@pytest.mark.parametrize("name,change,base", AFTER_ANOTHER, ids=[n for n, _, _ in AFTER_ANOTHER])
def test_a_project_loaded_after_another_holds_nothing_of_it_through_the_workspace(name, change, base, bases, sound,
                                                                                 tmp_path):
    a_path = tmp_path / "a.qvl"
    a_path.write_bytes(dump(earlier_project(sound)))
    b_path, b = b_file(tmp_path, name, change, bases[base])
    alone = Workspace()
    loaded_alone = alone.load_project(str(b_path))
    problems_alone = list(alone.load_problems)
    saved_alone = saved_again(lambda target: alone.save_project(str(target), loaded_alone), tmp_path / "alone")
    alone.close_all_tabs()
    ws = Workspace()
    try:
        ws.load_project(str(a_path))
        assert ws.load_problems
        loaded = ws.load_project(str(b_path))
        assert list(ws.load_problems) == problems_alone
        saved = saved_again(lambda target: ws.save_project(str(target), loaded), tmp_path / "b")
        b_saved_as_b(saved, saved_alone, b)
    finally:
        ws.close_all_tabs()


@pytest.mark.parametrize("name,change,base", AFTER_ANOTHER, ids=[n for n, _, _ in AFTER_ANOTHER])
def test_a_project_loaded_after_another_holds_nothing_of_it_through_the_test_route(name, change, base, bases, sound,
                                                                                  editor, tmp_path):
    a_path = tmp_path / "a.qvl"
    a_path.write_bytes(dump(earlier_project(sound)))
    b_path, b = b_file(tmp_path, name, change, bases[base])
    editor.clear()
    alone = editor.post("/api/workspace/load", {"path": str(b_path)})[1]
    saved_alone = saved_again(lambda target: editor.ok("POST", "/api/workspace/save", {"path": str(target)}),
                              tmp_path / "alone")
    status, record = editor.post("/api/workspace/load", {"path": str(a_path)})
    assert status == 400 and record["problems"], record
    assert editor.post("/api/workspace/load", {"path": str(b_path)})[1] == alone
    saved = saved_again(lambda target: editor.ok("POST", "/api/workspace/save", {"path": str(target)}),
                        tmp_path / "b")
    b_saved_as_b(saved, saved_alone, b)


# ---- integers of any size and sign reach the program -----------------------------------


@pytest.mark.parametrize("big", [2 ** 70 + 1, -2 ** 63 - 1, -10 ** 30], ids=["2^70 + 1", "-2^63 - 1", "-10^30"])
def test_integers_of_any_size_reach_the_graph_every_digit(big, workspace, tmp_path):
    """Begin -> Print(GET big): a file whose variable holds an integer no
    64 bits hold prints every digit, and saves it back as it was."""
    editor = workspace
    printer = editor.place(PRINT, 400)
    get = editor.ok("POST", "/api/variables/create", {"name": "big", "var_type": "int", "default_value": 1,
                                                      "is_get": True, "x": 200, "y": 200})["node_id"]
    editor.connect(editor.begin_id(), "exec_out", printer, "exec_in")
    editor.connect(get, "big", printer, "ToPrint")
    path = tmp_path / "big.qvl"
    editor.ok("POST", "/api/workspace/save", {"path": str(path)})
    data = json.loads(path.read_text(encoding="utf-8"))
    [record] = data["sidebar"]["variables"]
    record["value"] = big
    path.write_bytes(dump(data))
    assert editor.post("/api/workspace/load", {"path": str(path)}) == (200, {"success": True})
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    status, run = editor.post("/api/execution/run", {})
    assert status == 200 and str(big) in run["stdout"], run
    saved = tmp_path / "again.qvl"
    editor.ok("POST", "/api/workspace/save", {"path": str(saved)})
    assert b'"value": %d' % big in saved.read_bytes()
