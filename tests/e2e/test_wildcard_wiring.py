"""The container, array and variable nodes over the editor's test interface:
a connect that answers success leaves its wire in place once the ports have
taken their types, whatever the order; a value given to a port is kept or
refused with a message naming the port; the stack graph runs and reloads as
it was saved; a reroute placed from the catalogue joins an execution chain;
a Read File of a missing path fails the run with its message."""
import pytest

C = "default.containers."
STACK, ADD, CONTAINS = C + "lomtraviq", C + "add", C + "contains"
FOR_EACH, PRINT, REROUTE = "default.flow_control.zembrosk", "default.debug.print", "default.utilities.reroute"
READ_FILE = "default.files.nidrovel"


def connect(editor, src, src_port, dst, dst_port):
    return editor.post("/api/nodes/connect", {"src_node_id": src, "src_port_name": src_port,
                                              "dst_node_id": dst, "dst_port_name": dst_port})


def set_param(editor, node, name, value):
    return editor.post("/api/nodes/set_param", {"node_id": node, "param_name": name, "value": value})


def info(editor, node):
    return editor.ok("GET", "/api/nodes/info?node_id=%d" % node)


def port(record, name, category="parameters"):
    return next(p for p in record[category] if p["name"] == name)


def wired(editor, src, src_port, dst, dst_port):
    """Whether the destination port lists a wire from the source port."""
    record = info(editor, dst)
    ports = record["parameters"] + record["outputs"]
    connections = next((p.get("connections", []) for p in ports if p["name"] == dst_port), [])
    return {"node_id": src, "port_name": src_port} in connections


def kept_state(record):
    """A parameter's wires, and its value when no wire feeds it."""
    connections = record.get("connections")
    return record["name"], connections, None if connections else record["value"]


def run(editor, succeeds=True):
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    status, answer = editor.post("/api/execution/run", {})
    assert (status == 200) == succeeds and answer["success"] == succeeds, answer
    return answer


def printed(answer):
    return [line.split("Print node : ", 1)[1] for line in answer["stdout"].splitlines() if "Print node : " in line]


def place_stack_graph(editor):
    """Begin -> Create Stack -> Add Element(x) -> Add Element(2) -> For Each -> Print, x a GET of 1."""
    begin = editor.begin_id()
    nodes = {"stack": editor.place(STACK, 200), "first": editor.place(ADD, 400), "second": editor.place(ADD, 600),
             "loop": editor.place(FOR_EACH, 800), "show": editor.place(PRINT, 1000)}
    nodes["get"] = editor.ok("POST", "/api/variables/create", {"name": "x", "var_type": "int", "default_value": 1,
                                                               "is_get": True, "x": 300, "y": 200})["node_id"]
    chain = [begin, nodes["stack"], nodes["first"], nodes["second"], nodes["loop"]]
    for source, target in zip(chain, chain[1:]):
        editor.connect(source, "exec_out", target, "exec_in")
    editor.connect(nodes["loop"], "Loop Body", nodes["show"], "exec_in")
    return nodes


def data_wires(n, wiring):
    wires = [("stack", "Stack", "first", "Array"), ("get", "x", "first", "Element"),
             ("stack", "Stack", "loop", "Array"), ("stack", "Stack", "second", "Array"),
             ("loop", "Array Element", "show", "ToPrint")]
    if wiring == "the loop first":
        wires = [wires[2], wires[4], wires[0], wires[3], wires[1]]
    return [(n[a], pa, n[b], pb) for a, pa, b, pb in wires]


@pytest.mark.parametrize("wiring", ["the stack output first", "the loop first", "dragged from the inputs"])
def test_stack_graph_keeps_its_wires_runs_and_reloads(workspace, tmp_path, wiring):
    n = place_stack_graph(workspace)
    wires = data_wires(n, wiring)
    for src, src_port, dst, dst_port in wires:
        if wiring == "dragged from the inputs" and src != n["get"]:
            answer = connect(workspace, dst, dst_port, src, src_port)
        else:
            answer = connect(workspace, src, src_port, dst, dst_port)
        assert answer == (200, {"success": True})
    assert [wired(workspace, *wire) for wire in wires] == [True] * len(wires)
    assert set_param(workspace, n["second"], "Element", 2) == (200, {"success": True})
    assert printed(run(workspace)) == ["1", "2"]

    before = {node: info(workspace, node) for node in n.values()}
    workspace.ok("POST", "/api/workspace/save", {"path": str(tmp_path / "stack.qvl")})
    workspace.clear()
    workspace.ok("POST", "/api/workspace/load", {"path": str(tmp_path / "stack.qvl")})
    after = {node: info(workspace, node) for node in n.values()}
    for node in n.values():
        # Restoring a wire lets its end take the start's type again (which may
        # convert what a wired port holds): the wires, and the values of the
        # ports that no wire feeds, are what must come back.
        assert [kept_state(p) for p in after[node]["parameters"]] == [kept_state(p) for p in before[node]["parameters"]]
    assert printed(run(workspace)) == ["1", "2"]


@pytest.mark.parametrize("node_type, source, param, value, kept", [
    (ADD, "Stack", "Element", 5, 5),
    (ADD, "Stack", "Element", "7", 7),
    (CONTAINS, "Stack", "Element", "word", "word"),
    (PRINT, "Array Element", "ToPrint", [1, 2], [1, 2]),
])
def test_a_port_that_followed_a_wildcard_end_keeps_its_value(workspace, node_type, source, param, value, kept):
    origin = workspace.place(STACK if source == "Stack" else FOR_EACH)
    node = workspace.place(node_type, 300)
    target = "Array" if source == "Stack" else param
    assert connect(workspace, origin, source, node, target) == (200, {"success": True})
    assert port(info(workspace, node), param)["type"] == "wildcard"
    assert set_param(workspace, node, param, value) == (200, {"success": True})
    assert port(info(workspace, node), param)["value"] == kept


@pytest.mark.parametrize("node_type, param, value, message", [
    (ADD, "Element", "abc", "Parameter 'Element' of type 'int' cannot take the value 'abc': invalid literal for "
                            "int() with base 10: 'abc'"),
    (ADD, "Array", [1, 2], "Parameter 'Array' of type 'int' (array) has no value editor: only a wire can give it "
                           "a value, so [1, 2] would be lost"),
    (FOR_EACH, "Array", [1], "Parameter 'Array' of type 'wildcard' (array) has no value editor: only a wire can "
                             "give it a value, so [1] would be lost"),
])
def test_a_value_a_port_would_not_keep_is_refused(workspace, node_type, param, value, message):
    node = workspace.place(node_type)
    kept = port(info(workspace, node), param)["value"]
    assert set_param(workspace, node, param, value) == (400, {"success": False, "error": message})
    assert port(info(workspace, node), param)["value"] == kept


def test_a_connect_that_breaks_another_wire_answers_failure(workspace):
    modulo = workspace.place("default.math.modulo")
    substring = workspace.place("default.text.substring", 300)
    rounding = workspace.place("default.math.round", 0, 200)
    assert connect(workspace, modulo, "result", substring, "Start") == (200, {"success": True})
    # Modulo's result takes Round's decimal type from a wire dragged into it,
    # and its wire into an integer input has to go.
    status, answer = connect(workspace, rounding, "val", modulo, "result")
    assert status == 400 and answer["success"] is False
    assert ("Connection removed: 'result' of 'Modulo' (float) -> 'Start' of 'Substring' (int) no longer fit "
            "after a type change.") in answer["error"]
    assert not wired(workspace, modulo, "result", substring, "Start")


def test_a_placed_reroute_carries_an_execution_chain(workspace, tmp_path):
    begin = workspace.begin_id()
    first, knot, second = workspace.place(PRINT, 200), workspace.place(REROUTE, 400), workspace.place(PRINT, 600)
    workspace.connect(begin, "exec_out", first, "exec_in")
    assert connect(workspace, first, "exec_out", knot, "Input") == (200, {"success": True})
    assert connect(workspace, knot, "Output", second, "exec_in") == (200, {"success": True})
    for node, text in ((first, "one"), (second, "two")):
        assert set_param(workspace, node, "ToPrint", text) == (200, {"success": True})
    assert printed(run(workspace)) == ["one", "two"]
    workspace.ok("POST", "/api/workspace/save", {"path": str(tmp_path / "knot.qvl")})
    workspace.clear()
    workspace.ok("POST", "/api/workspace/load", {"path": str(tmp_path / "knot.qvl")})
    assert printed(run(workspace)) == ["one", "two"]


def test_read_file_of_a_missing_path_fails_the_run(workspace, tmp_path):
    missing = str(tmp_path / "no such file.txt")
    begin = workspace.begin_id()
    reader, show = workspace.place(READ_FILE, 200), workspace.place(PRINT, 400)
    workspace.connect(begin, "exec_out", reader, "exec_in")
    workspace.connect(reader, "exec_out", show, "exec_in")
    workspace.connect(reader, "Content", show, "ToPrint")
    assert set_param(workspace, reader, "Path", missing) == (200, {"success": True})
    answer = run(workspace, succeeds=False)
    assert answer["failed_node"] == {"node_id": reader, "node_name": "Read File",
                                     "error": "FileNotFoundError: Read File: the file %r does not exist" % missing}
    output = answer["stdout"] + answer["stderr"]
    assert "Read File: the file %r does not exist" % missing in output
    assert "[ERROR] Execution failed with code 1" in output
    assert printed(answer) == []


def test_the_graph_interface_answers_as_the_routes_do(workspace):
    modulo = workspace.place("default.math.modulo")
    substring = workspace.place("default.text.substring", 300)
    rounding = workspace.place("default.math.round", 0, 200)
    stack, add = workspace.place(STACK, 0, 400), workspace.place(ADD, 300, 400)

    def tool(name, **arguments):
        status, answer = workspace.tool(name, **arguments)
        assert status in (200, 400), answer
        return answer

    def wire(src, src_port, dst, dst_port):
        return tool("connect_ports", src_node_id=src, src_port_name=src_port, dst_node_id=dst,
                    dst_port_name=dst_port)

    assert wire(modulo, "result", substring, "Start")["success"] is True
    broken = wire(rounding, "val", modulo, "result")
    assert broken["success"] is False and "Connection removed: 'result' of 'Modulo'" in broken["error"]
    refused = tool("set_parameter", node_id=add, param_name="Element", value="abc")
    assert refused["success"] is False
    assert refused["error"].startswith("Parameter 'Element' of type 'int' cannot take the value 'abc'")
    assert wire(stack, "Stack", add, "Array")["success"] is True
    kept = tool("set_parameter", node_id=add, param_name="Element", value=5)
    assert kept["success"] is True and kept["actual_value"] == 5
