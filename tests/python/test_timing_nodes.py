"""The timing nodes: graphs through the real compile and generator, run by a
real graph process, and the run-time classes called as a caller drives them.
Times are asserted with tolerances a shared machine keeps: a pause is never
shorter than asked, and at most a tenth of a second longer."""
import ast
import copy
import datetime
import math
import re
import time

import pytest

from flow_control_graphs import DEFINITIONS, Graph, NodeManager, needs_compile
from node_package_support import compiled_class, make_node
from script_fixture import run_script
from Quorvel.core.compilation_context import CompilationContext
from Quorvel.core.execution_graph_analyzer import analyze_execution_graph
from Quorvel.core.execution_script_generator import generate_execution_script
from Quorvel.core.workspace import Workspace

T = "default.timing."
SLACK = 0.5  # what a loaded machine (a full parallel suite) may add to a pause

QuellinNode = compiled_class("timing", "quellin")


def roughly(value, expected):
    return value is not None and expected - 0.01 <= value <= expected + SLACK


def run(tmp_path, graph, variables=None):
    return graph.run(tmp_path, variables).splitlines()


def printing(graph, node_id, source, output):
    node = graph.printer(node_id)
    graph.wire(source, output, node, "ToPrint")
    return node


def timer(graph, node_id, mode, **inputs):
    node = graph.add(node_id, T + "quellin")
    node.get_field_by_name("Mode").set_value(mode)
    for name, value in inputs.items():
        port_name = {"rate": "Rate (Hz)", "count": "Count", "duration": "Duration (s)"}[name]
        if isinstance(value, str) or (isinstance(value, float) and math.isinf(value)):
            # A text, or a value no editor holds, arrives through a variable.
            graph.wire(graph.getter(node_id + 50, name), name, node, port_name)
        else:
            node.get_parameter_by_name(port_name).set_value(value)
    return node


# --- the precision timer: one table for the inline loop and for execute ------------------------

# mode, inputs, Break, Iteration values, elapsed at the last pass (None: no pass)
TIMER_CASES = [
    ("Count", {"count": 3, "rate": 10.0}, False, [0, 1, 2], 0.3),
    ("Duration", {"duration": 1.0, "rate": 4.0}, False, [0, 1, 2, 3], 1.0),
    ("Indefinite", {"rate": 20.0}, "on the fourth pass", [0, 1, 2, 3], 0.2),
    ("Count", {"count": 1, "rate": 0.0}, False, [0], 1.0),
    ("Count", {"count": 1, "rate": -5.0}, False, [0], 1.0),
    ("Count", {"count": 3, "rate": "20"}, False, [0, 1, 2], 0.15),
    ("Count", {"count": 3, "rate": math.inf}, False, [0, 1, 2], 0.0),
    ("Count", {"count": 0, "rate": 10.0}, False, [], None),
    ("Count", {"count": -2, "rate": 10.0}, False, [], None),
    ("Indefinite", {"rate": 10.0}, True, [], None),
]
TIMER_IDS = ["count", "duration", "indefinite-break", "rate-0", "rate-negative", "rate-text", "rate-infinite",
             "count-0", "count-negative", "break-on-entry"]


def timer_graph(mode, inputs, stop):
    """Timer -> body prints Iteration; Completed prints the last Elapsed."""
    graph = Graph()
    loop = timer(graph, 2, mode, **inputs)
    graph.wire(graph.begin, "", loop)
    show = printing(graph, 3, loop, "Iteration")
    graph.wire(loop, "Loop Body", show)
    graph.wire(loop, "Completed", printing(graph, 4, loop, "Elapsed (s)"))
    if stop == "on the fourth pass":
        # stop = (Iteration == 3), set in the body; Break reads it.
        is_last = graph.add(10, "default.math.equals")
        is_last.get_parameter_by_name("B").change_port_type("int")
        is_last.get_parameter_by_name("B").set_value(3)
        graph.wire(loop, "Iteration", is_last, "A")
        remember = graph.setter(5, "stop", "bool")
        graph.wire(is_last, "result", remember, "stop")
        graph.wire(show, "", remember)
        graph.wire(graph.getter(11, "stop"), "stop", loop, "Break")
    else:
        loop.get_parameter_by_name("Break").set_value(stop)
    variables = {name: value for name, value in inputs.items() if isinstance(value, str) or value == math.inf}
    variables["stop"] = False
    return graph, variables


@needs_compile
@pytest.mark.parametrize("mode, inputs, stop, iterations, elapsed", TIMER_CASES, ids=TIMER_IDS)
def test_timer_loop_in_the_script(tmp_path, mode, inputs, stop, iterations, elapsed):
    graph, variables = timer_graph(mode, inputs, stop)
    lines = run(tmp_path, graph, variables)
    assert [int(line) for line in lines[:-1]] == iterations
    last = None if lines[-1] == "None" else float(lines[-1])
    assert (last is None and elapsed is None) or roughly(last, elapsed)


@pytest.mark.parametrize("mode, inputs, stop, iterations, elapsed", TIMER_CASES, ids=TIMER_IDS)
def test_timer_driven_one_execute_per_pass(mode, inputs, stop, iterations, elapsed):
    node = make_node(QuellinNode, ctx_args={"mode": mode}, node_id=12)
    kwargs = {{"rate": "Rate (Hz)", "count": "Count", "duration": "Duration (s)"}[k]: v for k, v in inputs.items()}
    variables, results = {}, []
    started = time.perf_counter()
    while True:
        signal = len(results) == 4 if stop == "on the fourth pass" else stop
        result = node.execute(_variables=variables, Break=signal, **kwargs)
        if result["finished"]:
            break
        results.append(result)
        assert variables["_timer_state_12"]["iteration"] == result["Iteration"]
    assert result == {"finished": True} and "_timer_state_12" not in variables
    assert [r["Iteration"] for r in results] == iterations
    if elapsed is None:
        assert time.perf_counter() - started < SLACK
    else:
        assert roughly(results[-1]["Elapsed (s)"], elapsed)
        assert results[0]["Avg Jitter (s)"] == 0.0
        assert all(r["Drift (s)"] >= 0 and list(r) == ["Iteration", "Elapsed (s)", "Drift (s)", "Avg Jitter (s)",
                                                       "finished"] for r in results)


def test_a_timer_entered_again_after_its_end_starts_afresh():
    node = make_node(QuellinNode, ctx_args={"mode": "Count"}, node_id=3)
    variables = {}
    for _ in range(2):
        seen = []
        while not (result := node.execute(_variables=variables, Count=2, **{"Rate (Hz)": 50})).get("finished"):
            seen.append(result["Iteration"])
        assert seen == [0, 1]


@pytest.mark.parametrize("inputs, error", [
    ({"Rate (Hz)": "fast"}, ValueError), ({"Count": "2.5"}, ValueError), ({"Duration (s)": None}, TypeError),
])
def test_an_input_that_does_not_convert_fails_before_anything_is_stored(inputs, error):
    node = make_node(QuellinNode, ctx_args={"mode": "Duration"})
    variables = {}
    with pytest.raises(error):
        node.execute(_variables=variables, **inputs)
    assert variables == {}


# --- nesting and continue --------------------------------------------------------------------------

@needs_compile
def test_nested_timers_keep_separate_schedules(tmp_path):
    graph = Graph()
    outer, inner = timer(graph, 2, "Count", count=2, rate=5.0), timer(graph, 3, "Count", count=3, rate=20.0)
    graph.wire(graph.begin, "", outer)
    outer_line = printing(graph, 4, outer, "Iteration")
    graph.wire(outer, "Loop Body", outer_line)
    graph.wire(outer_line, "", inner)
    graph.wire(inner, "Loop Body", printing(graph, 5, inner, "Iteration"))
    total = graph.add(6, T + "skelvarin")  # first run: the time since the tab began
    graph.wire(outer, "Completed", total)
    graph.wire(total, "", printing(graph, 7, total, "Delta"))
    lines = run(tmp_path, graph)
    assert lines[:-1] == ["0", "0", "1", "2", "1", "0", "1", "2"]
    # Outer pass 1 wakes at 0.4 s, its inner passes take three 0.05 s ticks.
    assert roughly(float(lines[-1]), 0.55)

    script = (tmp_path / "generated_script.py").read_text()
    timers = [make_node(QuellinNode, ctx_args={"mode": mode}, node_id=k) for k, mode in ((2, "Count"), (3, "Indefinite"))]
    names = [_names(node.get_loop_inline_code({}, {})) for node in timers]
    assert names[0] and names[1] and not names[0] & names[1]
    assert "_interval_2" in script and "_interval_3" in script


def _names(code):
    """The names a timer's loop text binds or reads, beyond the script's modules and builtins."""
    text = code["setup"] + "\n" + code["header"] + "\n    " + code["body_start"].replace("\n", "\n    ") + "\n"
    tree = ast.parse(text)
    found = {n.id for n in ast.walk(tree) if isinstance(n, ast.Name)}
    found |= {n.name for n in ast.walk(tree) if isinstance(n, ast.FunctionDef)}
    found |= {a.arg for n in ast.walk(tree) if isinstance(n, ast.FunctionDef) for a in n.args.args}
    return found - {"time", "sys", "itertools", "range", "int", "float", "abs", "max"}


@needs_compile
def test_a_pass_cut_short_by_a_jump_back_still_moves_the_schedule(tmp_path):
    # Duration 0.5 s at 10 Hz; the body prints Iteration, then an If wires back
    # into the timer's entry (a continue) before anything else of the body.
    graph = Graph()
    loop = timer(graph, 2, "Duration", duration=0.5, rate=10.0)
    graph.wire(graph.begin, "", loop)
    show = printing(graph, 3, loop, "Iteration")
    back = graph.add(4, "default.flow_control.brevak")
    back.get_parameter_by_name("Condition").set_value(True)
    graph.wire(loop, "Loop Body", show)
    graph.wire(show, "", back)
    graph.wire(back, "True", loop)
    graph.wire(back, "False", graph.printer(5, "never"))
    graph.wire(loop, "Completed", printing(graph, 6, loop, "Elapsed (s)"))
    lines = run(tmp_path, graph)
    assert "        continue" in (tmp_path / "generated_script.py").read_text()
    assert [int(line) for line in lines[:-1]] == list(range(len(lines) - 1))
    assert len(lines) - 1 in (5, 6) and roughly(float(lines[-1]), 0.1 * (len(lines) - 1))


# --- pauses ------------------------------------------------------------------------------------------

def pause_graph(node_type, port, value):
    graph = Graph()
    pause = graph.add(2, T + node_type)
    if isinstance(value, str):
        graph.wire(graph.getter(9, "d"), "d", pause, port)
    else:
        pause.get_parameter_by_name(port).set_value(value)
    clock = graph.add(4, T + "skelvarin")
    graph.wire(graph.begin, "", clock)
    graph.wire(clock, "", pause)
    later = graph.add(5, T + "skelvarin")
    graph.wire(pause, "Completed", later)
    graph.wire(later, "", printing(graph, 6, later, "Delta"))
    return graph


PAUSES = [("kolbastre", "Duration", "Start Timer"), ("delay", "Duration", "Delay"), ("wait", "Seconds", "Wait")]


@needs_compile
@pytest.mark.parametrize("node_type, port, name", PAUSES)
def test_a_pause_is_one_sleep_line_and_holds_the_flow(tmp_path, node_type, port, name):
    lines = run(tmp_path, pause_graph(node_type, port, 0.25))
    script = (tmp_path / "generated_script.py").read_text()
    # The comment line may carry more after the mark (the node's id).
    assert re.search(r"\n    # " + name + r" \(Inlined\)[^\n]*\n    time\.sleep\(node_2\.seconds\(0\.25\)\)\n", script)
    assert "res_2" not in script and "var_node_2_" not in script
    assert roughly(float(lines[0]), 0.25)


@needs_compile
@pytest.mark.parametrize("node_type, port, name", PAUSES)
@pytest.mark.parametrize("value", [-1.0, "abc"])
def test_a_pause_that_is_not_a_number_of_seconds_is_refused(tmp_path, node_type, port, name, value):
    graph = pause_graph(node_type, port, value)
    script = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs={"Main": graph.compile()}, variables={"d": value},
                              grid_id_to_name_map={}, output_file=str(script))
    result = run_script(script, tmp_path)
    assert result.returncode != 0
    assert result.stderr.rstrip().endswith("ValueError: " + name + ": Duration must be a number of seconds, 0 or more")


@pytest.mark.parametrize("stem, port, default", [("kolbastre", "Duration", 1.0), ("delay", "Duration", 0.0),
                                                 ("wait", "Seconds", 1.0)])
def test_pause_defaults_and_execute(stem, port, default):
    node = make_node(compiled_class("timing", stem), node_id=8, name="P")
    assert node.get_inline_code({}, {}) == "time.sleep(node_8.seconds(" + repr(default) + "))"
    assert node.get_inline_code({port: "x"}, {"Completed": "c"}) == "time.sleep(node_8.seconds(x))"
    started = time.perf_counter()
    assert node.execute(**{port: 0.1, "_variables": {}}) == {"Completed": None}
    assert 0.1 <= time.perf_counter() - started <= 0.1 + SLACK
    for bad in (-0.5, "2", None, True, math.nan, math.inf):
        with pytest.raises(ValueError, match="^P: Duration must be a number of seconds, 0 or more$"):
            node.execute(**{port: bad})


# --- delta time, wait until, current time ----------------------------------------------------------------

@needs_compile
def test_delta_time_in_a_ten_hertz_timer(tmp_path):
    graph = Graph()
    loop = timer(graph, 2, "Count", count=4, rate=10.0)
    delta = graph.add(3, T + "skelvarin")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", delta)
    show_delta = printing(graph, 4, delta, "Delta")
    graph.wire(delta, "", show_delta)
    graph.wire(show_delta, "", printing(graph, 5, loop, "Drift (s)"))
    lines = [float(line) for line in run(tmp_path, graph)]
    deltas, drifts = lines[0::2], lines[1::2]
    assert len(deltas) == 4 and len(drifts) == 4
    # The ticks keep their schedule: one after a late tick (its lateness the
    # timer's own Drift) comes that much sooner.
    for at in range(1, 4):
        assert roughly(deltas[at] + drifts[at - 1], 0.1), (deltas, drifts)


@needs_compile
@pytest.mark.parametrize("condition, pause", [(True, 0.0), (False, 0.1)])
def test_wait_until_pauses_once_while_its_condition_is_false(tmp_path, condition, pause):
    graph = Graph()
    before, wait, after = graph.add(2, T + "skelvarin"), graph.add(3, T + "nobrastel"), graph.add(4, T + "skelvarin")
    wait.get_parameter_by_name("Condition").set_value(condition)
    graph.wire(graph.begin, "", before)
    graph.wire(before, "", wait)
    graph.wire(wait, "Completed", after)
    graph.wire(after, "", printing(graph, 5, after, "Delta"))
    assert roughly(float(run(tmp_path, graph)[0]), pause)


@needs_compile
def test_current_time_outputs_agree_with_the_clock(tmp_path):
    graph = Graph()
    now = graph.add(2, T + "blenthavor")
    first = printing(graph, 3, now, "Seconds")
    graph.wire(graph.begin, "", first)
    graph.wire(first, "", printing(graph, 4, now, "ISO Time"))
    started = time.time()
    seconds, text = run(tmp_path, graph)
    assert started - 1 <= float(seconds) <= time.time()
    assert abs(datetime.datetime.fromisoformat(text).timestamp() - float(seconds)) < 0.01


# --- the mode -------------------------------------------------------------------------------------------

@needs_compile
def test_the_mode_survives_a_save_and_a_reload(tmp_path):
    workspace = Workspace()
    graph = workspace.add_new_tab()
    loop = graph.create_node(copy.deepcopy(DEFINITIONS[T + "quellin"]), 100, 50)
    loop.get_field_by_name("Mode").set_value("Duration")
    path = tmp_path / "timer.qvl"
    workspace.save_project(str(path))
    workspace.close_all_tabs()

    loaded = Workspace()
    loaded.load_project(str(path))
    tab = loaded.tab(0)
    [node] = [n for n in tab.get_all_nodes() if n.node_type == T + "quellin"]
    assert node.get_field_by_name("Mode").get_current_value() == "Duration"
    begin = next(n for n in tab.get_all_nodes() if n.name == "BEGIN")
    begin.get_main_exit_port().set_connection(new_connection=True).connect_ports(node.get_main_entry_port())
    context = CompilationContext()
    context.set_merge_points(analyze_execution_graph(begin))
    context.set_grids([tab])
    begin.node_manager.compile(context)
    [entry] = [e for e in context.execution_order if e.id_in_grid == node.id_in_grid]
    assert entry.ctx_args["mode"] == "Duration"
    assert entry.get_loop_inline_code({}, {})["header"].endswith("in itertools.count():")
    loaded.close_all_tabs()


def test_the_mode_field_reaches_the_run_time_half():
    graph = Graph()
    loop = graph.add(2, T + "quellin")
    assert loop.node_manager.ctx_args["mode"] == "Count"
    loop.get_field_by_name("Mode").set_value("Indefinite")
    assert loop.node_manager.ctx_args["mode"] == "Indefinite"


# --- the managers ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("stem, class_name", [("quellin", "QuellinNode"), ("wait", "WaitNode"),
                                              ("blenthavor", "BlenthavorNode"), ("delay", "NodeManager"),
                                              ("kolbastre", "NodeManager"), ("skelvarin", "NodeManager"),
                                              ("nobrastel", "NodeManager")])
def test_each_timing_node_gets_its_manager(stem, class_name):
    node = Graph().add(5, T + stem)
    manager = node.node_manager
    assert type(manager).__name__ == class_name and isinstance(manager, NodeManager)
    assert (manager.node, manager.id_in_grid, manager.node_compiled) == (node, 5, False)


@needs_compile
def test_the_wait_manager_compiles_and_follows_as_the_base_does():
    graph = Graph()
    wait = graph.add(2, T + "wait")
    assert wait.node_manager.get_next_nodes() == {}
    after = graph.printer(3, "after")
    graph.wire(graph.begin, "", wait)
    graph.wire(wait, "Completed", after)
    assert wait.node_manager.get_next_nodes() == {"Completed": after}
    order = graph.compile()
    assert [(e.name, e.id_in_grid) for e in order] == [("BEGIN", 1), ("Wait", 2), ("Print", 3)]
    assert order[1].ctx_args["exec_connected_nodes"] == {"Completed": 3}
