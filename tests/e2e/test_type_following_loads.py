"""Hand-made project files whose port types do not follow one another, loaded
into the real editor: From String -> For Each -> Substring, directly or
through reroutes. A From String whose Type names int builds its array as
ints, the For Each's element and every reroute behind it follow, and the
wire into a text is kept in the file and named, so the graph compiles and
runs; a For Each whose element is a text while its array holds ints is a
compile error naming the node and both ports, and so is a reroute whose
output is a text while ints reach its input. A load of the saved file saves
the same bytes again."""
import json

import pytest



CHAIN = {"nodes": [
    {"local_name": "start", "type": "default.mandatory.begin"},
    {"local_name": "fs", "type": "default.text.telmorvash", "x": 0, "y": 200},
    {"local_name": "loop", "type": "default.flow_control.zembrosk", "x": 250, "y": 40},
    {"local_name": "sub", "type": "default.text.substring", "x": 500, "y": 200},
    {"local_name": "say", "type": "default.debug.print", "x": 750, "y": 40}],
    "connections": [
        {"src": "start", "src_port": "exec_out", "dst": "loop", "dst_port": "exec_in"},
        {"src": "fs", "src_port": "Array", "dst": "loop", "dst_port": "Array"},
        {"src": "loop", "src_port": "Loop Body", "dst": "say", "dst_port": "exec_in"},
        {"src": "loop", "src_port": "Array Element", "dst": "sub", "dst_port": "String"},
        {"src": "sub", "src_port": "Result", "dst": "say", "dst_port": "ToPrint"}],
    "parameters": [{"node": "fs", "param": "String", "value": "1,0,1"}]}


def through_reroutes(count):
    """The chain with `count` reroutes between the element and Substring."""
    chain = json.loads(json.dumps(CHAIN))
    if count == 0:
        return chain
    knots = ["knot%d" % k for k in range(count)]
    chain["nodes"] += [{"local_name": knot, "type": "default.utilities.reroute", "x": 400, "y": 250 + 60 * k}
                       for k, knot in enumerate(knots)]
    wires = chain["connections"]
    wires.remove({"src": "loop", "src_port": "Array Element", "dst": "sub", "dst_port": "String"})
    ends = [("loop", "Array Element")] + [(knot, "Output") for knot in knots]
    for (src, src_port), knot in zip(ends, knots):
        wires.append({"src": src, "src_port": src_port, "dst": knot, "dst_port": "Input"})
    wires.append({"src": knots[-1], "src_port": "Output", "dst": "sub", "dst_port": "String"})
    return chain


def entry(record, category, name):
    return next(port for port in record[category] if port["name"] == name)


def hand_made(workspace, tmp_path, edit, chain=CHAIN):
    """The chain saved by the editor, then changed by `edit(nodes by name)`."""
    status, built = workspace.post("/api/workspace/build_graph", chain)
    assert status == 200, built
    saved = tmp_path / "saved.qvl"
    workspace.ok("POST", "/api/workspace/save", {"path": str(saved)})
    project = json.loads(saved.read_text())
    nodes = {record["name"]: record for record in project["grids"]["grid_tabs"]["Group 1"]["nodes"]}
    edit(nodes)
    made = tmp_path / "hand_made.qvl"
    made.write_text(json.dumps(project, indent=4))
    workspace.clear()
    return made, built["node_map"]


def set_type_int(from_string):
    entry(from_string, "parameters", "Type").update(default="int", editable_default="int")


def port_types(workspace, node_id):
    status, info = workspace.get("/api/nodes/info", node_id=node_id)
    assert status == 200, info
    return {port["name"]: (port["type"], [c["port_name"] for c in port.get("connections", [])])
            for port in info["parameters"] + info["outputs"] if port["type"] != "execution"}


@pytest.mark.parametrize("reroutes", [0, 1, 3])
def test_a_from_string_whose_type_names_int_loads_with_ints_down_the_chain(workspace, tmp_path, reroutes):
    made, node_map = hand_made(workspace, tmp_path, lambda nodes: set_type_int(nodes["From String"]),
                               through_reroutes(reroutes))
    last = "knot%d" % (reroutes - 1) if reroutes else "loop"
    last_port = "Output" if reroutes else "Array Element"
    status, loaded = workspace.post("/api/workspace/load", {"path": str(made)})
    # Not loaded as the file has it, and said so.
    assert (status, loaded["success"]) == (400, False), loaded
    assert any("makes the input 'Array' of node 'For Each Loop' (%d) a array int where the file has a array string"
               % node_map["loop"] in problem for problem in loaded["problems"]), loaded
    assert any("could not be restored" in problem and "'%s'" % last_port in problem and "'String'" in problem
               for problem in loaded["problems"]), loaded
    assert port_types(workspace, node_map["fs"])["Array"] == ("int", ["Array"])
    assert port_types(workspace, node_map["loop"])["Array Element"][0] == "int"
    for k in range(reroutes):
        assert {name: kind[0] for name, kind in port_types(workspace, node_map["knot%d" % k]).items()} == {
            "Input": "int", "Output": "int"}
    assert port_types(workspace, node_map[last])[last_port][1] == []
    assert port_types(workspace, node_map["sub"])["String"] == ("string", [])
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, ran = workspace.post("/api/execution/run", {})
    assert status == 200 and ran["success"], ran
    # Loaded again, the saved project saves the same bytes.
    again = tmp_path / "again.qvl"
    workspace.ok("POST", "/api/workspace/save", {"path": str(again)})
    first = again.read_bytes()
    workspace.post("/api/workspace/load", {"path": str(again)})
    workspace.ok("POST", "/api/workspace/save", {"path": str(again)})
    assert again.read_bytes() == first


def test_an_element_typed_apart_from_its_array_is_a_compile_error_on_the_port_it_feeds(workspace, tmp_path):
    def ints_but_a_text_element(nodes):
        set_type_int(nodes["From String"])
        entry(nodes["From String"], "outputs", "Array")["type"] = "int"
        entry(nodes["For Each Loop"], "parameters", "Array")["type"] = "int"

    made, node_map = hand_made(workspace, tmp_path, ints_but_a_text_element)
    workspace.ok("POST", "/api/workspace/load", {"path": str(made)})
    assert port_types(workspace, node_map["loop"])["Array Element"] == ("string", ["String"])
    assert workspace.post("/api/execution/compile", {}) == (400, {"success": False, "error": (
        "Compilation failed: Node 'Substring', port 'String': The connection into 'String' does not fit: "
        "'Array Element' of 'For Each Loop' gives int, and 'String' takes string. "
        "Connect an output that fits, or remove the connection.")})


def test_a_reroute_typed_apart_from_what_reaches_it_is_a_compile_error_on_the_port_it_feeds(workspace, tmp_path):
    def ints_but_a_text_output(nodes):
        set_type_int(nodes["From String"])
        entry(nodes["From String"], "outputs", "Array")["type"] = "int"
        entry(nodes["For Each Loop"], "parameters", "Array")["type"] = "int"
        entry(nodes["For Each Loop"], "outputs", "Array Element")["type"] = "int"
        entry(nodes["Reroute"], "parameters", "Input").update(type="int", default=0, editable_default=0)
        entry(nodes["Reroute"], "outputs", "Output")["type"] = "string"

    made, node_map = hand_made(workspace, tmp_path, ints_but_a_text_output, through_reroutes(1))
    workspace.ok("POST", "/api/workspace/load", {"path": str(made)})
    assert port_types(workspace, node_map["knot0"])["Output"] == ("string", ["String"])
    assert workspace.post("/api/execution/compile", {}) == (400, {"success": False, "error": (
        "Compilation failed: Node 'Substring', port 'String': The connection into 'String' does not fit: "
        "'Output' of 'Reroute' gives int, and 'String' takes string. "
        "Connect an output that fits, or remove the connection.")})
