"""The editor driven over its test HTTP interface: a Begin -> Print graph is
built, compiled and run; the workspace is saved, cleared and loaded back; the
routes answer their errors with their own texts."""
import json
import socket

import pytest

PRINT = "default.debug.print"


def saved_project(editor, path):
    editor.ok("POST", "/api/workspace/save", {"path": str(path)})
    return json.loads(path.read_text(encoding="utf-8"))


def tab_nodes(project, tab="Group 1"):
    return project["grids"]["grid_tabs"][tab]["nodes"]


def set_print_text(editor, node_id, text):
    editor.ok("POST", "/api/nodes/set_param", {"node_id": node_id, "param_name": "ToPrint", "value": text})


def identities(records):
    """Canvas node records without their drawn size (an item that took a
    value through its inline editor is laid out a little taller than the
    same node loaded from a file)."""
    return [{k: v for k, v in record.items() if k not in ("width", "height")} for record in records]


def unstamped(tabs):
    """Tab records without the package version that loading stamps on each node."""
    for tab in tabs.values():
        for node in tab["nodes"]:
            node.pop("package_version", None)
    return tabs


def build_print_graph(editor, text):
    begin = editor.begin_id()
    printer = editor.place(PRINT, 250, 0)
    assert printer != begin
    editor.connect(begin, "exec_out", printer, "exec_in")
    set_print_text(editor, printer, text)
    return begin, printer


def test_print_graph_compiles_and_runs(workspace, tmp_path):
    build_print_graph(workspace, "Hello")
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, run = workspace.post("/api/execution/run", {})
    assert status == 200, run
    assert run["success"] is True
    assert "Print node : Hello" in run["stdout"]
    assert "[SUCCESS] Execution finished with code 0" in run["stdout"]
    # The capture of the last run stays readable until the next run.
    logs = workspace.ok("GET", "/api/execution/logs")
    assert logs["stdout"] == run["stdout"]
    assert workspace.ok("GET", "/api/execution/status") == {
        "success": True, "is_executing": False, "is_compiling": False}


def test_save_clear_load_restores_the_graph(workspace, tmp_path):
    begin, printer = build_print_graph(workspace, "kept")
    listed = identities(workspace.canvas())
    before = saved_project(workspace, tmp_path / "a.qvl")

    workspace.clear()
    assert [(node["node_id"], node["type"]) for node in workspace.canvas()] == [(0, "default.mandatory.begin")]
    cleared = saved_project(workspace, tmp_path / "cleared.qvl")
    assert list(cleared["grids"]["grid_tabs"]) == ["Group 1"]

    workspace.ok("POST", "/api/workspace/load", {"path": str(tmp_path / "a.qvl")})
    assert identities(workspace.canvas()) == listed
    after = saved_project(workspace, tmp_path / "b.qvl")
    assert unstamped(after["grids"]["grid_tabs"]) == unstamped(before["grids"]["grid_tabs"])
    printed = [node for node in tab_nodes(after) if node["id_in_grid"] == printer]
    assert printed[0]["parameters"][0]["default"] == "kept"
    # Ids continue after the largest one loaded.
    assert workspace.place(PRINT, 0, 100) == max(begin, printer) + 1


def test_disconnect_removes_the_wire(workspace, tmp_path):
    begin = workspace.begin_id()
    printer = workspace.place(PRINT, 250, 0)
    workspace.connect(begin, "exec_out", printer, "exec_in")
    body = {"src_node_id": begin, "src_port_name": "exec_out", "dst_node_id": printer,
            "dst_port_name": "exec_in"}
    assert workspace.post("/api/nodes/disconnect", body) == (200, {"success": True})
    project = saved_project(workspace, tmp_path / "c.qvl")
    assert project["grids"]["grid_tabs"]["Group 1"]["connections"] == []


ROUTE_ERRORS = [
    ("GET", "/api/nope", None, "Unknown GET: /api/nope"),
    ("GET", "/api/health/", None, "Unknown GET: /api/health/"),
    ("POST", "/api/nodes/place?x=1", {"type": PRINT}, "Unknown POST: /api/nodes/place?x=1"),
    ("POST", "/api/nodes/place", {"type": "default.no_such_node"}, "Node type 'default.no_such_node' not found"),
    ("POST", "/api/nodes/connect", {"src_node_id": 0, "src_port_name": "exec_out", "dst_node_id": 999,
                                    "dst_port_name": "exec_in"}, "Source or destination node not found"),
    ("POST", "/api/nodes/connect", {"src_node_id": 0, "src_port_name": "nope", "dst_node_id": 0,
                                    "dst_port_name": "exec_in"}, "Port not found \u2014 src='nope', dst='exec_in'"),
    ("POST", "/api/nodes/disconnect", {"src_node_id": 0, "src_port_name": "exec_out", "dst_node_id": 999,
                                       "dst_port_name": "exec_in"}, "Source or destination node not found"),
    ("POST", "/api/workspace/save", {}, "No path provided"),
    ("POST", "/api/workspace/load", {"path": ""}, "No path provided"),
    ("POST", "/api/tool/execute", {"tool_name": "no_such_tool"}, "Unknown tool: no_such_tool"),
    ("POST", "/api/tool/execute", {}, "Unknown tool: "),
]


@pytest.mark.parametrize("method,path,body,error", ROUTE_ERRORS)
def test_route_errors(workspace, method, path, body, error):
    status, record = workspace.request(method, path, body)
    assert status == 400
    assert record == {"success": False, "error": error}


def test_wiring_errors_between_placed_nodes(workspace, tmp_path):
    begin = workspace.begin_id()
    printer = workspace.place(PRINT, 250, 0)
    # An execution output cannot feed a data input: refused, nothing changes.
    status, record = workspace.post("/api/nodes/connect", {
        "src_node_id": begin, "src_port_name": "exec_out", "dst_node_id": printer, "dst_port_name": "ToPrint"})
    assert status == 400
    assert record["error"] == ("Connection rejected (type mismatch or port already connected) \u2014 "
                               "src='exec_out', dst='ToPrint'")
    status, record = workspace.post("/api/nodes/disconnect", {
        "src_node_id": begin, "src_port_name": "exec_out", "dst_node_id": printer, "dst_port_name": "exec_in"})
    assert (status, record["error"]) == (400, "No connection found from 'exec_out' to 'exec_in'")
    assert saved_project(workspace, tmp_path / "d.qvl")["grids"]["grid_tabs"]["Group 1"]["connections"] == []


def test_load_of_a_missing_file_keeps_the_workspace(workspace, tmp_path):
    printer = workspace.place(PRINT, 250, 0)
    missing = tmp_path / "missing.qvl"
    status, record = workspace.post("/api/workspace/load", {"path": str(missing)})
    assert (status, record) == (400, {"success": False, "error": "Project file not found: " + str(missing)})
    ids = [node["id_in_grid"] for node in tab_nodes(saved_project(workspace, tmp_path / "e.qvl"))]
    assert printer in ids


def test_malformed_requests_are_refused(workspace):
    status, record = workspace.post("/api/nodes/place", raw=b"{not json")
    assert status == 400 and record["success"] is False
    status, record = workspace.post("/api/nodes/place", [1, 2])
    assert (status, record) == (400, {"success": False, "error": "Request body must be a JSON object"})
    # A page in a browser always sends Origin: such requests never reach a slot.
    status, record = workspace.post("/api/nodes/place", {"type": PRINT}, headers={"Origin": "http://example.org"})
    assert status == 400 and record["success"] is False
    # The server still serves afterwards.
    assert workspace.get("/api/health", x="1") == (200, {"success": True, "status": "ok"})


def test_server_listens_on_loopback_only(editor):
    addresses = {info[4][0] for info in socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET)}
    addresses.discard("127.0.0.1")
    addresses = {a for a in addresses if not a.startswith("127.")}
    for address in addresses:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.settimeout(5)
            assert probe.connect_ex((address, editor.port)) != 0
