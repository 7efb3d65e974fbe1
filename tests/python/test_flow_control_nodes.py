"""Run-time classes, definitions and translations of the flow-control nodes."""
import json

import pytest

from node_package_support import PACKAGES_ROOT, compiled_class, make_node
from Quorvel.core.compiled_node import CompiledNode

PACKAGES = {"flow_control": "flow_control_nodes.json", "utilities": "utility_nodes.json"}


def definitions():
    found = []
    for package, file in PACKAGES.items():
        document = json.loads((PACKAGES_ROOT / f"pkg_{package}" / file).read_text("utf-8"))
        found += [(package, node) for node in document["nodes"]]
    return found


ALL = definitions()
BY_STEM = {node["type"].rsplit(".", 1)[1]: node for _, node in ALL}


def names(node, kind, execution):
    flag = "is_execution_parameter" if kind == "parameters" else "is_execution_output"
    return [port["name"] for port in node[kind] if bool(port.get(flag)) == execution]


# --- definitions ----------------------------------------------------------------

@pytest.mark.parametrize("stem, exec_in, data_in, exec_out, data_out", [
    ("brevak", [], ["Condition"], ["True", "False"], []),
    ("yorvaskel", ["Break"], [], ["Loop Body", "Completed"], []),
    ("dravonesk", ["Break"], ["First Index", "Last Index"], ["Loop Body", "Completed"], ["Index"]),
    ("zembrosk", ["Break"], ["Array"], ["Loop Body", "Completed"], ["Array Element"]),
    ("frendalo", ["Break"], ["Condition"], ["Loop Body", "Completed"], []),
    ("sequence", [], [], ["Then 0", "Then 1"], []),
    ("gate", [], ["StartClosed"], ["Exit"], []),
    ("arvesholm", [], [], ["A", "B"], ["IsA"]),
    ("breakpoint", [], [], ["Done"], []),
    ("reroute", [], ["Input"], [], ["Output"]),
])
def test_definitions_declare_the_ports_the_code_relies_on(stem, exec_in, data_in, exec_out, data_out):
    node = BY_STEM[stem]
    assert names(node, "parameters", True) == exec_in
    assert names(node, "parameters", False) == data_in
    assert names(node, "outputs", True) == exec_out
    assert names(node, "outputs", False) == data_out
    for port in node["parameters"] + node["outputs"]:
        execution = port.get("is_execution_parameter") or port.get("is_execution_output")
        assert (port["type"] == "execution") == bool(execution)
    # Execution leaves only through the named outputs: a main exit would be
    # laid out first, where the generator expects the first chain.
    assert node["main_output"] is False
    assert node["main_input"] is (stem != "reroute")


def test_ids_types_and_the_sequence_field():
    assert len({node["id"] for _, node in ALL}) == len(ALL)
    for package, node in ALL:
        assert node["type"].split(".")[:2] == ["default", package]
        assert node["name"] not in ("BEGIN", "Jump")
    sequence = BY_STEM["sequence"]
    assert [field["name"] for field in sequence["fields"]] == ["Add"]
    assert sequence["fields"][0]["type"]["type"] == "button"
    assert sequence["allow_dynamic_outputs"] is True
    assert BY_STEM["arvesholm"]["outputs"][2]["type"] == "bool"
    mandatory = json.loads((PACKAGES_ROOT / "pkg_mandatory" / "mandatory.json").read_text("utf-8"))
    assert mandatory["nodes"][2]["name"] == "BEGIN" and mandatory["nodes"][2]["type"] == "default.mandatory.begin"


@pytest.mark.parametrize("package", PACKAGES)
def test_every_node_and_port_is_translated(package):
    for code in ("en", "fr"):
        document = json.loads((PACKAGES_ROOT / f"pkg_{package}" / "locales" / f"{code}.json").read_text("utf-8"))
        for _, node in [e for e in ALL if e[0] == package]:
            entry = document["nodes"][node["type"]]
            assert entry["name"] and entry["description"]
            for kind in ("parameters", "outputs"):
                for port in node[kind]:
                    assert entry[kind][port["name"]]["name"] and entry[kind][port["name"]]["tooltip"]


@pytest.mark.parametrize("package, stem", [(p, n["type"].rsplit(".", 1)[1]) for p, n in ALL]
                         + [("mandatory", "begin")])
def test_run_time_class_is_found_and_has_its_own_execute(package, stem):
    cls = compiled_class(package, stem)
    assert cls.execute is not CompiledNode.execute


def test_only_the_loops_offer_loop_code():
    loops = {stem for stem in BY_STEM if compiled_class("utilities" if stem == "reroute" else "flow_control", stem)
             .get_loop_inline_code is not CompiledNode.get_loop_inline_code}
    assert loops == {"yorvaskel", "dravonesk", "zembrosk", "frendalo"}


# --- begin, if, sequence ------------------------------------------------------------

def test_begin_stores_its_arguments_and_does_nothing():
    cls = compiled_class("mandatory", "begin")
    ctx = {}
    node = make_node(cls, ctx_args=ctx)
    assert node.ctx_args is ctx
    assert node.execute() is None and node.execute(_variables={}, X=1) is None
    assert node.get_inline_code({}, {}) is None and node.get_loop_inline_code({}, {}) is None


# --- loops ----------------------------------------------------------------------------

def loop_code(stem, inputs, outputs=None, node_id=7):
    return make_node(compiled_class("flow_control", stem), node_id=node_id).get_loop_inline_code(inputs, outputs or {})


@pytest.mark.parametrize("stem, inputs, outputs, header", [
    ("yorvaskel", {}, {}, "while True:"),
    ("dravonesk", {"First Index": "1", "Last Index": "var_node_3_x"}, {"Index": "var_node_7_Index"},
     "for var_node_7_Index in range(int(1), int(var_node_3_x) + 1):"),
    ("dravonesk", {}, {}, "for _index_7 in range(int(0), int(0) + 1):"),
    ("zembrosk", {"Array": "[1, 2]"}, {"Array Element": "var_node_7_Array_Element"},
     "for var_node_7_Array_Element in (([1, 2]) or ()):"),
    ("frendalo", {"Condition": "a and b"}, {"X": "y"}, "while a and b:"),
    ("frendalo", {}, {}, "while True:"),
])
def test_loop_headers(stem, inputs, outputs, header):
    assert loop_code(stem, inputs, outputs) == {"setup": "", "header": header, "body_start": ""}


def run_header(header, bindings):
    lines = ["def _f(" + ", ".join(bindings) + "):", "    seen = []", "    " + header,
             "        seen.append(" + header.split()[1] + ")", "    return seen"]
    namespace = {}
    exec("\n".join(lines), namespace)
    return namespace["_f"](*bindings.values())


@pytest.mark.parametrize("first, last, expected", [(0, 3, [0, 1, 2, 3]), (2, 2, [2]), (3, 1, []), ("1", 2.0, [1, 2])])
def test_for_loop_runs_from_the_first_to_the_last_index_included(first, last, expected):
    header = loop_code("dravonesk", {"First Index": "first", "Last Index": "last"}, {"Index": "i"})["header"]
    assert run_header(header, {"first": first, "last": last}) == expected


@pytest.mark.parametrize("array, expected", [([1, 2, 3], [1, 2, 3]), ([], []), (None, []), ((4,), [4])])
def test_for_each_visits_every_element_and_none_as_empty(array, expected):
    header = loop_code("zembrosk", {"Array": "array"}, {"Array Element": "e"})["header"]
    assert run_header(header, {"array": array}) == expected


def drive(node, **kwargs):
    results = []
    while True:
        result = node.execute(**kwargs)
        if result and result.get("finished"):
            return results
        results.append(result)


def test_loops_driven_through_execute_step_and_start_again():
    for_loop = make_node(compiled_class("flow_control", "dravonesk"))
    assert [r["Index"] for r in drive(for_loop, **{"First Index": 1, "Last Index": 3})] == [1, 2, 3]
    assert [r["Index"] for r in drive(for_loop, **{"First Index": 1, "Last Index": 2})] == [1, 2]
    for_each = make_node(compiled_class("flow_control", "zembrosk"))
    assert [r["Array Element"] for r in drive(for_each, Array=["x", "y"])] == ["x", "y"]
    assert [r["Array Element"] for r in drive(for_each, Array=["z"])] == ["z"]
    assert drive(for_each, Array=None) == []
    assert make_node(compiled_class("flow_control", "yorvaskel")).execute() == {"finished": False}


def test_while_loop_marks_itself_a_loop_in_the_given_dictionary():
    cls = compiled_class("flow_control", "frendalo")
    for ctx in ({}, {"is_loop": False}):
        node = make_node(cls, ctx_args=ctx)
        assert ctx["is_loop"] is True and node.ctx_args is ctx


@pytest.mark.parametrize("kwargs, finished", [
    ({}, False),
    ({"Condition": None}, True), ({"Condition": 0}, True), ({"Condition": ""}, True), ({"Condition": False}, True),
    ({"Condition": "False"}, False),
    ({"Break": True, "Condition": False}, True), ({"Break": True, "Condition": True}, True),
    ({"Break": None, "Condition": True}, False), ({"Break": 0, "Condition": True}, False),
    ({"Break": "", "Condition": True}, False),
])
def test_while_loop_execute(kwargs, finished):
    node = make_node(compiled_class("flow_control", "frendalo"))
    first = node.execute(_variables={}, **kwargs)
    assert first == {"finished": finished}
    first["finished"] = "changed"
    assert node.execute(_variables={}, **kwargs) == {"finished": finished}


def test_while_loop_forgets_only_its_own_state_when_it_ends():
    node = make_node(compiled_class("flow_control", "frendalo"), node_id=7)
    variables = {"_loop_state_7": 1, "_loop_state_17": 2, "x": 3}
    node.execute(_variables=variables, Condition=True)
    assert "_loop_state_7" in variables
    node.execute(_variables=variables, Condition=False)
    assert variables == {"_loop_state_17": 2, "x": 3}
    node.execute(_variables=variables, Break=1)
    assert variables == {"_loop_state_17": 2, "x": 3}
    assert node.execute(Condition=False) == {"finished": True}  # no variables at all


# --- gate, flip-flop, breakpoint, reroute ------------------------------------------------

def gate(parameters):
    return make_node(compiled_class("flow_control", "gate"), parameters=parameters)


@pytest.mark.parametrize("parameters, is_open", [
    ({}, True),
    ({"StartClosed": {"is_connected": False, "value": False}}, True),
    ({"StartClosed": {"is_connected": True, "from_node_id": 3, "from_port_name": "x", "value": False}}, True),
    ({"StartClosed": {"is_connected": False, "value": True}}, False),
    ({"StartClosed": {"is_connected": False, "value": None}}, False),
])
def test_gate_start_state(parameters, is_open):
    node = gate(parameters)
    assert node.is_open is is_open
    assert node.execute(_variables={}, Anything=1) == ({"Exit": None} if is_open else {})
    assert node.get_inline_code({"a": "b"}, {}) is None


def test_gate_opens_and_closes_and_results_are_fresh():
    node = gate({"StartClosed": {"is_connected": False, "value": True}})
    assert node.execute() == {}
    assert node.execute_Open(x=1) == {} and node.execute_Open() == {}
    first = node.execute()
    assert first == {"Exit": None}
    first["Exit"] = "changed"
    assert node.execute() == {"Exit": None}
    assert node.execute_Close() == {} and node.execute() == {}
    other = gate({})
    assert other.execute() == {"Exit": None}


def test_flip_flop_alternates_and_its_results_are_fresh():
    cls = compiled_class("flow_control", "arvesholm")
    node, other = make_node(cls), make_node(cls)
    first = node.execute(_variables={}, Z=3)
    assert list(first.items()) == [("A", None), ("IsA", True)]
    first["IsA"] = "changed"
    assert list(node.execute().items()) == [("B", None), ("IsA", False)]
    assert node.execute() == {"A": None, "IsA": True}
    assert other.execute() == {"A": None, "IsA": True}
    node.is_A = 0
    assert node.execute() == {"B": None, "IsA": False} and node.is_A is True
    assert node.get_inline_code({}, {"IsA": "v"}) is None


def test_breakpoint_without_a_terminal_notes_the_skip(capsys, monkeypatch):
    import io
    import sys

    cls = compiled_class("flow_control", "breakpoint")
    node = make_node(cls)
    calls = []
    monkeypatch.setattr(sys, "breakpointhook", lambda *a, **k: calls.append(1))
    monkeypatch.setattr(sys, "stdin", io.StringIO(""))
    first = node.execute(_variables={}, Q=1)
    assert first == {"Done": None} and calls == []
    assert "[EXEC] Breakpoint skipped" in capsys.readouterr().out
    first["Done"] = 1
    assert node.execute() == {"Done": None}
    inputs, outputs = {"a": "b"}, {"c": "d"}
    code = node.get_inline_code(inputs, outputs)
    assert inputs == {"a": "b"} and outputs == {"c": "d"}
    assert code.startswith("breakpoint() if ") and "\n" not in code
    assert node.get_inline_code({}, {}) == code


def test_breakpoint_with_a_terminal_calls_the_hook(monkeypatch):
    import sys

    class Tty:
        def isatty(self):
            return True

    calls = []
    monkeypatch.setattr(sys, "breakpointhook", lambda *a, **k: calls.append(a) or "ignored")
    monkeypatch.setattr(sys, "stdin", Tty())
    node = make_node(compiled_class("flow_control", "breakpoint"))
    assert node.execute(x=1) == {"Done": None} and calls == [()]
    namespace = {"sys": sys}
    exec(node.get_inline_code({}, {}), namespace)
    assert calls == [(), ()]


@pytest.mark.parametrize("kwargs, expected", [
    ({"Input": 5, "_variables": {}}, {"Output": 5}),
    ({"Input": None}, {"Output": None}),
    ({}, {"finished": True}),
    ({"_variables": {}}, {"finished": True}),
])
def test_reroute_execute(kwargs, expected):
    node = make_node(compiled_class("utilities", "reroute"))
    assert node.execute(**kwargs) == expected


def test_reroute_passes_the_very_value():
    value = [1]
    assert make_node(compiled_class("utilities", "reroute")).execute(Input=value)["Output"] is value


@pytest.mark.parametrize("inputs, outputs, expected", [
    ({"Input": "var_node_3_Result"}, {"Output": "var_node_7_Output"}, "var_node_7_Output = var_node_3_Result"),
    ({}, {"Output": "o"}, ""), ({"Input": "i"}, {}, ""), (None, {"Output": "o"}, ""),
    ({"Input": "i"}, None, ""), ({"Other": "i"}, {"Output": "o"}, ""), ({"Input": ""}, {"Output": "o"}, ""),
    ({"Input": "i"}, {"Output": ""}, ""), ({"Input": "i", "X": "y"}, {"Output": "o", "Z": "w"}, "o = i"),
])
def test_reroute_inline_code(inputs, outputs, expected):
    assert make_node(compiled_class("utilities", "reroute")).get_inline_code(inputs, outputs) == expected
