"""The loader's fuzzer. Seeded mutations of the suite's projects (one that
holds every node type of the shipped catalogue, wired, with comment boxes and
variables of every kind of value; a small one of two tabs), each file loaded,
saved, loaded again and saved again, headless in the workspace and through
the running editor. What must hold is checked by code, never read by eye:

  * nothing crashes, and each load ends within LOAD_BOUND seconds;
  * a file that cannot be read is refused and the open project stays whole;
  * the second save is the first byte for byte;
  * every record the first save holds otherwise than the file (numbers by
    value, members in any order) is named by a line of the load's report;
  * no record of the file is lost, none is added;
  * nothing of the project open before survives: a file loaded after
    another, twice, after a clear, or while a graph runs, saves as it does
    loaded alone.

The table ROWS holds every run: its seed, its project, its kinds of mutation,
how many mutations each file gets, how many files, where they load and in
what sequence. A failing file names its row, seed and file number; FIXED holds
the files that failed once, each a row of its own."""
import copy
import json
import math
import random
import re
import threading
import time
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


def catalogue_project():
    """Every node type of the catalogue on tab Main, 8 to a row, each data
    output wired to the first free input of a later node of its type, each
    main exit to the next main entry; a second tab Begin -> Print; two
    comment boxes; variables of several types and structures."""
    ws = Workspace()
    ws.variables.add_variable(variable_type_factory.create("int", "single", 3), "count")
    ws.variables.add_variable(variable_type_factory.create("float", "single", 0.5), "ratio")
    ws.variables.add_variable(variable_type_factory.create("string", "array", ["a", "b"]), "names")
    ws.variables.add_variable(variable_type_factory.create("bool", "single", True), "flag")
    ws.variables.add_variable(variable_type_factory.create("dict", "single", {"k": [1, 2.5, "x"]}), "table")
    graph = ws.add_new_tab("Main")
    [begin] = graph.get_all_nodes()
    nodes = [begin]
    for k, entry in enumerate(e for e in catalogue() if e["type"] != BEGIN):
        x, y = (k % 8) * 520.0, (k // 8) * 460.0 + 300.0
        if "mandatory.get" in entry["type"] or "mandatory.set" in entry["type"]:
            node = graph.create_variable_node("mandatory.get" in entry["type"], x, y, "count", "int", "single")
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
    return data


def small_project():
    """Begin -> Print "hello" on Main, an empty tab Other, a variable."""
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
    return data


def dump(data):
    return json.dumps(data, indent=4, ensure_ascii=False, allow_nan=True)


# ---- mutations ----------------------------------------------------------------------

EDGE_NUMBERS = ["1e999", "-1e999", "1e-400", "-1e-400", "9223372036854775808", "-9223372036854775809",
                "1" + "0" * 30, "5e-324", "-0.0", "1e22", "NaN", "Infinity", "-Infinity", "0", "-1",
                "2147483648", "9007199254740993", "1.7976931348623157e308"]
OTHER_KINDS = [0, 1, -7, 2.5, "", "text", True, False, None, [], {}, [1, "x"], {"k": 1}]


def places(data):
    """(container, key) of every value of the document, with its path, in an
    order a seed fixes."""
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


def lists_of_records(data):
    """The lists whose items are records: tab lists, variables, port lists."""
    found = []
    for container, key, path in places(data):
        child = container[key]
        if isinstance(child, list) and child and all(isinstance(item, dict) for item in child):
            found.append(child)
    return found


class Mutator:
    def __init__(self, rng):
        self.rng = rng
        self.texts = []  # (marker, literal) pairs put in as text

    def marker(self, literal):
        marker = "__EDGE_%d__" % len(self.texts)
        self.texts.append((marker, literal))
        return marker

    def pick(self, data, test=lambda value: True):
        found = [(c, k) for c, k, _ in places(data) if test(c[k])]
        return self.rng.choice(found) if found else (None, None)

    def wrong_kind(self, data):
        container, key = self.pick(data)
        if container is not None:
            container[key] = copy.deepcopy(self.rng.choice([v for v in OTHER_KINDS if type(v) is not type(container[key])]))

    def duplicate(self, data, first):
        lists = lists_of_records(data)
        if not lists:
            return
        records = self.rng.choice(lists)
        at = self.rng.randrange(len(records))
        copied = copy.deepcopy(records[at])
        # A copy that differs, so that it tells which of the two loaded.
        members = [k for k, v in copied.items() if isinstance(v, (str, int, float)) and not isinstance(v, bool)]
        if members:
            member = self.rng.choice(members)
            copied[member] = copy.deepcopy(self.rng.choice(OTHER_KINDS))
        records.insert(at if first else at + 1, copied)

    def deleted_member(self, data):
        container, key = self.pick(data, lambda value: True)
        if isinstance(container, dict):
            del container[key]
        elif isinstance(container, list):
            container.pop(key)

    def renamed_member(self, data):
        found = [(c, k) for c, k, _ in places(data) if isinstance(c, dict)]
        if found:
            container, key = self.rng.choice(found)
            renamed = {(k + self.rng.choice(["_old", "s", "X"]) if k == key else k): v for k, v in container.items()}
            container.clear()
            container.update(renamed)

    def unknown_member(self, data):
        found = [c[k] for c, k, _ in places(data) if isinstance(c[k], dict)] + [data]
        target = self.rng.choice(found)
        target["added_%d" % self.rng.randrange(1000)] = copy.deepcopy(self.rng.choice(OTHER_KINDS))

    def edge_number(self, data):
        container, key = self.pick(data, lambda value: isinstance(value, (int, float)) and not isinstance(value, bool))
        if container is None:
            container, key = self.pick(data)
        if container is not None:
            container[key] = self.marker(self.rng.choice(EDGE_NUMBERS))

    def container_kind(self, data):
        container, key = self.pick(data, lambda value: isinstance(value, (dict, list)))
        if container is not None:
            value = container[key]
            container[key] = self.rng.choice([list(value.values()) if isinstance(value, dict) else
                                              {str(i): v for i, v in enumerate(value)}, [value], {"value": value}])

    def duplicated_tab(self, data):
        tabs = data.get("grids", {}).get("grid_tabs")
        if isinstance(tabs, dict) and tabs:
            name = self.rng.choice(list(tabs))
            tabs[name + " copy"] = copy.deepcopy(tabs[name])

    def duplicated_variable(self, data):
        records = data.get("sidebar", {}).get("variables")
        if isinstance(records, list) and records:
            at = self.rng.randrange(len(records))
            copied = copy.deepcopy(records[at])
            if isinstance(copied, dict):
                copied["value"] = copy.deepcopy(self.rng.choice(OTHER_KINDS))
            records.insert(self.rng.choice([at, at + 1]), copied)

    def duplicated_input(self, data):
        nodes = [n for t in data.get("grids", {}).get("grid_tabs", {}).values() if isinstance(t, dict)
                 for n in t.get("nodes", []) if isinstance(n, dict) and isinstance(n.get("parameters"), list)
                 and n["parameters"]]
        if nodes:
            entries = self.rng.choice(nodes)["parameters"]
            at = self.rng.randrange(len(entries))
            copied = copy.deepcopy(entries[at])
            if isinstance(copied, dict):
                copied["default"] = copied["editable_default"] = "copy %d" % self.rng.randrange(100)
            entries.insert(self.rng.choice([at, at + 1]), copied)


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


def mutated_file(base, seed, kinds, count):
    """The bytes of a file: `count` mutations of kinds from `kinds`, chosen by
    `seed`, of the base project; and the kinds it got."""
    rng = random.Random(seed)
    data = copy.deepcopy(base)
    mutator = Mutator(rng)
    chosen = [rng.choice(kinds) for _ in range(count)]
    for kind in chosen:
        if kind in KINDS:
            KINDS[kind](mutator, data)
    text = dump(data)
    for marker, literal in mutator.texts:
        text = text.replace('"%s"' % marker, literal)
    for kind in chosen:
        if kind in TEXT_KINDS:
            return TEXT_KINDS[kind](rng, text), chosen
    return text.encode("utf-8"), chosen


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


def names(problems, pattern):
    return any(re.search(pattern, line) for line in problems)


def q(name):
    return re.escape(name)


RECORD_LINES = {
    "nodes": [r"Node record {i} of tab '{t}'", r"Node '.*' \(-?\d+\) of tab '{t}', record {i}[:,]",
              r"\(node record {i} of tab '{t}'\)", r"more lines about the node records of tab '{t}'"],
    "connections": [r"Connection record {i} of tab '{t}'", r"more lines about the connection records of tab '{t}'"],
    "comments": [r"Comment record {i} of tab '{t}'", r"more lines about the comment records of tab '{t}'"],
}


def renumbered_ids(problems):
    """Of each tab, the ids the workspace gave nodes of an id an earlier tab
    held, old -> new (named so, with "its wires follow it")."""
    found = {}
    for line in problems:
        hit = re.search(r"Node '.*' \((\d+)\) of tab '(.*)': its id is held by .* gets the id (\d+)", line)
        if hit:
            found.setdefault(hit.group(2), {})[int(hit.group(1))] = int(hit.group(3))
    return found


def with_ids(record, ids, ends=()):
    record = copy.deepcopy(record)
    if not isinstance(record, dict):
        return record
    if not ends and isinstance(record.get("id_in_grid"), int):
        record["id_in_grid"] = ids.get(record["id_in_grid"], record["id_in_grid"])
    for end in ends:
        if isinstance(record.get(end), dict) and isinstance(record[end].get("node_id"), int):
            record[end]["node_id"] = ids.get(record[end]["node_id"], record[end]["node_id"])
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


def unnamed_differences(file, saved, problems, editor=False):
    """What the first save holds otherwise than the file, record by record,
    and no line of the report names."""
    unnamed = []
    if not isinstance(file, dict):
        return ["the file is no object but loaded"]
    # Members a save sets from the editor whatever the file holds: the name
    # of its file, the view, the selected tab, the count of variables; and
    # the objects it adds where the file has none.
    by_design = {("project_info", "name"), ("grids", "view_state", "center_x"), ("grids", "view_state", "center_y"),
                 ("grids", "view_state", "zoom_level"), ("grids", "last_grid_id"), ("sidebar", "var_counter")}
    added = {("grids",), ("grids", "grid_tabs"), ("grids", "view_state"), ("grids", "last_grid_id"), ("sidebar",),
             ("sidebar", "variables"), ("sidebar", "var_counter"), ("project_info",), ("project_info", "name")}

    def member_line(path):
        dotted = ".".join(str(p) for p in path)
        return names(problems, r"The project('s {0}| has no '{0}')".format(q(dotted))) or names(
            problems, r"The project's {0}".format(q(".".join(str(p) for p in path[:-1])))) if len(path) > 1 else \
            names(problems, r"The project('s {0}| has no '{0}')".format(q(dotted)))

    def members(f, s, path):
        for key in list(f) + [k for k in s if k not in f]:
            at = path + (key,)
            if at in by_design or at == ("grids", "grid_tabs") or at == ("sidebar", "variables"):
                continue
            if key not in s:
                if not member_line(at):
                    unnamed.append("member %s lost" % (at,))
            elif key not in f:
                if at not in added and not member_line(at):
                    unnamed.append("member %s added" % (at,))
            elif isinstance(f[key], dict) and isinstance(s[key], dict) and at in {
                    ("grids",), ("grids", "view_state"), ("sidebar",), ("project_info",)}:
                members(f[key], s[key], at)
            elif not same(f[key], s[key]) and not member_line(at):
                unnamed.append("member %s changed" % (at,))

    members(file, saved, ())
    # The tabs, in order.
    file_tabs = file.get("grids", {}).get("grid_tabs", {}) if isinstance(file.get("grids"), dict) else {}
    file_tabs = file_tabs if isinstance(file_tabs, dict) else {}
    saved_tabs = saved["grids"]["grid_tabs"]
    if editor and not file_tabs and len(saved_tabs) == 1:
        saved_tabs = {}  # the editor gives a project without tabs one, and says so
    if len(file_tabs) != len(saved_tabs):
        return unnamed + ["%d tabs in the file, %d saved" % (len(file_tabs), len(saved_tabs))]
    renumbered = renumbered_ids(problems)
    for (stored_name, record), (name, saved_record) in zip(file_tabs.items(), saved_tabs.items()):
        if name != stored_name and not names(problems, r"The tab named '{}' is loaded as '{}'".format(
                q(stored_name[:200]), q(name))):
            unnamed.append("tab %r saved as %r" % (stored_name, name))
        if not isinstance(record, dict):
            if not same(record, saved_record):
                unnamed.append("tab record %r not kept" % stored_name)
            continue
        for key in list(record) + [k for k in saved_record if k not in record]:
            f, s = record.get(key), saved_record.get(key)
            tab_line = names(problems, r"(tab '{0}'.*'{1}'|the {1} of tab '{0}')".format(q(name), q(key)))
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
                        fr, sr = wire_without_its_type(fr, sr)
                    if same(with_ids(fr, ids, ends) if key != "comments" else fr, sr):
                        continue
                    if not any(names(problems, p.format(i=i, t=q(name))) for p in RECORD_LINES[key]):
                        unnamed.append("tab %r: %s record %d" % (name, key, i))
            elif not same(f, s) and not tab_line:
                unnamed.append("tab %r: member %r" % (name, key))
    # The variables, in order.
    file_sidebar = file.get("sidebar") if isinstance(file.get("sidebar"), dict) else {}
    records = file_sidebar.get("variables")
    if records is None or records == []:
        records = []
    saved_records = saved["sidebar"]["variables"]
    if not isinstance(records, list):
        if not names(problems, r"The sidebar's 'variables'"):
            unnamed.append("the variables list")
    elif len(records) != len(saved_records):
        unnamed.append("%d variables in the file, %d saved" % (len(records), len(saved_records)))
    else:
        for i, (fr, sr) in enumerate(zip(records, saved_records), start=1):
            if not same(fr, sr) and not names(problems, r"(Variable record {} |more lines about the variable)".format(i)):
                unnamed.append("variable record %d" % i)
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
            return False, [str(error)]
        return True, list(self.ws.load_problems)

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
            return True, []
        if answer.get("problems") is not None:
            return True, answer["problems"]
        assert "timeout" not in answer.get("error", ""), answer
        return False, [answer.get("error", "")]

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


ROWS = [
    Row("every kind, one each", 113001, "catalogue", ALL_KINDS, 1, 160),
    Row("every kind, three each", 113002, "catalogue", ALL_KINDS, 3, 80),
    Row("records duplicated", 113003, "catalogue", ("duplicate record, first", "duplicate record, last",
                                                    "duplicated tab", "duplicated variable", "duplicated input"), 2, 50),
    Row("numbers and kinds", 113004, "catalogue", ("wrong kind", "edge number", "container kind"), 2, 60),
    Row("members", 113005, "catalogue", ("deleted member", "renamed member", "unknown member"), 2, 60),
    Row("the small project, every kind", 113006, "small", ALL_KINDS, 2, 120),
    Row("after another load", 113007, "small", ALL_KINDS, 2, 30, sequence="after another load"),
    Row("twice", 113008, "catalogue", ALL_KINDS, 1, 15, sequence="twice"),
    Row("load, clear, load", 113009, "small", ALL_KINDS, 2, 30, sequence="load, clear, load"),
    Row("through the editor", 113010, "catalogue", ALL_KINDS, 2, 25, route="editor"),
    Row("through the editor after another load", 113011, "small", ALL_KINDS, 2, 15, route="editor",
        sequence="after another load"),
    Row("through the editor during a run", 113012, "small", ALL_KINDS, 2, 6, route="editor",
        sequence="during a run"),
]

# Files that failed once: (row name, file number); each runs on its own.
FIXED = [
]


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


def check_file(route, row, number, data, folder, other, editor):
    """Loads, saves, loads and saves one file and checks what must hold."""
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
    loaded, problems = route.load(path)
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
        unnamed = unnamed_differences(file, saved, problems, editor=route.name == "editor")
        assert not unnamed, "%s: unnamed changes %s\nreport: %s" % (where, unnamed, problems[:40])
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
            data, kinds = mutated_file(bases[row.base], file_seed(row, number), row.kinds, row.mutations)
            folder = tmp_path / ("file%d" % number)
            folder.mkdir()
            # Printed first: a crash still names the file.
            print("%s, file %d (seed %d): %s" % (row.name, number, file_seed(row, number), ", ".join(kinds)),
                  flush=True)
            check_file(route, row, number, data, folder, other, None)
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
            loaded, problems = route.load(path)
            assert loaded, problems
            if turn == "one":
                reported = problems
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


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_the_loader_keeps_its_rules_under_mutation(row, bases, tmp_path, editor_factory):
    run_row(row, bases, tmp_path, editor_factory)


@pytest.mark.parametrize("name,number", FIXED, ids=["%s, file %d" % row for row in FIXED])
def test_a_file_that_once_failed_keeps_the_rules(name, number, bases, tmp_path, editor_factory):
    [row] = [r for r in ROWS if r.name == name]
    run_row(row, bases, tmp_path, editor_factory, numbers=[number])
