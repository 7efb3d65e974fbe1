"""Whole graphs built from one description over HTTP, and single nodes
rendered to PNG files."""
import json
import struct

import pytest

PRINT = "default.debug.print"


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def saved_tabs(editor, path):
    editor.ok("POST", "/api/workspace/save", {"path": str(path)})
    return json.loads(path.read_text(encoding="utf-8"))["grids"]["grid_tabs"]


HELLO_GRAPH = {
    "nodes": [{"local_name": "start", "type": "default.mandatory.begin"},
              {"local_name": "say", "type": PRINT, "x": 250, "y": "40"}],
    "connections": [{"src": "start", "src_port": "exec_out", "dst": "say", "dst_port": "exec_in"}],
    "parameters": [{"node": "say", "param": "ToPrint", "value": "Hello"}],
}


def test_built_graph_runs(workspace):
    status, built = workspace.post("/api/workspace/build_graph", HELLO_GRAPH)
    assert status == 200, built
    assert list(built) == ["success", "node_map"]
    assert built["node_map"] == {"start": 0, "say": 1}
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, run = workspace.post("/api/execution/run", {})
    assert "Print node : Hello" in run["stdout"]
    assert "[SUCCESS] Execution finished with code 0" in run["stdout"]


def test_failed_build_leaves_the_users_workspace(workspace, tmp_path):
    workspace.post("/api/workspace/build_graph", HELLO_GRAPH)
    before = saved_tabs(workspace, tmp_path / "before.qvl")
    # The build names the user's nodes, rewires Begin, sets a value, then
    # fails on its last parameter.
    status, record = workspace.post("/api/workspace/build_graph", {
        "pre_existing_nodes": {"start": 0, "say": "1"},
        "nodes": [{"local_name": "other", "type": PRINT, "x": 0, "y": 200}],
        "connections": [{"src": "start", "src_port": "Main_Exit", "dst": "other", "dst_port": "ENTRY"}],
        "parameters": [{"node": "say", "param": "ToPrint", "value": "overwritten"},
                       {"node": "other", "param": "missing", "value": 1}],
    })
    assert (status, record) == (400, {"success": False, "error": {
        "step": "parameters", "local_name": "other", "reason": "Parameter 'missing' not found on node 'Print'"}})
    assert saved_tabs(workspace, tmp_path / "after.qvl") == before
    # The graph still runs as the user left it.
    workspace.post("/api/execution/compile", {})
    assert "Print node : Hello" in workspace.post("/api/execution/run", {})[1]["stdout"]


def test_build_with_unreadable_ids_answers_the_exception_record(workspace):
    status, record = workspace.post("/api/workspace/build_graph", {"pre_existing_nodes": {"a": "one"}})
    assert status == 400
    assert isinstance(record["error"], str) and ": " in record["error"].split("\n")[0]


@pytest.fixture
def printed(workspace):
    """The editor with a Print node (id 1) beside the Begin node."""
    assert workspace.place(PRINT, 250, 0) == 1
    return workspace


def shot(editor, **body):
    return editor.post("/api/nodes/screenshot", body)


def test_screenshot_writes_the_node_as_png(printed, tmp_path):
    target = tmp_path / "new" / "folders" / "node.jpg"
    assert shot(printed, node_id="1", filepath=str(target)) == (200, {"success": True, "filepath": str(target)})
    width, height = png_size(target)  # PNG data whatever the extension
    exact = tmp_path / "exact.png"
    assert shot(printed, node_id=1.9, padding=0, filepath=str(exact))[0] == 200
    assert png_size(exact) == (width - 40, height - 40)
    # An existing file is replaced.
    assert shot(printed, node_id=1, padding=5, filepath=str(exact))[0] == 200
    assert png_size(exact) == (width - 30, height - 30)


SCREENSHOT_ERRORS = [
    ({"node_id": 1}, "No filepath provided"),
    ({"node_id": 1, "filepath": ""}, "No filepath provided"),
    ({"node_id": 1, "filepath": False}, "No filepath provided"),
    ({"filepath": "{tmp}/a.png"}, "Node -1 not found or has no UI"),
    ({"node_id": 999, "filepath": "{tmp}/a.png"}, "Node 999 not found or has no UI"),
    ({"node_id": 1, "padding": -10000, "filepath": "{tmp}/empty.png"},
     "QImage.save() failed for path: {tmp}/empty.png"),
]


@pytest.mark.parametrize("body,error", SCREENSHOT_ERRORS)
def test_screenshot_errors(printed, tmp_path, body, error):
    body = {k: v.replace("{tmp}", str(tmp_path)) if isinstance(v, str) else v for k, v in body.items()}
    assert shot(printed, **body) == (400, {"success": False, "error": error.replace("{tmp}", str(tmp_path))})


@pytest.mark.parametrize("node_id", [None, "seven", [1]])
def test_screenshot_ids_that_do_not_convert(printed, node_id):
    status, record = shot(printed, node_id=node_id)
    assert status == 400
    assert record["success"] is False and "\n" in record["error"]


def test_tool_route_builds_through_the_graph_interface(workspace):
    status, out = workspace.tool_spec("build_graph", HELLO_GRAPH)
    assert (status, out) == (200, {"success": True, "node_map": {"start": 0, "say": 1}})
    listed = [(node["node_id"], node["type"]) for node in workspace.canvas()]
    assert listed == [(0, "default.mandatory.begin"), (1, PRINT)]
    # The graph interface's answers are sanitized; a failure keeps the graph.
    status, out = workspace.tool_spec("build_graph", {"nodes": [{"local_name": "x", "type": "/home/me/x"}]})
    assert (status, out) == (400, {"success": False, "error": {
        "step": "nodes", "local_name": "x", "reason": "Node type '<internal>' not found"}})
    assert [(node["node_id"], node["type"]) for node in workspace.canvas()] == listed


def test_screenshot_of_a_node_on_another_tab_is_refused(printed, tmp_path):
    status, out = printed.tool("create_tab", name="Second")
    assert status == 200, out
    status, out = shot(printed, node_id=1, filepath=str(tmp_path / "x.png"))
    assert (status, out) == (400, {"success": False, "error": "Node 1 not found or has no UI"})
    assert not (tmp_path / "x.png").exists()


def test_built_data_cycle_fails_to_compile_naming_the_node(workspace):
    status, built = workspace.post("/api/workspace/build_graph", {
        "nodes": [{"local_name": "start", "type": "mandatory.begin"}, {"local_name": "say", "type": PRINT},
                  {"local_name": "s1", "type": "default.math.addition"},
                  {"local_name": "s2", "type": "default.math.addition"}],
        "connections": [{"src": "start", "src_port": "exec_out", "dst": "say", "dst_port": "exec_in"},
                        {"src": "s1", "src_port": "result", "dst": "say", "dst_port": "ToPrint"},
                        {"src": "s1", "src_port": "result", "dst": "s2", "dst_port": "A"},
                        {"src": "s2", "src_port": "result", "dst": "s1", "dst_port": "A"}]})
    assert status == 200, built
    assert workspace.post("/api/execution/compile", {}) == (400, {
        "success": False,
        "error": "Compilation failed: Node 'Addition', port 'A': Data connections form a cycle through this node."})
