"""A node's control-flow kind is what its type declares, never what its exec
outputs are called: a plug-in's node whose outputs are named "True" and
"False", or "Then 1" and "Then 2", compiles as itself in the real editor and
its own code runs, then each chain behind it; the shipped If and Sequence
still branch and sequence."""
import json

import pytest

from editor_harness import Editor, serving
from packaged_install import user_data

PRINT = "default.debug.print"


def exec_output(name):
    return {"name": name, "type": "execution", "data_structure": "single", "authorized_types": ["execution"],
            "is_execution_output": True, "default": None}


def plugin_node(type_id, name, outputs):
    return {"id": 99100 + len(name), "name": name, "type": type_id, "category": "Tests", "description": name,
            "main_input": True, "main_output": False, "parameters": [], "fields": [],
            "outputs": [exec_output(output) for output in outputs]}


RUN_TIME = '''from Quorvel.core.compiled_node import CompiledNode


class {cls}(CompiledNode):
    def execute(self, **kwargs):
        print("{said}", flush=True)
        return {{}}
'''


@pytest.fixture(scope="module")
def editor(tmp_path_factory):
    home = tmp_path_factory.mktemp("home")
    package = user_data(home) / "plugins" / "pkg_flowcheck"
    (package / "compiled").mkdir(parents=True)
    (package / "flowcheck_nodes.json").write_text(json.dumps({"version": "1.0.0", "nodes": [
        plugin_node("flowcheck.compare", "Compare", ["True", "False"]),
        plugin_node("flowcheck.fan", "Fan", ["Then 1", "Then 2"])]}))
    (package / "compiled" / "compare.py").write_text(RUN_TIME.format(cls="CompareNode", said="compare ran"))
    (package / "compiled" / "fan.py").write_text(RUN_TIME.format(cls="FanNode", said="fan ran"))
    yield from serving(Editor(home).start())


@pytest.mark.parametrize("node_type, outputs, said", [
    ("plugins.flowcheck.compare", ("True", "False"), "compare ran"),
    ("plugins.flowcheck.fan", ("Then 1", "Then 2"), "fan ran")])
def test_a_plugin_node_named_like_a_branch_runs_its_own_code(workspace, node_type, outputs, said):
    begin = workspace.begin_id()
    node = workspace.place(node_type, 300, 0)
    workspace.connect(begin, "exec_out", node, "exec_in")
    for k, output in enumerate(outputs):
        printer = workspace.place(PRINT, 600, 200 * k)
        workspace.connect(node, output, printer, "exec_in")
        assert workspace.post("/api/nodes/set_param", {"node_id": printer, "param_name": "ToPrint",
                                                       "value": output})[0] == 200
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, ran = workspace.post("/api/execution/run", {})
    assert status == 200 and ran["success"], ran
    lines = ran["stdout"].splitlines()
    shown = [line for line in lines if line == said or line.startswith("Print node : ")]
    assert shown == [said] + ["Print node : " + output for output in outputs], ran["stdout"]


@pytest.mark.parametrize("node_type, outputs, expected", [
    ("default.flow_control.brevak", ("True", "False"), ["False"]),
    ("default.flow_control.sequence", ("Then 0", "Then 1"), ["Then 0", "Then 1"])])
def test_the_shipped_branch_and_sequence_still_are_what_they_declare(workspace, node_type, outputs, expected):
    begin = workspace.begin_id()
    node = workspace.place(node_type, 300, 0)
    workspace.connect(begin, "exec_out", node, "exec_in")
    if node_type.endswith("sequence"):
        workspace.post("/api/nodes/interact_field", {"node_id": node, "field_name": "Add"})
    for k, output in enumerate(outputs):
        printer = workspace.place(PRINT, 600, 200 * k)
        workspace.connect(node, output, printer, "exec_in")
        workspace.post("/api/nodes/set_param", {"node_id": printer, "param_name": "ToPrint", "value": output})
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, ran = workspace.post("/api/execution/run", {})
    assert status == 200 and ran["success"], ran
    shown = [line[len("Print node : "):] for line in ran["stdout"].splitlines() if line.startswith("Print node : ")]
    assert shown == expected, ran["stdout"]
