"""The timing nodes in the running editor: placed, wired and set over the test
interface, compiled and run in the graph process, saved and opened again."""
import re

TIMER = "default.timing.quellin"


def printed_lines(run):
    return [line.split("Print node : ", 1)[1] for line in run["stdout"].splitlines() if "Print node : " in line]


def test_duration_timer_runs_and_keeps_its_mode_across_a_save(workspace, tmp_path):
    status, built = workspace.post("/api/workspace/build_graph", {
        "nodes": [{"local_name": "start", "type": "default.mandatory.begin"},
                  {"local_name": "timer", "type": TIMER, "x": 250},
                  {"local_name": "show", "type": "default.debug.print", "x": 550},
                  {"local_name": "done", "type": "default.debug.print", "x": 550, "y": 200}],
        "connections": [{"src": "start", "src_port": "exec_out", "dst": "timer", "dst_port": "exec_in"},
                        {"src": "timer", "src_port": "Loop Body", "dst": "show", "dst_port": "exec_in"},
                        {"src": "timer", "src_port": "Iteration", "dst": "show", "dst_port": "ToPrint"},
                        {"src": "timer", "src_port": "Completed", "dst": "done", "dst_port": "exec_in"}],
        "parameters": [{"node": "timer", "param": "Rate (Hz)", "value": 10.0},
                       {"node": "timer", "param": "Duration (s)", "value": 0.35},
                       {"node": "done", "param": "ToPrint", "value": "done"}],
    })
    assert status == 200, built
    timer = built["node_map"]["timer"]
    workspace.ok("POST", "/api/nodes/interact_field", {"node_id": timer, "field_name": "Mode", "value": "Duration"})

    def run():
        assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
        status, result = workspace.post("/api/execution/run", {})
        assert status == 200 and "[SUCCESS] Execution finished with code 0" in result["stdout"], result
        return printed_lines(result)

    # Duration 0.35 s at 10 Hz: the heads at 0, 0.1, 0.2 and 0.3 s start passes.
    assert run() == ["0", "1", "2", "3", "done"]
    path = tmp_path / "timer.qvl"
    workspace.ok("POST", "/api/workspace/save", {"path": str(path)})
    workspace.clear()
    workspace.ok("POST", "/api/workspace/load", {"path": str(path)})
    assert run() == ["0", "1", "2", "3", "done"]

    shot = tmp_path / "timer.png"
    workspace.ok("POST", "/api/nodes/screenshot", {"node_id": timer, "filepath": str(shot)})
    assert shot.stat().st_size > 0


def test_a_delay_refuses_a_negative_duration(workspace):
    begin = workspace.begin_id()
    delay = workspace.place("default.timing.delay", 250, 0)
    workspace.connect(begin, "exec_out", delay, "exec_in")
    # Given as its value, it is refused at once, naming the parameter.
    status, refused = workspace.post("/api/nodes/set_param",
                                     {"node_id": delay, "param_name": "Duration", "value": -1})
    assert (status, refused["error"]) == (400, "Parameter 'Duration' of type 'float' cannot take the value -1: "
                                               "it must be at least 0.0"), refused
    # Reaching it through a wire, it is the node's failure when it runs.
    addition = workspace.place("default.math.addition", 0, 200)
    workspace.ok("POST", "/api/nodes/set_param", {"node_id": addition, "param_name": "A", "value": -1})
    workspace.connect(addition, "result", delay, "Duration")
    assert workspace.post("/api/execution/compile", {}) == (200, {"success": True})
    status, result = workspace.post("/api/execution/run", {})
    assert re.search(r"Delay: Duration must be a number of seconds, 0 or more", result["stdout"] + result.get(
        "stderr", "")), result
    assert result["failed_node"]["node_id"] == delay, result
