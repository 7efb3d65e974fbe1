"""What a run is answered with, over the test interface (/api/execution/run)
and the graph interface (its execute_graph tool), on the real editor and the
real graph process: a success only when the graph ended with status 0 and no
node failed; otherwise success false with the error, the exit status, the
failing node and the run's output; a run its caller stopped is answered the
same way on both."""
import os
import signal
import threading
from pathlib import Path

import pytest

from test_run_lifecycle import PRINT, alive, build_and_compile, calling, executing, graph, graph_process_of, \
    printing, wait_for

NOWHERE = "/nonexistent/prog"
COULD_NOT_START = ("RuntimeError: Call Program: could not start '%s': [Errno 2] No such file or directory: '%s'"
                   % (NOWHERE, NOWHERE))
CAST_ERROR = "ValueError: could not convert string to float: 'abc'"


def failing_cast():
    return graph(("say", PRINT), ("cast", "default.text.gosmarel"),
                 connections=[{"src": "cast", "src_port": "Result", "dst": "say", "dst_port": "ToPrint"}],
                 parameters=[("cast", "Value", "abc")])


def sleeping():
    return calling("sleep", "600", wait=True)


def through_the_test_interface(editor):
    return editor.post("/api/execution/run", {})


def through_the_graph_interface(editor):
    return editor.tool("execute_graph")


INTERFACES = {"test interface": through_the_test_interface, "graph interface": through_the_graph_interface}


def ask_for_the_run(editor, interface, meanwhile=None):
    """The run's (status, answer); `meanwhile(graph pid)` acts on the running
    graph while the request waits."""
    if meanwhile is None:
        return INTERFACES[interface](editor)
    reply = {}
    thread = threading.Thread(target=lambda: reply.update(answer=INTERFACES[interface](editor)), daemon=True)
    thread.start()
    assert wait_for(lambda: graph_process_of(editor), limit=120)
    graph_pid = graph_process_of(editor)
    # The graph is inside its node once the program the node calls runs.
    assert wait_for(lambda: runs_a_child(graph_pid), limit=120)
    meanwhile(graph_pid)
    thread.join(timeout=120)
    return reply["answer"]


def runs_a_child(pid):
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and alive(entry.name):
            try:
                if int(Path(f"/proc/{entry.name}/stat").read_text().rsplit(")", 1)[1].split()[1]) == pid:
                    return True
            except (OSError, IndexError, ValueError):
                pass
    return False


def kill_with(number):
    return lambda pid: os.kill(pid, number)


def stop_from_the_test_interface(editor):
    return lambda pid: editor.ok("POST", "/api/execution/stop", {})


# (row, graph, meanwhile, error, exit code, failing node's local name and its error)
ROWS = [
    ("sound", lambda e: printing("fine"), None, None, 0, None),
    ("a node raising", lambda e: failing_cast(), None, "Node 'Cast To Float': " + CAST_ERROR, 1,
     ("cast", CAST_ERROR)),
    ("a program that cannot start", lambda e: calling(NOWHERE, ""), None, "Node 'Call Program': " + COULD_NOT_START,
     1, ("call", COULD_NOT_START)),
    ("the graph killed by SIGKILL", lambda e: sleeping(), lambda e: kill_with(signal.SIGKILL),
     "Execution failed with code -9", -9, None),
    ("the graph killed by SIGTERM", lambda e: sleeping(), lambda e: kill_with(signal.SIGTERM),
     "Execution failed with code -15", -15, None),
    ("stopped by the caller", lambda e: sleeping(), stop_from_the_test_interface, "Execution stopped by the caller",
     -9, None),
]


def outside_path_hidden(text, interface):
    # The graph interface hands agents no file paths.
    return text.replace(NOWHERE, "<internal>") if interface == "graph interface" else text


CASES = [pytest.param(interface, *row, id=row[0] + ", " + interface) for row in ROWS for interface in INTERFACES
         if not (row[0] == "stopped by the caller" and interface == "graph interface")]


@pytest.mark.parametrize("interface, row, make, meanwhile, error, exit_code, failing", CASES)
def test_a_run_is_answered_with_what_it_came_to(workspace, interface, row, make, meanwhile, error, exit_code,
                                                failing):
    node_map = build_and_compile(workspace, make(workspace))
    status, answer = ask_for_the_run(workspace, interface, meanwhile and meanwhile(workspace))
    closing = answer["stdout"] + answer["stderr"]
    if error is None:
        assert (status, list(answer)) == (200, ["success", "stdout", "stderr", "tab"]), answer
        assert answer["success"] is True
        assert answer["stdout"].endswith("Print node : fine\n\n\n[SUCCESS] Execution finished with code 0\n")
        return
    assert status == 400, answer
    assert list(answer) == ["success", "error", "exit_code"] + (["failed_node"] if failing else []) + \
        ["stdout", "stderr", "tab"], answer
    assert answer["tab"] == "Group 1"
    assert (answer["success"], answer["error"], answer["exit_code"]) == (
        False, outside_path_hidden(error, interface), exit_code)
    if failing:
        name, line = failing
        node_name = {"cast": "Cast To Float", "call": "Call Program"}[name]
        assert answer["failed_node"] == {"node_id": node_map[name], "node_name": node_name,
                                         "error": outside_path_hidden(line, interface)}
    # The output as ever, its closing line the console's.
    if row == "stopped by the caller":
        assert closing.endswith("\n[STOPPED] Execution stopped by the caller\n"), closing
    else:
        assert closing.endswith("[ERROR] Execution failed with code %d\n" % exit_code), closing
    assert "Starting execution of tab: Group 1\n" in answer["stdout"]
    # Over, and the next run is taken at once.
    assert not executing(workspace)
    assert workspace.post("/api/execution/compile", {})[0] == 200


def printing_then(text, failing):
    """Print `text`, then a Print of a Cast To Float of "abc" when `failing`."""
    if not failing:
        return printing(text)
    return graph(("say", PRINT), ("cast", "default.text.gosmarel"), ("then", PRINT),
                 connections=[{"src": "say", "src_port": "exec_out", "dst": "then", "dst_port": "exec_in"},
                              {"src": "cast", "src_port": "Result", "dst": "then", "dst_port": "ToPrint"}],
                 parameters=[("say", "ToPrint", text), ("cast", "Value", "abc")])


@pytest.mark.parametrize("failing", [False, True], ids=["succeeding", "failing after it"])
@pytest.mark.parametrize("interface", INTERFACES)
def test_a_run_printing_megabytes_is_answered_with_them(workspace, interface, failing):
    """An answer of megabytes is written as it is made, a failure's as a
    success's, and the two keepers of the output (the test interface's and
    the graph interface's) share it: it still comes whole, every character
    as printed."""
    text = 'a "quote", a \\ backslash,\ta tab, \x01, \x7f, é, \u2028, 😀\n' * 40000
    assert len(text.encode()) > 2 << 20
    build_and_compile(workspace, printing_then(text, failing))
    status, answer = ask_for_the_run(workspace, interface)
    assert (status, answer["success"]) == ((400, False) if failing else (200, True)), str(answer)[:300]
    printed = "Starting execution of tab: Group 1\nPrint node : " + text + "\n"
    if failing:
        assert answer["error"] == "Node 'Cast To Float': " + CAST_ERROR
        assert answer["stdout"].startswith(printed)
    else:
        assert answer["stdout"] == printed + "\n\n[SUCCESS] Execution finished with code 0\n"
