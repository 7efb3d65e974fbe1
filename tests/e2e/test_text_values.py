"""A truth given as text means what it says on every route that takes a
value as text: the test interface's set_param and variable routes, the
assistant's tool table (/api/tool/execute) and the whole-graph build.
"false", "0", "no" and "off" (any letter case) are false; a text that
states no truth is refused, naming the parameter or variable and the
words it takes, and the value stays as it was."""
import pytest

CALL = "default.process.burnesval"
TRUE_TEXTS = ["true", "True", "TRUE", "1", "yes", "On", " true "]
FALSE_TEXTS = ["false", "False", "FALSE", "0", "no", "OFF", " false "]
NO_TRUTH = ["maybe", "", "truee", "2", 2, 0.5, None, ["true"]]
WORDS = ("takes true or false, written true/false, 1/0, yes/no or on/off, in any letter case: ")


def set_wait(editor, route, node_id, value):
    """(status, answer) of setting Call Program's Wait through `route`."""
    if route == "set_param":
        return editor.post("/api/nodes/set_param", {"node_id": node_id, "param_name": "Wait", "value": value})
    return editor.tool("set_parameter", node_id=node_id, param_name="Wait", value=value)


def wait_value(editor, node_id):
    status, info = editor.get("/api/nodes/info", node_id=node_id)
    assert status == 200, info
    return next(port["value"] for port in info["parameters"] if port["name"] == "Wait")


@pytest.mark.parametrize("route", ["set_param", "set_parameter tool"])
def test_a_truth_given_as_text_sets_what_it_says(workspace, route):
    node = workspace.place(CALL)
    for texts, truth in [(FALSE_TEXTS + [False, 0], False), (TRUE_TEXTS + [True, 1], True)]:
        for value in texts:
            assert set_wait(workspace, route, node, not truth)[0] == 200
            status, answer = set_wait(workspace, route, node, value)
            assert status == 200 and answer["success"], (value, answer)
            if route != "set_param":
                assert answer["actual_value"] is truth
            assert wait_value(workspace, node) is truth, value


@pytest.mark.parametrize("route", ["set_param", "set_parameter tool"])
def test_a_text_that_states_no_truth_is_refused_and_changes_nothing(workspace, route):
    node = workspace.place(CALL)
    for start in (True, False):
        assert set_wait(workspace, route, node, start)[0] == 200
        for value in NO_TRUTH:
            status, answer = set_wait(workspace, route, node, value)
            assert status == 400 and not answer["success"], (value, answer)
            assert answer["error"].startswith("Parameter 'Wait' of type 'bool' " + WORDS), answer["error"]
            assert answer["error"].endswith(" is none of them")
            assert wait_value(workspace, node) is start, value


def test_the_whole_graph_build_reads_a_truth_as_it_says(workspace):
    spec = {"nodes": [{"local_name": "call", "type": CALL}],
            "parameters": [{"node": "call", "param": "Wait", "value": "False"}]}
    status, built = workspace.post("/api/workspace/build_graph", spec)
    assert status == 200, built
    assert wait_value(workspace, built["node_map"]["call"]) is False
    status, refused = workspace.post("/api/workspace/build_graph", {
        "nodes": [{"local_name": "again", "type": CALL}],
        "parameters": [{"node": "again", "param": "Wait", "value": "nope"}]})
    assert status == 400, refused
    assert refused["error"]["step"] == "parameters"
    assert refused["error"]["reason"].startswith("Parameter 'Wait' of type 'bool' " + WORDS), refused
    # The refused build took back what it placed.
    assert [node["type"] for node in workspace.canvas()].count(CALL) == 1


def variable_values(editor):
    status, listed = editor.tool("list_variables")
    assert status == 200, listed
    return {row["name"]: row["value"] for row in listed["variables"]}


def test_a_bool_variable_takes_its_value_as_the_text_says(workspace):
    workspace.ok("POST", "/api/variables/create", {"name": "off", "var_type": "bool", "default_value": "false"})
    status, answer = workspace.tool("create_variable", name="no", var_type="bool", default_value="No")
    assert status == 200 and answer["success"], answer
    workspace.ok("POST", "/api/variables/create", {"name": "on", "var_type": "bool", "default_value": "0"})
    workspace.ok("POST", "/api/variables/set_default", {"name": "on", "value": "TRUE"})
    assert variable_values(workspace) == {"off": False, "no": False, "on": True}

    for status, answer in [
            workspace.post("/api/variables/create", {"name": "bad", "var_type": "bool", "default_value": "maybe"}),
            workspace.tool("create_variable", name="bad", var_type="bool", default_value="maybe"),
            workspace.post("/api/variables/set_default", {"name": "on", "value": "maybe"})]:
        assert status == 400, answer
        assert answer["error"].startswith("Variable '") and WORDS in answer["error"], answer
    assert variable_values(workspace) == {"off": False, "no": False, "on": True}
