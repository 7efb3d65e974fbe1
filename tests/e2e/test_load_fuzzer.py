"""The loader's fuzzer. Seeded mutations of the suite's projects (one that
holds every node type of the shipped catalogue, wired, many wires with bend
points, comment boxes, variables of every type and structure, records the
load keeps as the file has them and members this version does not know, on
several tabs; a small one of two tabs), each file loaded, saved, loaded
again and saved again, headless in the workspace and through the running
editor. What must hold is checked by code, never read by eye:

  * nothing crashes, and each load ends within LOAD_BOUND seconds;
  * a file that cannot be read is refused and the open project stays whole;
  * the second save is the first byte for byte;
  * a record the mutations left as it was, or only gave members this
    version does not know, is saved as the file has it: a line of the
    load's report that names it otherwise excuses nothing;
  * a record the mutations damaged is saved as the file has it, or a line
    of the report names it;
  * a record the report says is kept in the file as it was is saved so,
    member for member;
  * no record of the file is lost, none is added;
  * nothing of the project open before survives: a file loaded after
    another, twice, after a clear, or while a graph runs, saves as it does
    loaded alone.

The table ROWS holds every run: its kinds of mutation, how many mutations
each file gets, how many files, where they load and in what sequence. The
seeds change from run to run (QUORVEL_FUZZ_SEED repeats one) and stand in
each row's name; a failing file names its row, seed and file number, and
FIXED keeps the files that failed once, each a row of its own."""
import copy
import json
import math
import os
import random
import threading
import time
import dataclasses
from dataclasses import dataclass
from pathlib import Path

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.variable_types import variable_type_factory
from Quorvel.core.workspace import Workspace
from Quorvel.managers.data_manager import DataManager

LOAD_BOUND = 60.0
BEGIN = "default.mandatory.begin"
PRINT = "default.debug.print"


def catalogue():
    return [copy.deepcopy(entry) for entry in DataManager.get_data("nodes")["nodes"]]


def definition(node_type):
    for entry in DataManager.get_data("nodes")["nodes"]:
        if entry["type"] == node_type:
            return copy.deepcopy(entry)
    raise LookupError(node_type)


def port_type(port):
    return port.port_def["type"]


# Values of the variables of a kind, by structure; a type of no one kind
# takes its typed value's own.
KIND_VALUES = {
    "int": {"single": 3, "array": [1, -2], "map": {"a": 7}},
    "float": {"single": 0.5, "array": [0.25, 2.0], "map": {"a": -1.5}},
    "string": {"single": "text \u00e9", "array": ["a", "b"], "map": {"k": "v"}},
    "plain_text": {"single": "line one\nline two", "array": ["x"], "map": {"k": "y"}},
    "bool": {"single": True, "array": [True, False], "map": {"k": False}},
    "dict": {"single": {"k": [1, 2.5, "x"]}},
}


def variable_kinds():
    """Every type a variable can be given (the port type table's, as the
    sidebar offers them), each in every structure."""
    types = [t for t in DataManager.get_data("port_types")["types"] if t not in ("execution", "main")]
    return [(t, structure) for t in types for structure in ("single", "array", "map")]


def add_every_variable(ws):
    for type_str, structure in variable_kinds():
        value = KIND_VALUES.get(type_str, {}).get(structure)
        kind = variable_type_factory.create(type_str, structure, value) if value is not None else \
            variable_type_factory.create(type_str, structure)
        ws.variables.add_variable(kind, "%s_%s" % (type_str, structure))


MISSING_TYPE = "default.nowhere.gadget"


def with_kept_records(data):
    """`data` with what a load keeps as the file has it and names (a node of
    a package this installation lacks, records that cannot be read, a wire
    to a node that is not there, a tab record that is no object, a second
    variable of a name, a value not of its variable's type), members this
    version does not know in each kind of record, and bend points on every
    other wire of Main."""
    main = data["grids"]["grid_tabs"]["Main"]
    for i, wire in enumerate(main["connections"]):
        if i % 2 == 0:
            wire["intermediate_points"] = [{"x": 40.0 + 37.5 * k + i, "y": -60.0 - 11.0 * k} for k in range(1 + i % 3)]
    printer = [n for n in main["nodes"] if n["type"] == PRINT][0]
    printer["written_by"] = {"version": 99}
    printer["position"]["layer"] = 2
    printer["parameters"][0]["hint"] = "shown"
    wire = [w for w in main["connections"] if w["intermediate_points"]][0]
    wire["colour"] = "red"
    wire["start_port"]["side"] = "right"
    wire["intermediate_points"][0]["sharp"] = True
    main["comments"][0]["pinned"] = True
    main["layer_order"] = [2, 1]
    data["written_with"] = "another version"
    data["project_info"]["author"] = "Ada \u00e9"
    data["grids"]["zoom_history"] = [1.0, 2.0]
    data["grids"]["view_state"]["rotation"] = 0.0
    data["sidebar"]["collapsed"] = False
    gadget = copy.deepcopy(printer)
    gadget.update(type=MISSING_TYPE, name="Gadget", id_in_grid=900000, position={"x": 0.0, "y": 0.0})
    unplaced = copy.deepcopy(printer)
    del unplaced["position"]
    unplaced["id_in_grid"] = 900001
    data["grids"]["grid_tabs"]["Kept"] = {
        "nodes": [gadget, unplaced],
        "connections": [{"type": "string", "start_port": {"node_id": 900000, "port_id": 2},
                         "end_port": {"node_id": 999999, "port_id": 1}, "intermediate_points": [{"x": 1.0, "y": 2.0}]}],
        "comments": [{"id_in_grid": 900002, "title": "no rect", "color": "#112233"}],
    }
    data["grids"]["grid_tabs"]["Not a record"] = [1, {"nodes": []}]
    data["sidebar"]["variables"] += [
        {"var_name": "int_single", "var_type_str": "string", "data_structure": "single", "value": "second"},
        {"var_name": "wrong", "var_type_str": "int", "data_structure": "single", "value": "text"},
    ]
    return data


def catalogue_project():
    """Every node type of the catalogue on tab Main, 8 to a row, each data
    output wired to the first free input of a later node of its type, each
    main exit to the next main entry; a second tab Begin -> Print; two
    comment boxes; variables of every type and structure; and the records
    and members of with_kept_records."""
    ws = Workspace()
    add_every_variable(ws)
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    nodes = [begin]
    for k, entry in enumerate(e for e in catalogue() if e["type"] != BEGIN):
        x, y = (k % 8) * 520.0, (k // 8) * 460.0 + 300.0
        if "mandatory.get" in entry["type"] or "mandatory.set" in entry["type"]:
            node = graph.create_variable_node("mandatory.get" in entry["type"], x, y, "int_single", "int", "single")
        else:
            node = graph.create_node(entry, x, y)
        nodes.append(node)
    for i, node in enumerate(nodes):
        for output in node.get_all_outputs():
            if output.has_connections() or output.is_execution_output or node.node_type == "default.mandatory.get":
                continue
            for later in nodes[i + 1:i + 6]:
                inputs = [p for p in later.get_all_parameters() if not p.has_connections()
                          and port_type(p) == port_type(output) and output.is_valid_end_port(p)]
                if inputs:
                    output.set_connection(new_connection=True).connect_ports(inputs[0])
                    break
        exit_port = node.get_main_exit_port()
        if exit_port is not None and i + 1 < len(nodes):
            entry = nodes[i + 1].get_main_entry_port()
            if entry is not None and not entry.has_connections() and exit_port.is_valid_end_port(entry):
                exit_port.set_connection(new_connection=True).connect_ports(entry)
    graph.create_comment_box("Notes", "#112233", {"x": 0, "y": -100, "width": 300, "height": 80})
    graph.create_comment_box("More", "#223344", {"x": 400, "y": -100, "width": 300, "height": 80})
    second = ws.add_new_tab("Second")
    [begin2] = second.get_all_nodes()
    shown = second.create_node(definition(PRINT), 300, 0)
    shown.get_parameter_by_name("ToPrint").set_value("second tab")
    shown.update_json()
    begin2.get_main_exit_port().set_connection(new_connection=True).connect_ports(shown.get_main_entry_port())
    data = ws.get_project_data()
    ws.close_all_tabs()
    return with_kept_records(data)


def small_project():
    """Begin -> Print "hello" on Main, its wire bent twice, an empty tab
    Other, a variable."""
    ws = Workspace()
    ws.variables.add_variable(variable_type_factory.create("string", "single", "hello"), "label")
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    shown = graph.create_node(definition(PRINT), 300, 0)
    shown.get_parameter_by_name("ToPrint").set_value("hello")
    shown.update_json()
    begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(shown.get_main_entry_port())
    ws.add_new_tab("Other")
    data = ws.get_project_data()
    ws.close_all_tabs()
    data["grids"]["grid_tabs"]["Main"]["connections"][0]["intermediate_points"] = [
        {"x": 120.0, "y": 40.0}, {"x": 180.5, "y": -20.0}]
    return data


def dump(data):
    return json.dumps(data, indent=4, ensure_ascii=False, allow_nan=True)


# ---- mutations ----------------------------------------------------------------------

EDGE_NUMBERS = ["1e999", "-1e999", "1e-400", "-1e-400", "9223372036854775808", "-9223372036854775809",
                "1" + "0" * 30, "5e-324", "-0.0", "1e22", "NaN", "Infinity", "-Infinity", "0", "-1",
                "2147483648", "9007199254740993", "1.7976931348623157e308"]
OTHER_KINDS = [0, 1, -7, 2.5, "", "text", True, False, None, [], {}, [1, "x"], {"k": 1}]


def places(data):
    """(container, key, path) of every value of the document, in an order a
    seed fixes."""
    found = []
    pending = [(data, ())]
    while pending:
        value, path = pending.pop()
        items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
        for key, child in items:
            found.append((value, key, path + (key,)))
            if isinstance(child, (dict, list)):
                pending.append((child, path + (key,)))
    return found


def as_list(value):
    return value if isinstance(value, list) else []


def as_dict(value):
    return value if isinstance(value, dict) else {}


# How a mutation left what it touched: "damaged" (a load may name it and
# change it), or "readable" (it gained what this version does not know, or
# is a copy of a record: a load keeps all of it).
DAMAGED, READABLE = "damaged", "readable"


class Mutator:
    """Mutates a document in place, and notes what each mutation touched:
    the objects on the way to it (so a record knows what happened inside
    it) and the member it changed. Whatever shape earlier mutations left,
    a mutation never raises: one that finds nothing to act on does
    nothing."""

    def __init__(self, rng):
        self.rng = rng
        self.texts = []  # (marker, literal) pairs put in as text
        self.objects = {}  # id -> how (the objects are held in `held`)
        self.members = {}  # (id of container, key) -> how
        self.held = []

    def marker(self, literal):
        marker = "__EDGE_%d__" % len(self.texts)
        self.texts.append((marker, literal))
        return marker

    def note(self, table, key, how):
        if table.get(key) != DAMAGED:
            table[key] = how

    def touch(self, data, path, how, member=True):
        """What lies on the way to `path` touched; its last step the member
        changed (`member`), or the object itself."""
        obj = data
        steps = path if not member else path[:-1]
        chain = [obj]
        for key in steps:
            obj = obj[key]
            chain.append(obj)
        for each in chain:
            self.held.append(each)
            self.note(self.objects, id(each), how)
        if member and path:
            self.note(self.members, (id(obj), path[-1]), how)
            value = obj[path[-1]] if (isinstance(obj, dict) and path[-1] in obj) or (
                isinstance(obj, list) and isinstance(path[-1], int) and path[-1] < len(obj)) else None
            if isinstance(value, (dict, list)):
                self.held.append(value)
                self.note(self.objects, id(value), how)

    def statuses(self, data):
        """Of the document as the mutations left it: path -> how, for every
        member or object a mutation touched."""
        found = {}
        if id(data) in self.objects:
            found[()] = self.objects[id(data)]
        for container, key, path in places(data):
            how = self.members.get((id(container), key))
            child = container[key]
            if isinstance(child, (dict, list)) and id(child) in self.objects:
                how = DAMAGED if DAMAGED in (how, self.objects[id(child)]) else self.objects[id(child)]
            if how:
                found[path] = how
        return found

    def copy_of(self, original):
        """A deep copy of `original` that carries what the mutations noted of
        each part of it."""
        copied = copy.deepcopy(original)
        # A member's note goes with the copy even where the member is gone
        # (a deleted one): its key is no longer among the object's.
        notes_of = {}
        for (owner, key), how in self.members.items():
            notes_of.setdefault(owner, []).append((key, how))
        pending = [(original, copied)]
        while pending:
            a, b = pending.pop()
            if id(a) in self.objects:
                self.held.append(b)
                self.note(self.objects, id(b), self.objects[id(a)])
            for key, how in notes_of.get(id(a), ()):
                self.note(self.members, (id(b), key), how)
            items = a.items() if isinstance(a, dict) else enumerate(a) if isinstance(a, list) else ()
            for key, child in items:
                if isinstance(child, (dict, list)):
                    pending.append((child, b[key]))
        return copied

    def pick(self, data, test=lambda value: True):
        found = [(c, k, p) for c, k, p in places(data) if test(c[k])]
        return self.rng.choice(found) if found else (None, None, None)

    def wrong_kind(self, data):
        container, key, path = self.pick(data)
        if container is not None:
            container[key] = copy.deepcopy(self.rng.choice([v for v in OTHER_KINDS if type(v) is not type(container[key])]))
            self.touch(data, path, DAMAGED)

    def duplicate(self, data, first):
        lists = [(c[k], p) for c, k, p in places(data)
                 if isinstance(c[k], list) and c[k] and all(isinstance(item, dict) for item in c[k])]
        if not lists:
            return
        records, path = self.rng.choice(lists)
        at = self.rng.randrange(len(records))
        copied = self.copy_of(records[at])
        # A copy that differs, so that it tells which of the two loaded.
        members = [k for k, v in copied.items() if isinstance(v, (str, int, float)) and not isinstance(v, bool)]
        how = READABLE
        if members:
            member = self.rng.choice(members)
            copied[member] = copy.deepcopy(self.rng.choice(OTHER_KINDS))
            how = DAMAGED
        place = at if first else at + 1
        records.insert(place, copied)
        self.touch(data, path + (place,), how, member=False)

    def deleted_member(self, data):
        container, key, path = self.pick(data)
        if isinstance(container, dict):
            del container[key]
        elif isinstance(container, list):
            container.pop(key)
        else:
            return
        self.touch(data, path[:-1], DAMAGED, member=False)

    def renamed_member(self, data):
        found = [(c, k, p) for c, k, p in places(data) if isinstance(c, dict)]
        if found:
            container, key, path = self.rng.choice(found)
            renamed = {(k + self.rng.choice(["_old", "s", "X"]) if k == key else k): v for k, v in container.items()}
            container.clear()
            container.update(renamed)
            self.touch(data, path[:-1], DAMAGED, member=False)

    def unknown_member(self, data):
        found = [(c[k], p) for c, k, p in places(data) if isinstance(c[k], dict)] + [(data, ())]
        target, path = self.rng.choice(found)
        name = "added_%d" % self.rng.randrange(1000)
        # Each member of grid_tabs is a tab: one added is a tab record of
        # whatever it holds, not a member this version does not know.
        how = READABLE if name not in target and path != ("grids", "grid_tabs") else DAMAGED
        target[name] = copy.deepcopy(self.rng.choice(OTHER_KINDS))
        self.touch(data, path + (name,), how)

    def edge_number(self, data):
        container, key, path = self.pick(
            data, lambda value: isinstance(value, (int, float)) and not isinstance(value, bool))
        if container is None:
            container, key, path = self.pick(data)
        if container is not None:
            container[key] = self.marker(self.rng.choice(EDGE_NUMBERS))
            self.touch(data, path, DAMAGED)

    def container_kind(self, data):
        container, key, path = self.pick(data, lambda value: isinstance(value, (dict, list)))
        if container is not None:
            value = container[key]
            changed = self.rng.choice([list(value.values()) if isinstance(value, dict) else
                                       {str(i): v for i, v in enumerate(value)}, [value], {"value": value}])
            container[key] = changed
            self.touch(data, path, DAMAGED)
            # What it held stands in another place now, in another role.
            for inner in (changed if isinstance(changed, dict) else range(len(changed))):
                self.note(self.members, (id(changed), inner), DAMAGED)

    def duplicated_tab(self, data):
        tabs = as_dict(as_dict(data.get("grids")).get("grid_tabs"))
        if tabs:
            name = self.rng.choice(list(tabs))
            tabs[name + " copy"] = self.copy_of(tabs[name])
            # Its nodes take new ids, named so; the rest is the tab's.
            self.touch(data, ("grids", "grid_tabs", name + " copy"), READABLE)
            # A tab the mutations damaged is copied damaged.
            if self.members.get((id(tabs), name)) == DAMAGED:
                self.note(self.members, (id(tabs), name + " copy"), DAMAGED)

    def duplicated_variable(self, data):
        records = as_list(as_dict(data.get("sidebar")).get("variables"))
        if records:
            at = self.rng.randrange(len(records))
            copied = self.copy_of(records[at])
            how = READABLE
            if isinstance(copied, dict):
                copied["value"] = copy.deepcopy(self.rng.choice(OTHER_KINDS))
                how = DAMAGED
            place = self.rng.choice([at, at + 1])
            records.insert(place, copied)
            self.touch(data, ("sidebar", "variables", place), how, member=False)

    def duplicated_input(self, data):
        nodes = [(name, i, n) for name, t in as_dict(as_dict(data.get("grids")).get("grid_tabs")).items()
                 for i, n in enumerate(as_list(as_dict(t).get("nodes")))
                 if isinstance(n, dict) and isinstance(n.get("parameters"), list) and n["parameters"]]
        if nodes:
            name, i, node = self.rng.choice(nodes)
            entries = node["parameters"]
            at = self.rng.randrange(len(entries))
            copied = copy.deepcopy(entries[at])
            if isinstance(copied, dict):
                copied["default"] = copied["editable_default"] = "copy %d" % self.rng.randrange(100)
            entries.insert(self.rng.choice([at, at + 1]), copied)
            self.touch(data, ("grids", "grid_tabs", name, "nodes", i), DAMAGED, member=False)


def cut_bytes(rng, text):
    data = text.encode("utf-8")
    return data[:rng.randrange(len(data))]


def reencoded_bytes(rng, text):
    way = rng.randrange(5)
    if way == 0:
        return text.encode("latin-1", errors="replace")  # not UTF-8 where it holds more than ASCII
    if way == 1:
        return json.dumps(json.loads(text), ensure_ascii=True).encode("ascii")
    if way == 2:
        return text.replace("\n", "\r\n").encode("utf-8")
    if way == 3:
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    return json.dumps(json.loads(text), indent=1, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


# The kinds of mutation: on the document, or on its text.
KINDS = {
    "wrong kind": lambda m, d: m.wrong_kind(d),
    "duplicate record, first": lambda m, d: m.duplicate(d, True),
    "duplicate record, last": lambda m, d: m.duplicate(d, False),
    "deleted member": lambda m, d: m.deleted_member(d),
    "renamed member": lambda m, d: m.renamed_member(d),
    "unknown member": lambda m, d: m.unknown_member(d),
    "edge number": lambda m, d: m.edge_number(d),
    "container kind": lambda m, d: m.container_kind(d),
    "duplicated tab": lambda m, d: m.duplicated_tab(d),
    "duplicated variable": lambda m, d: m.duplicated_variable(d),
    "duplicated input": lambda m, d: m.duplicated_input(d),
}
TEXT_KINDS = {"cut bytes": cut_bytes, "re-encoded bytes": reencoded_bytes}
ALL_KINDS = tuple(KINDS) + tuple(TEXT_KINDS)


@dataclass
class Mutated:
    data: bytes  # the file
    kinds: list  # the kinds of mutation it got, in order
    # What the mutations touched: path -> DAMAGED or READABLE; None where a
    # file's text was cut (what is left of it counts as damaged).
    statuses: object


def mutated_file(base, seed, kinds, count):
    """`count` mutations of kinds from `kinds`, chosen by `seed`, of the base
    project."""
    rng = random.Random(seed)
    data = copy.deepcopy(base)
    mutator = Mutator(rng)
    chosen = [rng.choice(kinds) for _ in range(count)]
    for kind in chosen:
        if kind in KINDS:
            KINDS[kind](mutator, data)
    statuses = mutator.statuses(data)
    text = dump(data)
    for marker, literal in mutator.texts:
        text = text.replace('"%s"' % marker, literal)
    for kind in chosen:
        if kind in TEXT_KINDS:
            return Mutated(TEXT_KINDS[kind](rng, text), chosen, None if kind == "cut bytes" else statuses)
    return Mutated(text.encode("utf-8"), chosen, statuses)


# ---- what a report must name ----------------------------------------------------------


def same(a, b):
    """Equal values: numbers by value (NaN equals NaN), members in any order."""
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


class Report:
    """The load's report: its typed entries {kind, where, what}, read by kind
    and place, and the same lines as the window words them (for messages)."""

    def __init__(self, entries, lines):
        self.entries = list(entries)
        self.lines = list(lines)

    def of(self, *kinds):
        return [entry for entry in self.entries if entry["kind"] in kinds]

    def where(self, **place):
        """The entries whose place holds each of `place`'s members."""
        return [entry for entry in self.entries
                if all(entry["where"].get(key) == value for key, value in place.items())]

    def plus(self, entry):
        return Report(self.entries + [entry], self.lines + [entry["what"]])


# The lists of a tab, as entries name them: each a tab record's member.
RECORD_LINES = ("nodes", "connections", "comments")
MEMBER_KINDS = ("document_member", "document_member_absent", "document_member_kept")


def names_record(report, key, tab, number):
    """A line about record `number` of the list `key` of `tab`, or the count
    of that list's lines past the report's bound."""
    return any(entry["where"].get("record") == number or entry["kind"] == "more_lines"
               for entry in report.where(list=key, tab=tab))


def names_member(report, dotted):
    """A line about the project's member `dotted` or one inside it."""
    return any(member == dotted or member.startswith(dotted + ".")
               for member in (entry["where"].get("member", "") for entry in report.of(*MEMBER_KINDS)))


def renumbered_ids(report):
    """Of each tab, the ids the workspace gave nodes of an id an earlier tab
    held, old -> new (named so, with "its wires follow it")."""
    found = {}
    for entry in report.of("duplicate_id_renumbered"):
        found.setdefault(entry["where"]["tab"], {})[entry["where"]["node_id"]] = int(entry["what"])
    return found


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def with_ids(record, ids, ends=()):
    record = copy.deepcopy(record)
    if not isinstance(record, dict):
        return record
    if not ends and is_integer(record.get("id_in_grid")):
        record["id_in_grid"] = ids.get(record["id_in_grid"], record["id_in_grid"])
    for end in ends:
        if isinstance(record.get(end), dict) and is_integer(record[end].get("node_id")):
            record[end]["node_id"] = ids.get(record[end]["node_id"], record[end]["node_id"])
    return record


def moved_ports(report):
    """Of each tab, each wire record's ends whose node numbers its ports
    otherwise than the file's record (an entry it keeps that no port holds,
    one its type adds), named so: (tab, record number) -> [(node id now,
    port id in the file, port id saved)]."""
    found = {}
    for entry in report.of("port_moved", "kept_wire_renumbered"):
        where = entry["where"]
        found.setdefault((where["tab"], where["record"]), []).append(
            (where["node_id"], where["port_id"], where["saved_port_id"]))
    return found


def with_ports(record, moves):
    """A wire record with its ends at the port ids `moves` gives them."""
    if not moves or not isinstance(record, dict):
        return record
    record = copy.deepcopy(record)
    for end in ("start_port", "end_port"):
        port = record.get(end)
        if not isinstance(port, dict):
            continue
        for node_id, before, after in moves:
            if is_integer(port.get("node_id")) and port.get("node_id") == node_id and port.get("port_id") == before:
                port["port_id"] = after
                break
    return record


# What a node's package or its own logic sets in its port entries: a node
# adapts them from its wires and fields after a load, so a save may write
# them otherwise by design (the values of outputs too, and those of an entry
# whose type or structure the node changed).
DERIVED = {"type", "data_structure", "authorized_types", "authorized_values", "editable", "is_execution_parameter",
           "is_execution_output", "description", "tooltip", "display_name", "button_text", "options", "style", "text",
           "exec_connected_nodes"}
VALUES = {"default", "editable_default", "value"}


def without_derived_members(file_record, saved_record):
    file_record, saved_record = copy.deepcopy(file_record), copy.deepcopy(saved_record)
    if not isinstance(file_record, dict) or not isinstance(saved_record, dict):
        return file_record, saved_record
    # The node's own texts and looks come from its package; a save never
    # writes them.
    for record in (file_record, saved_record):
        for member in ("node_visuals", "description", "tooltip"):
            record.pop(member, None)
    for key in ("parameters", "fields", "outputs"):
        a, b = file_record.get(key), saved_record.get(key)
        if not isinstance(a, list) or not isinstance(b, list):
            continue
        for x, y in zip(a, b):
            if not isinstance(x, dict) or not isinstance(y, dict):
                continue
            adapted = x.get("type") != y.get("type") or x.get("data_structure") != y.get("data_structure")
            for entry in (x, y):
                for member in DERIVED | (VALUES if key == "outputs" or adapted else set()):
                    entry.pop(member, None)
    return file_record, saved_record


def wire_without_its_type(file_record, saved_record):
    """A wire's type is its start port's: one type name for another is what
    the node adapted, not damage."""
    if (isinstance(file_record, dict) and isinstance(saved_record, dict)
            and isinstance(file_record.get("type"), str) and isinstance(saved_record.get("type"), str)):
        file_record, saved_record = dict(file_record), dict(saved_record)
        del file_record["type"], saved_record["type"]
    return file_record, saved_record


def identical(a, b):
    """The same to the member: the same kinds (an integer is no decimal),
    members in the same order, numbers by value (NaN is NaN)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(identical(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(identical(x, y) for x, y in zip(a, b))
    return a == b


# The entries that say a record, or a member, is kept in the file as it
# was: (kind, the list it names) -> what it names. Each such one is saved
# identical.
KEPT_ENTRIES = {
    ("unreadable_record", "nodes"): "nodes",
    ("missing_package", "nodes"): "nodes",
    ("unreadable_record", "connections"): "connections",
    ("wire_not_restored", "connections"): "connections",
    ("unreadable_record", "comments"): "comments",
    ("unreadable_record", "variables"): "variables",
    ("variable_value_kept", "variables"): "value",
    ("tab_record_of_other_kind", "tabs"): "tab",
    ("tab_list_of_other_kind", "tabs"): "tab member",
    ("document_member_kept", "project"): "member",
}


def decimal_position(record):
    """A node record with the numbers of its position as decimals: a save
    writes a node's place so, whatever the file held."""
    if not isinstance(record, dict) or not isinstance(record.get("position"), dict):
        return record
    record = copy.deepcopy(record)
    for key in ("x", "y"):
        value = record["position"].get(key)
        if isinstance(value, int) and not isinstance(value, bool):
            record["position"][key] = float(value)
    return record


def kept_as_they_were(report):
    """What the report says is kept as the file has it: ("nodes", tab,
    number), ..., ("variables", None, number), ("tab", tab, None), ("tab
    member", tab, key), ("member", None, key)."""
    found = []
    for entry in report.entries:
        where = entry["where"]
        what = KEPT_ENTRIES.get((entry["kind"], where.get("list")))
        if what in RECORD_LINES:
            found.append((what, where["tab"], where["record"]))
        elif what in ("variables", "value"):
            found.append((what, None, where["record"]))
        elif what == "tab":
            found.append((what, where["tab"], None))
        elif what == "tab member":
            found.append((what, where["tab"], where["member"]))
        elif what == "member":
            found.append((what, None, where["member"]))
    return found


def unnamed_differences(file, saved, report, editor=False, statuses=None):
    """What the first save holds otherwise than it may: of a record the
    mutations damaged (`statuses`; None: all of the file), what it holds
    otherwise than the file and no line of the report names; of any other
    record, what it holds otherwise than the file at all; of what the
    report says is kept as it was, what it does not hold identically."""
    unnamed = []
    if not isinstance(file, dict):
        return ["the file is no object but loaded"]

    def damaged(path):
        return statuses is None or statuses.get(tuple(path)) == DAMAGED

    def told(path):
        return "" if damaged(path) else " (a record the file holds readable)"

    # Members a save sets from the editor whatever the file holds: the name
    # of its file, the view, the selected tab, the count of variables; and
    # the objects it adds where the file has none.
    by_design = {("project_info", "name"), ("grids", "view_state", "center_x"), ("grids", "view_state", "center_y"),
                 ("grids", "view_state", "zoom_level"), ("grids", "last_grid_id"), ("sidebar", "var_counter")}
    added = {("grids",), ("grids", "grid_tabs"), ("grids", "view_state"), ("grids", "last_grid_id"), ("sidebar",),
             ("sidebar", "variables"), ("sidebar", "var_counter"), ("project_info",), ("project_info", "name")}

    def member_line(path):
        return names_member(report, ".".join(str(p) for p in path)) or (
            len(path) > 1 and names_member(report, ".".join(str(p) for p in path[:-1])))

    def members(f, s, path):
        for key in list(f) + [k for k in s if k not in f]:
            at = path + (key,)
            if at in by_design or at == ("grids", "grid_tabs") or at == ("sidebar", "variables"):
                continue
            if key not in s:
                if not (damaged(at) and member_line(at)):
                    unnamed.append("member %s lost%s" % (at, told(at)))
            elif key not in f:
                # A member a damaged object lacks may come back from its default.
                if at not in added and not (damaged(path) and member_line(at)):
                    unnamed.append("member %s added" % (at,))
            elif isinstance(f[key], dict) and isinstance(s[key], dict) and at in {
                    ("grids",), ("grids", "view_state"), ("sidebar",), ("project_info",)}:
                members(f[key], s[key], at)
            elif not same(f[key], s[key]) and not (damaged(at) and member_line(at)):
                unnamed.append("member %s changed%s" % (at, told(at)))

    members(file, saved, ())
    # The tabs, in order.
    file_tabs = file.get("grids", {}).get("grid_tabs", {}) if isinstance(file.get("grids"), dict) else {}
    file_tabs = file_tabs if isinstance(file_tabs, dict) else {}
    saved_tabs = saved["grids"]["grid_tabs"]
    if editor and not file_tabs and len(saved_tabs) == 1:
        saved_tabs = {}  # the editor gives a project without tabs one, and says so
    if len(file_tabs) != len(saved_tabs):
        return unnamed + ["%d tabs in the file, %d saved" % (len(file_tabs), len(saved_tabs))]
    renumbered = renumbered_ids(report)
    moves = moved_ports(report)
    # What the report keeps as it was, by the name the tab is saved under.
    saved_name = {stored: name for stored, name in zip(file_tabs, saved_tabs)}
    for what, tab, which in kept_as_they_were(report):
        stored = next((n for n, now in saved_name.items() if now == tab), None) if tab is not None else None
        if what in RECORD_LINES:
            f = as_list(as_dict(file_tabs.get(stored)).get(what))
            s = as_list(as_dict(saved_tabs.get(tab)).get(what))
            if which > len(f) or which > len(s):
                unnamed.append("tab %r: %s record %d kept as it was is not saved" % (tab, what, which))
                continue
            ids = renumbered.get(tab, {})
            ends = ("start_port", "end_port") if what == "connections" else ()
            fr = f[which - 1]
            # A kept wire of a node its package numbers otherwise names the
            # port by its place now, and says so.
            if what == "connections":
                fr = with_ports(fr, moves.get((tab, which)))
            fr = with_ids(fr, ids, ends) if what != "comments" else fr
            sr = s[which - 1]
            if what == "nodes":
                fr, sr = decimal_position(fr), decimal_position(sr)
                # An id the model cannot keep, or none, is given anew, and
                # said so: the record is kept but for it.
                if any(entry["kind"] == "renumbered_id" for entry in report.where(list="nodes", tab=tab,
                                                                                  record=which)) and \
                        isinstance(fr, dict) and isinstance(sr, dict):
                    fr, sr = dict(fr), dict(sr)
                    fr.pop("id_in_grid", None)
                    sr.pop("id_in_grid", None)
                # A place the model cannot hold (an infinity, an integer past
                # what a decimal holds) stands elsewhere, and said so: the
                # record is kept but for that number.
                for key in ("x", "y"):
                    if any(entry["kind"] == "position_moved" for entry in
                           report.where(list="nodes", tab=tab, record=which, member="position." + key)) and \
                            isinstance(as_dict(fr).get("position"), dict) and \
                            isinstance(as_dict(sr).get("position"), dict):
                        fr, sr = copy.deepcopy(fr), copy.deepcopy(sr)
                        fr["position"].pop(key, None)
                        sr["position"].pop(key, None)
            if not identical(fr, sr):
                unnamed.append("tab %r: %s record %d, kept as it was, is saved otherwise" % (tab, what, which))
        elif what == "variables":
            f = as_list(as_dict(file.get("sidebar")).get("variables"))
            s = saved["sidebar"]["variables"]
            if which > len(f) or which > len(s) or not identical(f[which - 1], s[which - 1]):
                unnamed.append("variable record %d, kept as it was, is saved otherwise" % which)
        elif what == "value":
            f = as_list(as_dict(file.get("sidebar")).get("variables"))
            s = saved["sidebar"]["variables"]
            if which > len(f) or which > len(s) or not identical(as_dict(f[which - 1]).get("value"),
                                                                 as_dict(s[which - 1]).get("value")):
                unnamed.append("the value of variable record %d, kept as it was, is saved otherwise" % which)
        elif what == "tab":
            if stored is None or not identical(file_tabs[stored], saved_tabs[tab]):
                unnamed.append("tab record %r, kept as it was, is saved otherwise" % tab)
        elif what == "tab member":
            if stored is None or not identical(as_dict(file_tabs[stored]).get(which),
                                               as_dict(saved_tabs[tab]).get(which)):
                unnamed.append("the %s of tab %r, kept as they were, are saved otherwise" % (which, tab))
        elif which not in file or not identical(file[which], saved.get(which)):
            unnamed.append("the project's %s, kept as it was, is saved otherwise" % which)
    for (stored_name, record), (name, saved_record) in zip(file_tabs.items(), saved_tabs.items()):
        tab_path = ("grids", "grid_tabs", stored_name)
        if name != stored_name and not any(entry["where"].get("tab") == stored_name[:200]
                                           for entry in report.of("tab_renamed") if
                                           entry["where"].get("loaded_as") == name):
            unnamed.append("tab %r saved as %r" % (stored_name, name))
        if not isinstance(record, dict) or not isinstance(saved_record, dict):
            if not same(record, saved_record):
                unnamed.append("tab record %r not kept" % stored_name)
            continue
        for key in list(record) + [k for k in saved_record if k not in record]:
            f, s = record.get(key), saved_record.get(key)
            tab_line = bool(report.where(list="tabs", tab=name, member=key))
            if key in RECORD_LINES and isinstance(f, list) and isinstance(s, list):
                if len(f) != len(s):
                    unnamed.append("tab %r: %d %s in the file, %d saved" % (name, len(f), key, len(s)))
                    continue
                ids = renumbered.get(name, {})
                ends = ("start_port", "end_port") if key == "connections" else ()
                for i, (fr, sr) in enumerate(zip(f, s), start=1):
                    if key == "nodes":
                        fr, sr = without_derived_members(fr, sr)
                    elif key == "connections":
                        # The ports a restore names by the ids the nodes had then.
                        fr, sr = wire_without_its_type(with_ids(with_ports(fr, moves.get((name, i))), ids, ends), sr)
                    if same(with_ids(fr, ids, ends) if key == "nodes" else fr, sr):
                        continue
                    at = tab_path + (key, i - 1)
                    if not damaged(at) or not names_record(report, key, name, i):
                        unnamed.append("tab %r: %s record %d%s" % (name, key, i, told(at)))
            else:
                # A member the file's record lacks was lacked by a damaged record.
                place = tab_path + (key,) if key in record else tab_path
                if not same(f, s) and not (damaged(place) and tab_line):
                    unnamed.append("tab %r: member %r%s" % (name, key, told(place)))
    # The variables, in order.
    file_sidebar = file.get("sidebar") if isinstance(file.get("sidebar"), dict) else {}
    records = file_sidebar.get("variables")
    if records is None or records == []:
        records = []
    saved_records = saved["sidebar"]["variables"]
    if not isinstance(records, list):
        if not report.of("variables_not_a_list", "variables_null"):
            unnamed.append("the variables list")
    elif len(records) != len(saved_records):
        unnamed.append("%d variables in the file, %d saved" % (len(records), len(saved_records)))
    else:
        for i, (fr, sr) in enumerate(zip(records, saved_records), start=1):
            at = ("sidebar", "variables", i - 1)
            if not same(fr, sr) and not (damaged(at) and any(
                    entry["where"].get("record") == i or entry["kind"] == "more_lines"
                    for entry in report.where(list="variables"))):
                unnamed.append("variable record %d%s" % (i, told(at)))
    return unnamed


# ---- where files load ------------------------------------------------------------------


class Headless:
    """A workspace of this process, as a node package's host has it."""

    name = "workspace"

    def __init__(self):
        self.ws = Workspace()
        self.document = None

    def load(self, path):
        try:
            self.document = self.ws.load_project(str(path))
        except Exception as error:  # refused: the open project stays
            return False, Report([], [str(error)])
        report = Report(self.ws.load_entries, self.ws.load_problems)
        assert len(report.entries) == len(report.lines), "the entries are not the report's lines one for one"
        return True, report

    def save(self, path):
        self.ws.save_project(str(path), self.document)

    def clear(self):
        self.ws.clear_workspace()
        self.document = None

    def close(self):
        self.ws.close_all_tabs()


class ThroughTheEditor:
    """The running editor, through its test routes."""

    name = "editor"

    def __init__(self, editor):
        self.editor = editor

    def load(self, path):
        status, answer = self.editor.post("/api/workspace/load", {"path": str(path)})
        assert self.editor.get("/api/health") == (200, {"success": True, "status": "ok"}), "the editor stopped"
        if status == 200:
            return True, Report([], [])
        if answer.get("problems") is not None:
            # The answer carries the lines' entries, one for one up to its
            # bound (past it, one more_entries entry counts the rest).
            report = Report(answer["report_entries"], answer["problems"])
            cut = report.entries[-1:] and report.entries[-1]["kind"] == "more_entries"
            assert cut or len(report.entries) == len(report.lines), "the entries are not the lines one for one"
            return True, report
        assert "timeout" not in answer.get("error", ""), answer
        return False, Report([], [answer.get("error", "")])

    def save(self, path):
        self.editor.ok("POST", "/api/workspace/save", {"path": str(path)})

    def clear(self):
        self.editor.clear()

    def close(self):
        pass


# ---- the table ---------------------------------------------------------------------------


@dataclass
class Row:
    name: str
    seed: int
    base: str
    kinds: tuple
    mutations: int
    files: int
    route: str = "workspace"
    # "alone", "after another load", "twice", "load, clear, load", "during a run"
    sequence: str = "alone"


# This run's seed: another each run unless QUORVEL_FUZZ_SEED names one (to
# repeat a run); each row's name holds its own, derived from it.
RUN_SEED = int(os.environ.get("QUORVEL_FUZZ_SEED") or random.SystemRandom().randrange(1, 10 ** 6))


def row_seed(offset):
    return RUN_SEED * 100 + offset


ROWS = [
    Row("every kind, one each", row_seed(1), "catalogue", ALL_KINDS, 1, 160),
    Row("every kind, three each", row_seed(2), "catalogue", ALL_KINDS, 3, 80),
    Row("records duplicated", row_seed(3), "catalogue", ("duplicate record, first", "duplicate record, last",
                                                         "duplicated tab", "duplicated variable", "duplicated input"),
        2, 50),
    Row("numbers and kinds", row_seed(4), "catalogue", ("wrong kind", "edge number", "container kind"), 2, 60),
    Row("members", row_seed(5), "catalogue", ("deleted member", "renamed member", "unknown member"), 2, 60),
    Row("the small project, every kind", row_seed(6), "small", ALL_KINDS, 2, 120),
    Row("after another load", row_seed(7), "small", ALL_KINDS, 2, 30, sequence="after another load"),
    Row("twice", row_seed(8), "catalogue", ALL_KINDS, 1, 15, sequence="twice"),
    Row("load, clear, load", row_seed(9), "small", ALL_KINDS, 2, 30, sequence="load, clear, load"),
    Row("through the editor", row_seed(10), "catalogue", ALL_KINDS, 2, 25, route="editor"),
    Row("through the editor after another load", row_seed(11), "small", ALL_KINDS, 2, 15, route="editor",
        sequence="after another load"),
    Row("through the editor during a run", row_seed(12), "small", ALL_KINDS, 2, 6, route="editor",
        sequence="during a run"),
]

# Files that failed once: (row name, its seed then, file number); each runs
# on its own, with that seed.
FIXED = [
    # A GET node's record lost a member this version does not know.
    ("members", 424205, 35),
    # An output entry's renamed member changed places between two saves.
    ("members", 424205, 58),
    # A node without its package was saved with an input value it cannot
    # hold written over ...
    ("records duplicated", 202403, 35),
    # ... or with the copy of a value its record lacks filled in.
    ("every kind, three each", 41924502, 17),
    # A position of 2^53 + 1 was saved as 2^53 without a word.
    ("twice", 55069308, 0),
    # A copy of a tab that had lost its lists was taken for a whole one.
    ("after another load", 11496107, 21),
    # A kept record whose place is an infinity stands at 0, and says so.
    ("numbers and kinds", 55430204, 43),
    ("every kind, three each", 66009802, 75),
    # Two records of one id out of range: the second was kept, and loaded
    # from the save.
    ("the small project, every kind", 64852106, 30),
]


def row_id(row):
    return "%s (seed %d)" % (row.name, row.seed)


@pytest.fixture(scope="module")
def bases():
    return {"catalogue": catalogue_project(), "small": small_project()}


def loaded_alone(route, path, folder):
    """The save of `path` loaded into a workspace of its own."""
    alone = Headless() if route.name == "workspace" else route
    if route.name != "workspace":
        route.clear()
    loaded, _ = alone.load(path)
    target = folder / "alone" / "project.qvl"
    target.parent.mkdir(parents=True, exist_ok=True)
    if loaded:
        alone.save(target)
    if alone is not route:
        alone.close()
    return target.read_bytes() if loaded else None


def endless_project(folder):
    """Begin -> For Loop to 10^15 whose body prints "running", written as the
    workspace writes it."""
    ws = Workspace()
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    loop = graph.create_node(definition("default.flow_control.dravonesk"), 250, 0)
    loop.get_parameter_by_name("Last Index").set_value(10 ** 15)
    loop.update_json()
    shown = graph.create_node(definition(PRINT), 550, 0)
    shown.get_parameter_by_name("ToPrint").set_value("running")
    shown.update_json()
    begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(loop.get_main_entry_port())
    loop.get_output_by_name("Loop Body").set_connection(new_connection=True).connect_ports(shown.get_main_entry_port())
    path = folder / "endless.qvl"
    path.write_text(dump(ws.get_project_data()), encoding="utf-8")
    ws.close_all_tabs()
    return path


def start_a_run(editor, folder):
    """The endless project running; the run request's answer lands in the
    returned dict once the run ends."""
    assert editor.post("/api/workspace/load", {"path": str(endless_project(folder))})[0] == 200
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    answer = {}

    def request():
        answer["reply"] = editor.post("/api/execution/run", {}, timeout=300)

    thread = threading.Thread(target=request, daemon=True)
    thread.start()
    answer["thread"] = thread
    deadline = time.monotonic() + 120
    while not editor.ok("GET", "/api/execution/status")["is_executing"]:
        assert time.monotonic() < deadline, "the endless graph did not start"
        time.sleep(0.05)
    return answer


def check_file(route, row, number, mutated, folder, other):
    """Loads, saves, loads and saves one file and checks what must hold."""
    data = mutated.data
    where = "row %r, file %d (seed %d)" % (row.name, number, file_seed(row, number))
    path = folder / "file.qvl"
    path.write_bytes(data)
    route.load(other)
    run = None
    if row.sequence == "during a run":
        run = start_a_run(route.editor, folder)
    elif row.sequence == "load, clear, load":
        route.load(path)
        route.clear()
    elif row.sequence == "twice":
        route.load(path)
    # A file that cannot be read leaves the open project as it was.
    before = folder / "before" / "project.qvl"
    before.parent.mkdir(parents=True, exist_ok=True)
    if run is None:
        route.save(before)
    started = time.monotonic()
    loaded, report = route.load(path)
    took = time.monotonic() - started
    assert took < LOAD_BOUND, "%s: the load took %.1f s" % (where, took)
    if run is not None:
        # A load ends the run first; a file refused leaves it running.
        executing = route.editor.ok("GET", "/api/execution/status")["is_executing"]
        assert executing is not loaded, (where, loaded, executing)
        if executing:
            route.editor.ok("POST", "/api/execution/stop", {})
        run["thread"].join(timeout=60)
        # Ended by the load or by the stop: answered as a run its caller
        # stopped, never as a success.
        status, record = run["reply"]
        assert (status, record["success"], record["error"]) == (400, False, "Execution stopped by the caller"), (
            where, run)
        if not loaded:
            return
    if not loaded:
        again = folder / "again" / "project.qvl"
        again.parent.mkdir(parents=True, exist_ok=True)
        route.save(again)
        assert again.read_bytes() == before.read_bytes(), "%s: a refused file changed the open project" % where
        return
    first, second = folder / "one" / "project.qvl", folder / "two" / "project.qvl"
    first.parent.mkdir(parents=True, exist_ok=True)
    second.parent.mkdir(parents=True, exist_ok=True)
    route.save(first)
    saved = json.loads(first.read_text(encoding="utf-8"))
    try:
        file = json.loads(data.decode("utf-8-sig"))
    except ValueError:
        file = None
    if file is not None:
        unnamed = unnamed_differences(file, saved, report, editor=route.name == "editor",
                                      statuses=mutated.statuses)
        assert not unnamed, "%s: unnamed changes %s\nreport: %s" % (where, unnamed, report.lines[:40])
    loaded_again, _ = route.load(first)
    assert loaded_again, "%s: its own save is refused" % where
    route.save(second)
    assert second.read_bytes() == first.read_bytes(), "%s: the second save differs from the first" % where
    if row.sequence != "alone":
        alone = loaded_alone(route, path, folder)
        assert alone == first.read_bytes(), "%s: the save %s differs from the file's alone" % (where, row.sequence)


def file_seed(row, number):
    return row.seed * 1000 + number


def run_row(row, bases, tmp_path, editor_factory, numbers=None):
    route = Headless() if row.route == "workspace" else ThroughTheEditor(editor_factory())
    other = tmp_path / "other.qvl"
    other.write_text(dump(bases["small" if row.base == "catalogue" else "catalogue"]), encoding="utf-8")
    try:
        for number in numbers if numbers is not None else range(row.files):
            mutated = mutated_file(bases[row.base], file_seed(row, number), row.kinds, row.mutations)
            folder = tmp_path / ("file%d" % number)
            folder.mkdir()
            # Printed first: a crash still names the file.
            print("%s, file %d (seed %d): %s" % (row.name, number, file_seed(row, number), ", ".join(mutated.kinds)),
                  flush=True)
            check_file(route, row, number, mutated, folder, other)
    finally:
        route.close()


@pytest.fixture
def editor_factory(request):
    return lambda: request.getfixturevalue("workspace")


def wired_nodes(tab):
    ids = {end["node_id"] for wire in tab["connections"] for end in (wire["start_port"], wire["end_port"])}
    return [node for node in tab["nodes"] if node["id_in_grid"] in ids and node.get("parameters")]


def port_places(record):
    """A node record's ports by id, from 1: the main entry, the main exit
    unless deferred, each entry of parameters, fields and outputs, then a
    deferred main exit; each as (list, name)."""
    deferred = bool(record.get("_force_deferred_main_output"))
    places = [("main", "entry")] if record.get("main_input") else []
    if record.get("main_output") and not deferred:
        places.append(("main", "exit"))
    for key in ("parameters", "fields", "outputs"):
        places += [(key, json.dumps(entry.get("name") if isinstance(entry, dict) else None))
                   for entry in record.get(key, [])]
    if record.get("main_output") and deferred:
        places.append(("main", "exit"))
    return places


def wire_ends(tab):
    """Each wire record of a tab as the ports it names: (node id, list,
    name) of both ends, in the order of the records."""
    places = {node["id_in_grid"]: port_places(node) for node in tab["nodes"]}

    def end(port):
        named = places[port["node_id"]]
        return (port["node_id"],) + (named[port["port_id"] - 1] if 0 < port["port_id"] <= len(named) else ("none",))
    return [(end(wire["start_port"]), end(wire["end_port"])) for wire in tab["connections"]]


@pytest.mark.parametrize("which", ["first", "last"])
def test_a_renamed_input_record_on_every_wired_node_moves_no_wire(which, bases, tmp_path):
    """Every wired node of the catalogue's project has one input record named
    as no input of its type is (as an older package version may have it): the
    record is kept where it stood, the type's input joins the node, and every
    wire names the ports the file's did, save after save."""
    data = copy.deepcopy(bases["catalogue"])
    tab = data["grids"]["grid_tabs"]["Main"]
    renamed = wired_nodes(tab)
    assert len(renamed) > 40
    for node in renamed:
        entry = node["parameters"][0 if which == "first" else -1]
        entry["name"] = entry["name"] + " (old)"
    path = tmp_path / "file.qvl"
    path.write_text(dump(data), encoding="utf-8")
    route = Headless()
    try:
        saves = []
        for turn in ("one", "two"):
            loaded, report = route.load(path)
            assert loaded, report.lines
            if turn == "one":
                reported = report
            path = tmp_path / turn / "project.qvl"
            path.parent.mkdir()
            route.save(path)
            saves.append(path.read_bytes())
    finally:
        route.close()
    assert saves[1] == saves[0]
    whole = json.loads(saves[0].decode("utf-8"))
    assert not unnamed_differences(data, whole, reported)
    saved = whole["grids"]["grid_tabs"]["Main"]
    assert len(saved["connections"]) == len(tab["connections"])
    moved = [(i, was, now) for i, (was, now) in enumerate(zip(wire_ends(tab), wire_ends(saved)), start=1)
             if was != now]
    assert not moved, moved[:10]
    # Every input record of the file is in the save, in the order it had.
    for before, after in zip(tab["nodes"], saved["nodes"]):
        names_now = [e.get("name") for e in after["parameters"]]
        kept = [e.get("name") for e in before["parameters"]]
        assert [n for n in names_now if n in kept] == kept, (before["type"], kept, names_now)


@pytest.mark.parametrize("row", ROWS, ids=[row_id(row) for row in ROWS])
def test_the_loader_keeps_its_rules_under_mutation(row, bases, tmp_path, editor_factory):
    run_row(row, bases, tmp_path, editor_factory)


@pytest.mark.parametrize("name,seed,number", FIXED, ids=["%s (seed %d), file %d" % row for row in FIXED])
def test_a_file_that_once_failed_keeps_the_rules(name, seed, number, bases, tmp_path, editor_factory):
    [row] = [r for r in ROWS if r.name == name]
    run_row(dataclasses.replace(row, seed=seed), bases, tmp_path, editor_factory, numbers=[number])


# ---- the fuzzer's own parts ---------------------------------------------------------------


def test_the_bases_hold_every_kind_of_record(bases, tmp_path):
    """Every node type of the catalogue, every kind of variable, several
    tabs, comment boxes, many wires bent more than once, records a load
    keeps as they are and members this version does not know."""
    data = bases["catalogue"]
    tabs = data["grids"]["grid_tabs"]
    types = {n.get("type") for tab in tabs.values() if isinstance(tab, dict) for n in tab["nodes"]}
    assert {e["type"] for e in catalogue()} <= types
    kinds = {(v["var_type_str"], v["data_structure"]) for v in data["sidebar"]["variables"]}
    assert set(variable_kinds()) <= kinds
    assert len(tabs) >= 3
    main = tabs["Main"]
    assert len(main["comments"]) >= 2
    bent = [w for w in main["connections"] if len(w["intermediate_points"]) > 1]
    assert len(bent) >= 10, len(bent)
    path = tmp_path / "catalogue.qvl"
    path.write_text(dump(data), encoding="utf-8")
    route = Headless()
    loaded, report = route.load(path)
    route.close()
    assert loaded
    # (kind, where it must hold, how its detail starts)
    for kind, place, what in (("missing_package", {"list": "nodes"}, MISSING_TYPE),
                              ("unreadable_record", {"list": "nodes", "tab": "Kept", "record": 2}, ""),
                              ("wire_not_restored", {"list": "connections", "tab": "Kept", "record": 1}, ""),
                              ("unreadable_record", {"list": "comments", "tab": "Kept", "record": 1}, ""),
                              ("tab_record_of_other_kind", {"list": "tabs", "tab": "Not a record"}, "a list"),
                              ("unreadable_record", {"list": "variables", "name": "int_single"}, ""),
                              ("variable_value_kept", {"list": "variables", "name": "wrong"},
                               "'text' is not of its type")):
        assert any(entry["kind"] == kind and entry["what"].startswith(what) for entry in report.where(**place)), (
            kind, place, report.lines)


# Shapes an earlier mutation may leave a document in.
ODD_SHAPES = {
    "nodes an integer": lambda d: d["grids"]["grid_tabs"]["Main"].update(nodes=7),
    "a tab a list": lambda d: d["grids"]["grid_tabs"].update(Main=[1, {"nodes": 2}]),
    "grid_tabs a list": lambda d: d["grids"].update(grid_tabs=[{"nodes": []}]),
    "grids null": lambda d: d.update(grids=None),
    "sidebar a number": lambda d: d.update(sidebar=5),
    "variables an object": lambda d: d["sidebar"].update(variables={"a": [1]}),
    "parameters a text": lambda d: d["grids"]["grid_tabs"]["Main"]["nodes"][1].update(parameters="x"),
    "a node record a list": lambda d: d["grids"]["grid_tabs"]["Main"]["nodes"].__setitem__(1, [1, 2]),
    "an empty document": lambda d: d.clear(),
}


@pytest.mark.parametrize("shape", ODD_SHAPES, ids=list(ODD_SHAPES))
def test_the_mutator_never_raises(shape, bases):
    """Whatever shape earlier mutations left, each kind of mutation, in
    every order a seed gives, does what it can and raises nothing."""
    data = copy.deepcopy(bases["small"])
    ODD_SHAPES[shape](data)
    for seed in range(30):
        for kind in ALL_KINDS:
            mutated_file(data, seed, (kind,), 3)
        mutated_file(data, seed, ALL_KINDS, 6)


def record_of(data, tab, key, test):
    return [r for r in data["grids"]["grid_tabs"][tab][key] if test(r)][0]


def printer_record(data):
    return record_of(data, "Main", "nodes", lambda n: n.get("written_by"))


def bent_wire(data):
    return record_of(data, "Main", "connections", lambda w: len(w["intermediate_points"]) > 1 and "colour" not in w)


def drop_member(file, save, report, statuses):
    del printer_record(save)["written_by"]
    return file, save, report, statuses


def drop_member_though_named(file, save, report, statuses):
    # A line that names the loss excuses nothing of a record that was whole.
    index = save["grids"]["grid_tabs"]["Main"]["nodes"].index(printer_record(save))
    del printer_record(save)["written_by"]
    entry = {"kind": "saved_otherwise", "where": {"tab": "Main", "list": "nodes", "record": index + 1},
             "what": "at 'written_by' the file holds {'version': 99} and the save nothing"}
    return file, save, report.plus(entry), statuses


def drop_bend_point(file, save, report, statuses):
    bent_wire(save)["intermediate_points"].pop()
    return file, save, report, statuses


def change_value(file, save, report, statuses):
    variable = [v for v in save["sidebar"]["variables"] if v["var_name"] == "int_single"][0]
    variable["value"] = 4
    return file, save, report, statuses


def change_input_value(file, save, report, statuses):
    printer_record(save)["parameters"][0]["default"] = "changed"
    return file, save, report, statuses


def fill_in_a_default(file, save, report, statuses):
    # The file's wire lacks its bend points (damaged there), the save gives
    # it an empty list, and no line says so.
    index = file["grids"]["grid_tabs"]["Main"]["connections"].index(bent_wire(file))
    del file["grids"]["grid_tabs"]["Main"]["connections"][index]["intermediate_points"]
    save["grids"]["grid_tabs"]["Main"]["connections"][index]["intermediate_points"] = []
    statuses = dict(statuses)
    statuses[("grids", "grid_tabs", "Main", "connections", index)] = DAMAGED
    return file, save, report, statuses


def fill_in_a_member(file, save, report, statuses):
    variable = [v for v in save["sidebar"]["variables"] if v["var_name"] == "float_single"][0]
    variable["note"] = ""
    return file, save, report, statuses


def mark_a_kept_record(file, save, report, statuses):
    # What the load keeps as it was is saved with the program's mark.
    record_of(save, "Kept", "nodes", lambda n: n.get("type") == MISSING_TYPE)["_missing_package_error"] = \
        "Missing package definition: nowhere"
    return file, save, report, statuses


def reorder_a_kept_record(file, save, report, statuses):
    record = record_of(save, "Kept", "nodes", lambda n: n.get("type") == MISSING_TYPE)
    items = list(record.items())
    record.clear()
    record.update(reversed(items))
    return file, save, report, statuses


def lose_a_top_member(file, save, report, statuses):
    del save["written_with"]
    return file, save, report, statuses


def lose_a_record(file, save, report, statuses):
    save["grids"]["grid_tabs"]["Main"]["comments"].pop()
    return file, save, report, statuses


def a_tab_record_as_a_list(file, save, report, statuses):
    save["grids"]["grid_tabs"]["Kept"] = list(save["grids"]["grid_tabs"]["Kept"].values())
    return file, save, report, statuses


# Each row changes the base's file, its true save, the load's report and
# what the mutations touched (file, save, report, statuses -> the same),
# as a loader that loses or adds would.
CHECKER_TABLE = {
    "a member dropped": drop_member,
    "a member dropped, the loss named": drop_member_though_named,
    "a bend point dropped": drop_bend_point,
    "a variable's value changed": change_value,
    "an input's value changed": change_input_value,
    "an unnamed default filled in": fill_in_a_default,
    "a member filled in": fill_in_a_member,
    "a kept record marked": mark_a_kept_record,
    "a kept record's members in another order": reorder_a_kept_record,
    "a member of the project lost": lose_a_top_member,
    "a record lost": lose_a_record,
    "a tab record of another shape": a_tab_record_as_a_list,
}


@pytest.fixture(scope="module")
def true_save(bases, tmp_path_factory):
    folder = tmp_path_factory.mktemp("true_save")
    path = folder / "file.qvl"
    path.write_text(dump(bases["catalogue"]), encoding="utf-8")
    route = Headless()
    loaded, report = route.load(path)
    assert loaded
    route.save(folder / "saved.qvl")
    route.close()
    return json.loads(path.read_text(encoding="utf-8")), json.loads((folder / "saved.qvl").read_text("utf-8")), report


def test_the_checker_passes_the_true_save(true_save):
    file, save, report = true_save
    assert unnamed_differences(file, save, report, statuses={}) == []


@pytest.mark.parametrize("row", CHECKER_TABLE, ids=list(CHECKER_TABLE))
def test_the_checker_fails_a_save_that_loses_or_adds(row, true_save):
    file, save, report = copy.deepcopy(true_save)
    file, save, report, statuses = CHECKER_TABLE[row](file, save, report, {})
    assert unnamed_differences(file, save, report, statuses=statuses), row
