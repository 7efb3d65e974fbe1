"""A project holds only its own data, through the running editor's test
routes and tools: a cleared workspace (the clear route, the clear_workspace
tool, every tab closed) saves as a fresh editor's cleared workspace does,
nothing of the project before it; a node whose package is gone is saved as
its file has it, without the program's mark, and once another process puts
the package back the next load builds it from the package, without a
restart; a text default of the agents' create_variable is read as a value
of the variable's structure, or refused naming why. Each is loaded, saved,
loaded and saved again (the saves the same bytes), its report read, and
compiled and run."""
import copy
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.workspace import Workspace
from Quorvel.managers.data_manager import DataManager

from editor_harness import Editor, serving

PRINT = "default.debug.print"
PLUGIN = "gadget138"
ECHO = "plugins.%s.echo" % PLUGIN


def definition(node_type):
    for entry in DataManager.get_data("nodes")["nodes"]:
        if entry["type"] == node_type:
            return copy.deepcopy(entry)
    raise LookupError(node_type)


def printing_project(tabs=("Main",), text="secret"):
    """Begin -> Print `text` on each of `tabs`, as the workspace writes it."""
    ws = Workspace()
    for name in tabs:
        graph = ws.add_new_tab(name)
        [begin] = graph.get_all_nodes()
        shown = graph.create_node(definition(PRINT), 300, 0)
        shown.get_parameter_by_name("ToPrint").set_value(text)
        shown.update_json()
        begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(shown.get_main_entry_port())
    data = ws.get_project_data()
    ws.close_all_tabs()
    return data


def dump(data):
    return json.dumps(data, indent=4, ensure_ascii=False)


def run_lines(stdout):
    return [line[len("Print node : "):] for line in stdout.splitlines() if line.startswith("Print node : ")]


def saved(editor, folder):
    """The project saved to <folder>/project.qvl: its bytes."""
    path = folder / "project.qvl"
    path.parent.mkdir(parents=True, exist_ok=True)
    editor.ok("POST", "/api/workspace/save", {"path": str(path)})
    return path.read_bytes()


def loads_and_saves_again(editor, first, folder):
    """`first` (saved bytes) loaded, with its report; its save is the same
    bytes."""
    path = folder / "first.qvl"
    path.write_bytes(first)
    status, answer = editor.post("/api/workspace/load", {"path": str(path)})
    again = saved(editor, folder / "again")
    assert again == first, "the second save differs from the first"
    return status, answer


def compiles_and_runs(editor):
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    status, run = editor.post("/api/execution/run", {})
    assert status == 200 and run["success"], run
    return run_lines(run["stdout"])


@pytest.fixture(scope="module")
def fresh_cleared(tmp_path_factory):
    """What a fresh editor saves of its cleared workspace."""
    folder = tmp_path_factory.mktemp("fresh")
    fresh = Editor(folder / "home").start()
    try:
        fresh.clear()
        return saved(fresh, folder / "save")
    finally:
        fresh.stop()


# ---- a cleared workspace -----------------------------------------------------------


def secret_project():
    """Two tabs Begin -> Print "secret"; a description and members of its
    own in the document, project_info, grids, view_state and sidebar; its
    members in another order than the template's; a variable."""
    data = printing_project(tabs=("Main", "Second"))
    data["project_info"].update(description="secret description", owner="someone")
    data["written_by"] = "another version"
    data["grids"]["layout_hint"] = 3
    data["grids"]["view_state"]["rotation"] = 0.5
    data["sidebar"]["shown_width"] = 200
    data["sidebar"]["variables"] = [{"var_name": "kept", "var_type_str": "int", "data_structure": "single",
                                     "value": 4, "selected": False, "unique_id": 1, "is_readonly": False,
                                     "description": "secret note"}]
    return dict(reversed(list(data.items())))


def begin_at_zero(data):
    for tab in data["grids"]["grid_tabs"].values():
        for node in tab["nodes"]:
            node["id_in_grid"] = 0
    return data


CLEARS = {
    "the clear route": lambda editor: editor.clear(),
    "the clear_workspace tool": lambda editor: editor.tool("clear_workspace"),
    # The last tab gives way to a fresh one; the variables stay, as with
    # any tab closed.
    "every tab closed": lambda editor: [editor.tool("close_tab", index=0) for _ in range(2)] and
    editor.tool("delete_variable", name="kept"),
}


@pytest.mark.parametrize("way", CLEARS, ids=list(CLEARS))
def test_a_cleared_workspace_saves_nothing_of_the_project_before(way, editor, fresh_cleared, tmp_path):
    path = tmp_path / "secret.qvl"
    path.write_text(dump(secret_project()), encoding="utf-8")
    assert editor.post("/api/workspace/load", {"path": str(path)}) == (200, {"success": True})
    CLEARS[way](editor)
    first = saved(editor, tmp_path / "cleared")
    assert b"secret" not in first and b"someone" not in first and b"layout_hint" not in first
    if way == "every tab closed":
        # Begin takes the id the counter hands out, not 0.
        assert dump(begin_at_zero(json.loads(first))) == dump(json.loads(fresh_cleared))
    else:
        assert first == fresh_cleared
    status, answer = loads_and_saves_again(editor, first, tmp_path)
    assert (status, answer) == (200, {"success": True})
    assert compiles_and_runs(editor) == []


# ---- a package gone, and put back by another process ----------------------------------


def plugin_folder(editor):
    """The user's plug-in folder of the editor, as its own environment names
    it."""
    env = dict(os.environ, HOME=str(editor.home), QUORVEL_SETTINGS_DIR=str(editor.home / "settings"))
    found = subprocess.run([sys.executable, "-c", "import Quorvel._quorvel\n"
                            "from Quorvel.config.constants import USER_PLUGINS_PATH\nprint(USER_PLUGINS_PATH)"],
                           env=env, capture_output=True, text=True, check=True, timeout=120)
    return Path(found.stdout.strip().splitlines()[-1])


def echo_package(folder):
    """pkg_gadget138 with one node, Echo, whose code prints "echo ran"."""
    package = folder / ("pkg_" + PLUGIN)
    (package / "compiled").mkdir(parents=True)
    node = {"id": 9910, "name": "Echo", "type": PLUGIN + ".echo", "category": "Test", "description": "Echo",
            "main_input": True, "main_output": True, "parameters": [], "fields": [], "outputs": []}
    (package / (PLUGIN + "_nodes.json")).write_text(json.dumps({"version": "1.0.0", "nodes": [node]}, indent=2))
    (package / "compiled" / "echo.py").write_text(
        "from typing import Any\n\nfrom Quorvel.core.compiled_node import CompiledNode\n\n\n"
        "class EchoNode(CompiledNode):\n    def execute(self, **kwargs) -> Any:\n"
        "        print('echo ran', flush=True)\n        return {}\n")
    return package


def another_process(*command):
    subprocess.run([sys.executable, "-c", *command], check=True, timeout=120)


def echo_project():
    """Begin -> Echo -> Print "after", the Echo record as its package
    writes it."""
    data = printing_project(text="after")
    tab = data["grids"]["grid_tabs"]["Main"]
    begin, shown = tab["nodes"]
    [wire] = tab["connections"]
    echo = {"id": 9910, "name": "Echo", "type": ECHO, "category": "Test", "main_input": True, "main_output": True,
            "parameters": [], "fields": [], "outputs": [], "package_version": "1.0.0",
            "position": {"x": 150.0, "y": 0.0}, "id_in_grid": 40}
    tab["nodes"].insert(1, echo)
    into_echo = copy.deepcopy(wire)
    into_echo["end_port"] = {"node_id": 40, "port_id": 1}
    out_of_echo = copy.deepcopy(wire)
    out_of_echo["start_port"] = {"node_id": 40, "port_id": 2}
    tab["connections"] = [into_echo, out_of_echo]
    return data


def test_a_node_whose_package_is_gone_is_saved_as_its_file_has_it_and_found_once_it_is_back(editor, tmp_path):
    plugins = plugin_folder(editor)
    installed = plugins / ("pkg_" + PLUGIN)
    assert not installed.exists()
    project = echo_project()
    path = tmp_path / "echo.qvl"
    path.write_text(dump(project), encoding="utf-8")
    status, answer = editor.post("/api/workspace/load", {"path": str(path)})
    assert status == 400
    [line] = [p for p in answer["problems"] if ECHO in p]
    assert line.endswith("which no installed package has; it is kept in the file as it was, and the node runs "
                         "nothing until its package is installed"), line
    first = saved(editor, tmp_path / "gone")
    # The record as the file has it: the program's mark stays out.
    assert json.loads(first)["grids"]["grid_tabs"]["Main"] == project["grids"]["grid_tabs"]["Main"]
    assert b"_missing_package_error" not in first
    status, answer = loads_and_saves_again(editor, first, tmp_path / "gone")
    assert status == 400 and any(ECHO in p for p in answer["problems"])
    status, refused = editor.post("/api/execution/compile", {})
    assert status == 400 and "Missing package definition: " + PLUGIN in refused["error"], refused

    # Another process puts the package back; this editor is not told.
    source = echo_package(tmp_path / "package")
    another_process("import shutil, sys; shutil.copytree(sys.argv[1], sys.argv[2])", str(source), str(installed))
    try:
        status, refused = editor.post("/api/execution/compile", {})
        assert status == 400 and "open the project again" in refused["error"], refused
        (tmp_path / "back").mkdir()
        (tmp_path / "back" / "first.qvl").write_bytes(first)
        assert editor.post("/api/workspace/load", {"path": str(tmp_path / "back" / "first.qvl")}) == (
            200, {"success": True})
        back = saved(editor, tmp_path / "back" / "saved")
        assert back == first
        status, answer = loads_and_saves_again(editor, back, tmp_path / "back")
        assert (status, answer) == (200, {"success": True})
        assert compiles_and_runs(editor) == ["after"]
        status, run = editor.post("/api/execution/run", {})
        assert "echo ran" in run["stdout"], run
    finally:
        another_process("import shutil, sys; shutil.rmtree(sys.argv[1])", str(installed))


# ---- the agents' create_variable ---------------------------------------------------


# (type, structure, the text given, the value the variable holds then and
# what a Print of it shows: a single value itself, an array its length, a
# map nothing), or the words of the refusal and None.
LENGTH = "default.containers.length"
TEXT_DEFAULTS = [
    ("int", "array", "[1, 2, 3]", [1, 2, 3], ["3"]),
    ("int", "array", "", [], ["0"]),
    ("int", "array", "[]", [], ["0"]),
    ("string", "array", '["a", "b"]', ["a", "b"], ["2"]),
    ("string", "array", "['a', 'b']", ["a", "b"], ["2"]),
    ("float", "map", '{"k": 1.5}', {"k": 1.5}, []),
    ("int", "single", "5", 5, ["5"]),
    ("int", "array", "5", "an array holds a list", None),
    ("int", "array", '[1, "x"]', "not every item of it is a int", None),
    ("int", "array", "[1, 2", "it reads as no value", None),
]


@pytest.mark.parametrize("type_str,structure,text,value,shown", TEXT_DEFAULTS,
                         ids=["%s %s %r" % row[:3] for row in TEXT_DEFAULTS])
def test_a_text_default_is_read_as_a_value_of_its_structure(type_str, structure, text, value, shown, workspace,
                                                            tmp_path):
    editor = workspace
    status, answer = editor.tool("create_variable", name="given", var_type=type_str, data_structure=structure,
                                 default_value=text, x=0, y=200)
    if shown is None:
        assert status == 400 and value in answer["error"], answer
        assert editor.tool("list_variables")[1]["variables"] == []
        return
    assert status == 200, answer
    [listed] = editor.tool("list_variables")[1]["variables"]
    assert listed["value"] == value
    if structure != "map":
        shower = editor.place(PRINT, 300, 0)
        editor.connect(editor.begin_id(), "exit", shower, "entry")
        source, output = answer["node_id"], "given"
        if structure == "array":
            source, output = editor.place(LENGTH, 150, 200), "Length"
            editor.connect(answer["node_id"], "given", source, "Array")
        editor.connect(source, output, shower, "ToPrint")
    first = saved(editor, tmp_path / "one")
    [record] = json.loads(first)["sidebar"]["variables"]
    assert record["value"] == value
    status, answer = loads_and_saves_again(editor, first, tmp_path)
    assert (status, answer) == (200, {"success": True})
    assert compiles_and_runs(editor) == shown
