"""Bad HTTP requests, route family by route family: each is answered with a
clear error, changes nothing, and the editor goes on serving. Also the
server's own guards: the Host header, the body size and the port."""
import json
import os
import socket
import subprocess
from pathlib import Path

import pytest

from editor_harness import EDITOR

PRINT = "default.debug.print"
ADD = "default.math.addition"
DELAY = "default.timing.delay"
DEEP = b"[" * 100000 + b"1" + b"]" * 100000


def raw_request(port, data, timeout=60):
    """The status line and the body of one request sent as raw bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


def with_host(port, host, path="/api/health"):
    return raw_request(port, ("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)).encode())


@pytest.fixture
def nodes(workspace):
    """Begin (0), an addition (1), a print node (2) and a delay (3) on a fresh workspace."""
    begin = workspace.begin_id()
    addition = workspace.place(ADD, 0, 200)
    printer = workspace.place(PRINT, 250, 0)
    assert workspace.place(DELAY, 500, 0) == 3
    return workspace, begin, addition, printer


# (family, method, path, body: a JSON value or raw bytes, status, words of the error)
BAD_REQUESTS = [
    # Bodies any route may get.
    ("body", "POST", "/api/nodes/place", DEEP, 400, "nesting deeper than 512"),
    ("body", "POST", "/api/nodes/place", b'{"type": "' + PRINT.encode() + b'", "x": NaN}', 400,
     "Request body holds a number that is not finite"),
    ("body", "POST", "/api/workspace/clear", b'{"a": Infinity}', 400, "Request body holds a number that is not finite"),
    ("body", "POST", "/api/workspace/clear", b'\xef\xbb\xbf{}', 400, "starts with a byte-order mark"),
    ("body", "POST", "/api/workspace/clear", b'{"a": 1, "a": 2}', 400, "gives the member 'a' twice in one object"),
    ("body", "POST", "/api/nodes/place", b'{"x": 1e999}', 400, "not valid JSON"),
    # Nodes: positions, ids, values.
    ("nodes", "POST", "/api/nodes/place", {"type": PRINT, "x": "nan"}, 400, "'x' is not a finite number"),
    ("nodes", "POST", "/api/nodes/place", {"type": PRINT, "y": "-inf"}, 400, "'y' is not a finite number"),
    ("nodes", "POST", "/api/nodes/place", {"type": PRINT, "x": "1e999"}, 400, "'x' is not a finite number"),
    # Positions on the canvas only.
    ("nodes", "POST", "/api/nodes/place", {"type": PRINT, "x": 1e308}, 400,
     "'x' must be a position on the canvas, from -100000000 to 100000000, not 1e+308"),
    ("nodes", "POST", "/api/nodes/place", {"type": PRINT, "y": "-2e8"}, 400, "'y' must be a position on the canvas"),
    ("nodes", "POST", "/api/variables/create", {"name": "v", "var_type": "int", "x": 1e9}, 400,
     "'x' must be a position on the canvas"),
    ("nodes", "POST", "/api/workspace/build_graph",
     {"nodes": [{"local_name": "far", "type": PRINT, "x": 0, "y": 1e300}]}, 400,
     "'y' must be a position on the canvas"),
    # A pause is 0 s or more, as a number or as text.
    ("nodes", "POST", "/api/nodes/set_param", {"node_id": 3, "param_name": "Duration", "value": -5}, 400,
     "Parameter 'Duration' of type 'float' cannot take the value -5: it must be at least 0.0"),
    ("nodes", "POST", "/api/nodes/set_param", {"node_id": 3, "param_name": "Duration", "value": "-0.5"}, 400,
     "it must be at least 0.0"),
    ("nodes", "POST", "/api/workspace/build_graph", {"parameters": [{"node": "d", "param": "Duration", "value": -1}],
                                                     "pre_existing_nodes": {"d": 3}}, 400, "it must be at least 0.0"),
    # A description holds the members of one, not the tool's {"spec": ...}.
    ("nodes", "POST", "/api/workspace/build_graph", {"spec": {"nodes": [{"local_name": "p", "type": PRINT}]}}, 400,
     "'spec' is not a member of a graph description, which has nodes, connections, parameters and "
     "pre_existing_nodes"),
    ("nodes", "POST", "/api/nodes/connect", {"src_node_id": 4294967296 + 1, "src_port_name": "exec_out",
                                             "dst_node_id": 2, "dst_port_name": "exec_in"}, 400,
     "Source or destination node not found"),
    ("nodes", "POST", "/api/nodes/connect", {"src_node_id": 1e300, "src_port_name": "exec_out",
                                             "dst_node_id": 2, "dst_port_name": "exec_in"}, 400,
     "'src_node_id' is not an integer"),
    ("nodes", "POST", "/api/nodes/set_param", {"node_id": 4294967297, "param_name": "A", "value": 3}, 400,
     "Node 4294967297 not found"),
    ("nodes", "POST", "/api/nodes/set_param", {"node_id": 1, "param_name": "A", "value": "nan"}, 400,
     "'value' is not a finite number: nan"),
    ("nodes", "POST", "/api/nodes/set_param", {"node_id": 1, "param_name": "A", "value": "1e999"}, 400,
     "'value' is not a finite number"),
    ("nodes", "POST", "/api/nodes/set_param", b'{"node_id": 1, "param_name": "A", "value": ' + DEEP + b"}", 400,
     "nesting deeper than 512"),
    ("nodes", "GET", "/api/nodes/info?node_id=4294967297", None, 400, "Node not found"),
    ("nodes", "GET", "/api/nodes/info?node_id=99999999999999999999", None, 400, "'node_id' is not a node id"),
    ("nodes", "GET", "/api/nodes/info?node_id=1.5", None, 400, "'node_id' is not a node id"),
    ("nodes", "POST", "/api/nodes/screenshot", {"node_id": 2, "filepath": True}, 400, "'filepath' must be a text"),
    ("nodes", "POST", "/api/nodes/screenshot", {"node_id": 2, "filepath": [1]}, 400, "'filepath' must be a text"),
    ("nodes", "POST", "/api/nodes/screenshot", {"node_id": 2, "filepath": "/proc/self/mem"}, 400,
     "QImage.save() failed for path: /proc/self/mem"),
    ("nodes", "POST", "/api/nodes/screenshot", {"node_id": 2, "filepath": "/tmp"}, 400,
     "QImage.save() failed for path: /tmp"),
    ("nodes", "POST", "/api/nodes/screenshot", {"node_id": 2, "padding": 2 ** 40, "filepath": "x.png"}, 400,
     "'padding' is out of range"),
    # Variables: names and values.
    ("variables", "POST", "/api/variables/create", {"name": "v" * 257, "var_type": "int"}, 400,
     "A variable name may have at most 256 characters"),
    ("variables", "POST", "/api/variables/create", {"name": "", "var_type": "int"}, 400,
     "A variable name may not be empty"),
    ("variables", "POST", "/api/variables/create", {"name": "a\nb", "var_type": "int"}, 400,
     "A variable name is one line of text: this one holds a control character (U+000A at byte 1)"),
    ("variables", "POST", "/api/variables/create", {"name": "f", "var_type": "float", "default_value": "inf"},
     400, "'default_value' is not a finite number"),
    # Workspace: paths.
    ("workspace", "POST", "/api/workspace/save", {"path": True}, 400, "'path' must be a text"),
    ("workspace", "POST", "/api/workspace/save", {"path": [1]}, 400, "'path' must be a text"),
    ("workspace", "POST", "/api/workspace/save", {"path": {}}, 400, "'path' must be a text"),
    ("workspace", "POST", "/api/workspace/save", {"path": 5}, 400, "'path' must be a text"),
    ("workspace", "POST", "/api/workspace/load", {"path": True}, 400, "'path' must be a text"),
    ("workspace", "POST", "/api/workspace/save", {"path": "/tmp"}, 400, "is not a regular file"),
    # The graph interface's tools.
    ("tools", "POST", "/api/tool/execute", {"tool_name": "delete_node", "arguments": {"node_id": 4294967297}},
     400, "Node 4294967297 not found"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "delete_node", "arguments": {"node_id": 1.5}},
     400, "must be a node id"),
    ("tools", "POST", "/api/tool/execute",
     b'{"tool_name": "move_node", "arguments": {"node_id": 1, "x": NaN, "y": 0}}', 400,
     "Request body holds a number that is not finite"),
    ("tools", "POST", "/api/tool/execute",
     {"tool_name": "set_parameter", "arguments": {"node_id": 1, "param_name": "A", "value": "-inf"}}, 400,
     "'value' is not a finite number"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "create_tab", "arguments": {"name": "t" * 257}}, 400,
     "A tab name may have at most 256 characters"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "rename_tab",
                                            "arguments": {"index": 0, "new_name": "t" * 300}}, 400,
     "A tab name may have at most 256 characters"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "save_project", "arguments": {"path": True}}, 400,
     "must be a text"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "place_node",
                                            "arguments": {"node_type": PRINT, "x": 1e308, "y": 0}}, 400,
     "'x' must be a position on the canvas"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "create_variable",
                                            "arguments": {"name": "", "var_type": "int"}}, 400,
     "A variable name may not be empty"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "create_variable",
                                            "arguments": {"name": "a\rb", "var_type": "int"}}, 400,
     "A variable name is one line of text"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "set_parameter",
                                            "arguments": {"node_id": 3, "param_name": "Duration", "value": -5}},
     400, "it must be at least 0.0"),
    ("tools", "POST", "/api/tool/execute", {"tool_name": "build_graph", "arguments": {"spec": {"nodes": []}}}, 400,
     "'spec' is not a member of a graph description"),
]


def send(editor, method, path, body):
    if isinstance(body, (bytes, bytearray)):
        return editor.request(method, path, raw=bytes(body))
    return editor.request(method, path, body)


@pytest.mark.parametrize("family,method,path,body,status,error", BAD_REQUESTS,
                         ids=["%s %s %s" % (c[0], c[2], i) for i, c in enumerate(BAD_REQUESTS)])
def test_bad_request_is_refused_and_changes_nothing(nodes, tmp_path, family, method, path, body, status, error):
    editor, begin, addition, printer = nodes
    before = editor.canvas()
    got, record = send(editor, method, path, body)
    assert got == status, record
    assert record["success"] is False
    assert error in json.dumps(record) if not isinstance(record["error"], str) else error in record["error"], record
    assert editor.canvas() == before
    assert editor.get("/api/health") == (200, {"success": True, "status": "ok"})


def test_refused_paths_leave_no_file(nodes):
    editor = nodes[0]
    workdir = Path(os.readlink("/proc/%d/cwd" % editor.process.pid))
    for value in (True, [1], {}, 5):
        editor.post("/api/workspace/save", {"path": value})
        editor.post("/api/nodes/screenshot", {"node_id": 2, "filepath": value})
    for name in ("true", "[1]", "{}", "5"):
        assert not (workdir / name).exists(), name


def test_a_screenshot_is_a_regular_file_written_whole(nodes, tmp_path):
    editor = nodes[0]
    target = tmp_path / "shot.png"
    assert editor.post("/api/nodes/screenshot", {"node_id": 2, "filepath": str(target)})[0] == 200
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert [p.name for p in tmp_path.iterdir()] == ["shot.png"]


def test_only_requests_for_this_server_are_answered(editor):
    port = editor.port
    for host in ("127.0.0.1:%d" % port, "localhost:%d" % port, "LOCALHOST:%d" % port, "[::1]:%d" % port):
        assert with_host(port, host)[0] == 200, host
    # A page whose name was rebound to 127.0.0.1 sends its own name.
    for host in ("evil.example", "evil.example:%d" % port, "127.0.0.1", "127.0.0.1:%d" % (port + 1),
                 "127.0.0.1.evil.example:%d" % port, ""):
        status, body = with_host(port, host, "/api/nodes/list_canvas")
        assert status == 400, host
        assert b"are refused" in body, host
    status, _ = raw_request(port, b"GET /api/health HTTP/1.0\r\n\r\n")
    assert status == 400


def test_a_body_beyond_the_limit_is_refused_unread(editor):
    status, _ = editor.request("POST", "/api/nodes/place", raw=b" " * (65 * 1024 * 1024))
    assert status == 413
    assert editor.get("/api/health") == (200, {"success": True, "status": "ok"})


# Big requests that are refused: the answer names what was refused with a
# short excerpt of it, never the request itself.
BIG = 8 * 1024 * 1024
BIG_REFUSALS = [
    ("POST", "/api/nodes/place", b'{"type": "' + b"x" * (63 * 1024 * 1024), "not valid JSON"),
    ("POST", "/api/nodes/place", b'{"x": 1' + b"0" * BIG + b"}", "not valid JSON"),
    ("POST", "/api/tool/execute", {"tool_name": "y" * BIG}, "Unknown tool: yyy"),
    ("POST", "/api/tool/execute", {"tool_name": ["x"] * (BIG // 4)}, 'Unknown tool: ["x","x"'),
    ("POST", "/api/workspace/load", {"path": "p" * BIG}, "Project file not found: "),
    ("POST", "/api/workspace/build_graph", {"nodes": [{"local_name": "a", "type": "t" * BIG}]}, "Node type 'ttt"),
]


@pytest.mark.parametrize("method,path,body,words", BIG_REFUSALS,
                         ids=["%s %d" % (c[1], i) for i, c in enumerate(BIG_REFUSALS)])
def test_a_big_refused_request_is_named_not_echoed(nodes, method, path, body, words):
    editor = nodes[0]
    before = editor.canvas()
    status, record = send(editor, method, path, body)
    assert status == 400 and record["success"] is False
    assert len(json.dumps(record)) < 4096, json.dumps(record)[:300]
    error = record["error"] if isinstance(record["error"], str) else json.dumps(record["error"])
    assert words in error and "bytes left out" in error, error
    assert editor.canvas() == before


def test_a_save_over_a_pipe_is_refused(nodes, tmp_path):
    editor = nodes[0]
    pipe = tmp_path / "pipe.qvl"
    os.mkfifo(pipe)
    status, record = editor.post("/api/workspace/save", {"path": str(pipe)})
    assert status == 400 and "is not a regular file" in record["error"], record
    assert pipe.is_fifo()


def test_a_second_editor_cannot_take_the_port(editor, tmp_path):
    home = tmp_path / "second-home"
    home.mkdir()
    env_port = str(editor.port)
    env = dict(os.environ)
    env.pop("QUORVEL_TEST_MODE", None)
    env.update(HOME=str(home), QUORVEL_SETTINGS_DIR=str(home / "settings"),
               QT_QPA_PLATFORM="offscreen", QUORVEL_TEST_PORT=env_port)
    process = subprocess.Popen([str(EDITOR), "--test-mode"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        output, _ = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
        pytest.fail("the second editor kept running on a taken port:\n" + output)
    assert process.returncode != 0, output
    assert "could not bind 127.0.0.1:%s" % env_port in output
    # Every request still reaches the first editor.
    for _ in range(20):
        assert editor.get("/api/health") == (200, {"success": True, "status": "ok"})
