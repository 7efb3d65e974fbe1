"""Runs of the real editor and its graph processes: each editor runs from a
folder of its own, a graph never outlives its editor, a run is over when the
graph's own process ends, a printing graph is stopped at once (and told as
stopped), a load or clear ends a running graph before the next project, and
a node that fails while the graph runs is named before the traceback;
whatever the shape of a graph's output, the editor stays bounded and its run
log holds the newest output and says what it left out."""
import os
import re
import signal
import sys
import threading
import time
from pathlib import Path

import pytest

from editor_harness import Editor, serving

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from sanitizer_support import quarantine_off  # noqa: E402

PRINT = "default.debug.print"
CALL = "default.process.burnesval"


def graph(*nodes, connections=(), parameters=()):
    """A build_graph spec: Begin ("start") wired to the first node given."""
    spec_nodes = [{"local_name": "start", "type": "default.mandatory.begin"}]
    spec_nodes += [{"local_name": name, "type": kind, "x": 250 * (k + 1), "y": 40}
                   for k, (name, kind) in enumerate(nodes)]
    first = nodes[0][0]
    wires = [{"src": "start", "src_port": "exec_out", "dst": first, "dst_port": "exec_in"}] + list(connections)
    return {"nodes": spec_nodes, "connections": wires,
            "parameters": [{"node": n, "param": p, "value": v} for n, p, v in parameters]}


def printing(text):
    return graph(("say", PRINT), parameters=[("say", "ToPrint", text)])


def calling(program, arguments, wait=True):
    return graph(("call", CALL), parameters=[("call", "Program", program), ("call", "Arguments", arguments),
                                             ("call", "Wait", wait)])


def build_and_compile(editor, spec):
    editor.clear()
    status, built = editor.post("/api/workspace/build_graph", spec)
    assert status == 200, built
    assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
    return built["node_map"]


def run_in_background(editor):
    """Starts a run request; the answer lands in the returned dict."""
    answer = {}

    def request():
        try:
            answer["reply"] = editor.post("/api/execution/run", {}, timeout=120)
        except OSError as error:
            answer["error"] = error

    thread = threading.Thread(target=request, daemon=True)
    thread.start()
    answer["thread"] = thread
    return answer


def stopped_by_the_caller(reply):
    """Whether `reply` (status, answer) of a run request tells a run its
    caller stopped: no success, in the stop's words, with the status of the
    graph it ended."""
    status, record = reply
    return (status, record["success"], record["error"], record["exit_code"]) == (
        400, False, "Execution stopped by the caller", -9)


def wait_for(condition, limit=30.0, step=0.02):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def executing(editor):
    return editor.ok("GET", "/api/execution/status")["is_executing"]


def arguments(pid):
    try:
        return [arg.decode() for arg in Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0") if arg]
    except OSError:
        return []


def cmdline(pid):
    return " ".join(arguments(pid))


def alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def processes(words):
    """Live processes whose command line ends with `words`."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and cmdline(entry.name).endswith(words) and alive(entry.name):
            found.append(int(entry.name))
    return found


def graph_process_of(editor):
    """The graph process the editor started: its child once it is the interpreter
    running the run script. The launcher it starts as names the script too, and
    its command line reads empty while it turns into the interpreter."""
    for pid in processes("generated_script.py"):
        args = arguments(pid)
        if not args or not Path(args[0]).name.startswith("python"):
            continue
        stat = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        if int(stat[1]) == editor.process.pid:
            return pid
    return None


@pytest.fixture
def own_tmp(tmp_path, monkeypatch):
    """A temporary folder for the editors of one test (they inherit TMPDIR)."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


def run_folders(tmp):
    writable = tmp / "Harvolinde"
    return sorted(p.name for p in writable.iterdir()) if writable.exists() else []


# ---- two editors ----------------------------------------------------------------

def test_two_editors_of_one_user_run_their_own_graphs(tmp_path, own_tmp):
    home = tmp_path / "home"
    first, second = Editor(home).start(), Editor(home).start()
    try:
        # Both compile before either runs: each runs what it compiled.
        build_and_compile(first, printing("from the first editor"))
        build_and_compile(second, printing("from the second editor"))
        runs = [run_in_background(first), run_in_background(second)]
        for run in runs:
            run["thread"].join(timeout=120)
        outputs = [run["reply"][1]["stdout"] for run in runs]
        assert "from the first editor" in outputs[0] and "from the second editor" not in outputs[0]
        assert "from the second editor" in outputs[1] and "from the first editor" not in outputs[1]
        folders = run_folders(own_tmp)
        assert len(folders) == 2 and all(name.startswith("run-") for name in folders)
    finally:
        first.stop()
        second.stop()
    # Each removed its own folder as it ended.
    assert run_folders(own_tmp) == []


def test_stale_run_folders_are_removed_at_start_and_live_ones_kept(tmp_path, own_tmp):
    writable = own_tmp / "Harvolinde"
    writable.mkdir(mode=0o700)
    stale = writable / "run-999999999-5"
    stale.mkdir()
    (stale / "generated_script.py").write_text("print('old')\n")
    ticks = Path(f"/proc/{os.getpid()}/stat").read_text().rsplit(")", 1)[1].split()[19]
    live = writable / f"run-{os.getpid()}-{ticks}"  # this test's own process is alive
    live.mkdir()
    editor = Editor(tmp_path / "home").start()
    try:
        assert not stale.exists()
        assert live.exists()
    finally:
        editor.stop()


# ---- the graph ends with its editor ----------------------------------------------

@pytest.mark.parametrize("ending", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT])
def test_graph_and_what_it_started_end_with_the_editor(tmp_path, own_tmp, ending):
    editor = Editor(tmp_path / "home").start()
    sleeper = "sleep 600.%d" % ending
    try:
        build_and_compile(editor, calling("sleep", sleeper.split()[1]))
        run = run_in_background(editor)
        assert wait_for(lambda: processes(sleeper))
        graph_pid = graph_process_of(editor)
        assert graph_pid, editor.output()
        [sleeper_pid] = processes(sleeper)
        editor.process.send_signal(ending)
        editor.process.wait(timeout=60)
        # Polled generously; gone at once in practice.
        assert wait_for(lambda: not alive(graph_pid) and not alive(sleeper_pid), limit=20)
        run["thread"].join(timeout=30)
        if ending != signal.SIGKILL:
            # Ended as Exit ends it: no question, the run folder removed.
            assert editor.process.returncode == 0, editor.output()
            assert run_folders(own_tmp) == []
    finally:
        editor.stop()
        for pid in processes(sleeper):
            os.kill(pid, signal.SIGKILL)


# ---- one editor for the rest ---------------------------------------------------------

def test_run_is_over_when_the_graph_has_ended(workspace):
    # The shell leaves `sleep` behind, holding the graph's output.
    build_and_compile(workspace, calling("sh", "-c 'sleep 61.5 &'", wait=False))
    started = time.monotonic()
    status, run = workspace.post("/api/execution/run", {})
    took = time.monotonic() - started
    assert status == 200 and run["success"], run
    assert "[SUCCESS] Execution finished with code 0" in run["stdout"]
    assert took < 30, took  # the leftover would have held the run for a minute
    assert wait_for(lambda: not processes("sleep 61.5"), limit=10)
    assert not executing(workspace)
    # A new run starts at once.
    status, again = workspace.post("/api/execution/run", {})
    assert status == 200 and again["success"], again


def test_printing_graph_is_stopped_from_the_test_interface(workspace):
    spec = graph(("loop", "default.flow_control.dravonesk"), ("say", PRINT),
                 connections=[{"src": "loop", "src_port": "Loop Body", "dst": "say", "dst_port": "exec_in"}],
                 parameters=[("loop", "Last Index", 1000000000), ("say", "ToPrint", "spam")])
    build_and_compile(workspace, spec)
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace))
    time.sleep(1.0)  # printing without pause meanwhile
    started = time.monotonic()
    assert workspace.ok("POST", "/api/execution/stop", {}) == {"success": True, "was_running": True}
    assert wait_for(lambda: not executing(workspace), limit=20, step=0.01)
    stopped_after = time.monotonic() - started
    answered = time.monotonic()
    status, health = workspace.request("GET", "/api/health", timeout=5)
    assert (status, health.get("status")) == (200, "ok")
    print("stopped after %.3f s, health answered after %.3f s" % (stopped_after, time.monotonic() - answered))
    run["thread"].join(timeout=60)
    status, record = run["reply"]
    # Told as a stop, and whose: no success, and no error of the graph.
    assert stopped_by_the_caller(run["reply"]), record
    assert record["stdout"].count("spam") > 1000
    assert record["stderr"].endswith("\n[STOPPED] Execution stopped by the caller\n")
    assert "[ERROR]" not in record["stderr"]


def test_node_that_fails_while_the_graph_runs_is_named(workspace):
    spec = graph(("say", PRINT), ("cast", "default.text.gosmarel"),
                 connections=[{"src": "cast", "src_port": "Result", "dst": "say", "dst_port": "ToPrint"}],
                 parameters=[("cast", "Value", "abc")])
    node_map = build_and_compile(workspace, spec)
    status, run = workspace.post("/api/execution/run", {})
    assert (status, run["success"], run["exit_code"]) == (400, False, 1), run
    assert run["failed_node"] == {"node_id": node_map["cast"], "node_name": "Cast To Float",
                                  "error": "ValueError: could not convert string to float: 'abc'"}
    lines = run["stderr"].splitlines()
    assert lines[0] == "[ERROR] Node 'Cast To Float': ValueError: could not convert string to float: 'abc'"
    assert lines[1] == "Traceback (most recent call last):"
    assert lines[-1] == "[ERROR] Execution failed with code 1"
    assert wait_for(lambda: "[EXECUTION ERROR] Node 'Cast To Float': ValueError: could not convert string "
                            "to float: 'abc'" in workspace.output(), limit=10)


# ---- an editor whose memory is bounded -----------------------------------------------

@pytest.fixture(scope="module")
def bounded_editor(tmp_path_factory):
    """An editor of their own for the tests that bound its memory: in the
    sanitizer build its quarantine is off (what a run freed would count as
    kept there)."""
    yield from serving(Editor(tmp_path_factory.mktemp("bounded_home"), environment=quarantine_off()).start())


@pytest.fixture
def bounded_workspace(bounded_editor):
    bounded_editor.clear()
    return bounded_editor


# ---- an endless print -------------------------------------------------------------

# What the editor may grow by while a graph prints without pause, and keep
# after Stop: far above the bounded run log (8 MB) and what Qt and the
# interpreter settle at, far below the 7 MB a second the whole log took.
GROWTH_BOUND_MB = 150
PRINT_SECONDS = 60


def resident_mb(pid):
    for text in Path(f"/proc/{pid}/status").read_text().splitlines():
        if text.startswith("VmRSS:"):
            return int(text.split()[1]) / 1024
    return 0.0


def endless_print():
    return graph(("loop", "default.flow_control.dravonesk"), ("say", PRINT),
                 connections=[{"src": "loop", "src_port": "Loop Body", "dst": "say", "dst_port": "exec_in"}],
                 parameters=[("loop", "Last Index", 10 ** 15), ("say", "ToPrint", "spam")])


def test_an_endless_print_keeps_the_editor_and_its_run_log_bounded(bounded_workspace):
    workspace = bounded_workspace
    build_and_compile(workspace, endless_print())
    pid = workspace.process.pid
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace))
    # Qt and the interpreter settle first.
    time.sleep(10)
    settled = resident_mb(pid)
    peak = settled
    deadline = time.monotonic() + PRINT_SECONDS - 10
    while time.monotonic() < deadline:
        peak = max(peak, resident_mb(pid))
        time.sleep(0.5)
    assert workspace.ok("POST", "/api/execution/stop", {})["was_running"] is True
    assert wait_for(lambda: not executing(workspace), limit=20)
    after = resident_mb(pid)
    print("resident: %.0f MB settled, %.0f MB peak, %.0f MB after Stop" % (settled, peak, after))
    assert peak - settled < GROWTH_BOUND_MB, (settled, peak)
    assert after - settled < GROWTH_BOUND_MB, (settled, after)

    # The run's answer and the log: the newest lines after the count of the rest.
    run["thread"].join(timeout=60)
    status, record = run["reply"]
    assert stopped_by_the_caller(run["reply"]), str(record)[:300]
    logs = workspace.ok("GET", "/api/execution/logs")
    for answer in (record, logs):
        first, rest = answer["stdout"].split("\n", 1)
        left_out = int(first.removeprefix("[").removesuffix(" earlier lines left out]"))
        assert left_out > 1_000_000, first
        assert len(answer["stdout"].encode()) <= 8 * 1024 * 1024 + len(first) + 1
        # The stop may cut the very last line.
        assert rest[:rest.rfind("\n") + 1].endswith("Print node : spam\n"), rest[-200:]
        assert answer["stderr"].endswith("[STOPPED] Execution stopped by the caller\n")


# ---- the project replaced while a graph prints ---------------------------------------

@pytest.mark.parametrize("replace", ["load", "clear", "load_project tool", "clear_workspace tool"])
def test_a_load_or_clear_ends_the_running_graph_first(workspace, tmp_path, replace):
    other = tmp_path / "other.qvl"
    workspace.ok("POST", "/api/workspace/save", {"path": str(other)})
    build_and_compile(workspace, endless_print())
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace) and graph_process_of(workspace))
    graph_pid = graph_process_of(workspace)
    if replace == "load":
        workspace.ok("POST", "/api/workspace/load", {"path": str(other)})
    elif replace == "clear":
        workspace.clear()
    else:
        tool = replace.split()[0]
        status, answer = workspace.tool(tool, **({"path": str(other)} if tool == "load_project" else {}))
        assert status == 200 and answer["success"], answer
    # Over by the time the call answers: no process of it, and nothing of it
    # comes after its closing line.
    assert not executing(workspace)
    assert not alive(graph_pid)
    logs = workspace.ok("GET", "/api/execution/logs")
    assert logs["stderr"].endswith("\n[STOPPED] Execution stopped by the caller\n"), logs["stderr"][-200:]
    # The run's answer is the end of everything the run hands on.
    run["thread"].join(timeout=60)
    assert workspace.ok("GET", "/api/execution/logs") == logs
    status, record = run["reply"]
    assert stopped_by_the_caller(run["reply"]), record
    assert record["stderr"] == logs["stderr"]


def test_closing_the_tab_of_the_running_graph_ends_it_first(workspace):
    """The run starts at the first tab: closing another tab leaves it going,
    closing its own ends it before the call answers, as a load does."""
    build_and_compile(workspace, endless_print())
    status, answer = workspace.tool("create_tab", name="Other")
    assert status == 200 and answer["success"], answer
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace) and graph_process_of(workspace))
    graph_pid = graph_process_of(workspace)

    assert workspace.tool("close_tab", index=1) == (200, {"success": True})
    assert executing(workspace) and alive(graph_pid)

    assert workspace.tool("close_tab", index=0) == (200, {"success": True})
    assert not executing(workspace)
    assert not alive(graph_pid)
    assert graph_process_of(workspace) is None
    logs = workspace.ok("GET", "/api/execution/logs")
    assert logs["stderr"].endswith("\n[STOPPED] Execution stopped by the caller\n"), logs["stderr"][-200:]
    run["thread"].join(timeout=60)
    status, record = run["reply"]
    assert record["stderr"] == logs["stderr"]
    # The last tab gave way to a fresh one.
    status, tabs = workspace.tool("list_tabs")
    assert [tab["name"] for tab in tabs["tabs"]] == ["Group 1"]


# ---- every shape of output ----------------------------------------------------------

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from output_shapes import NINE_MB_NUMBERS, bytes_before  # noqa: E402

SHAPES_PROGRAM = Path(__file__).resolve().parents[1] / "fixtures" / "output_shapes.py"
KEPT_BYTES = 8 * 1024 * 1024
# What the editor may grow by while a graph prints, after its first output,
# and keep after Stop over its size before the run: the kept log, the
# console and what Qt settles at; far below the hundreds of MB a second an
# unbounded line took.
LEVEL_MB = 50
KEPT_MB = 80
LEFT_OUT = re.compile(r"^\[(\d+) earlier lines left out\]\n")
CUT = re.compile(r"^\[(\d+) earlier bytes of this line left out\]")


def printing_shape(shape):
    """Begin -> Call Program (the fixture printing `shape`, not waited for) -> Delay 600 s."""
    return graph(("call", CALL), ("wait", "default.timing.delay"),
                 connections=[{"src": "call", "src_port": "exec_out", "dst": "wait", "dst_port": "exec_in"}],
                 parameters=[("call", "Program", "/usr/bin/python3"),
                             ("call", "Arguments", "'%s' %s" % (SHAPES_PROGRAM, shape)),
                             ("call", "Wait", False), ("wait", "Duration", 600)])


def peak_over(pid, seconds):
    peak = resident_mb(pid)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.25)
        peak = max(peak, resident_mb(pid))
    return peak


def split_left_out(text):
    """(lines left out, bytes left out of the first kept line, the rest)."""
    lines = LEFT_OUT.match(text)
    rest = text[lines.end():] if lines else text
    cut = CUT.match(rest)
    return (int(lines.group(1)) if lines else 0, int(cut.group(1)) if cut else 0,
            rest[cut.end():] if cut else rest)


def numbers_of(text):
    return [int(line) for line in text.split("\n") if line.isdigit()]


def consecutive(numbers):
    return len(numbers) > 1000 and all(b == a + 1 for a, b in zip(numbers, numbers[1:]))


def check_kept(shape, stdout, stderr):
    lines, cut, rest = split_left_out(stdout)
    assert len(rest.encode()) <= KEPT_BYTES
    if shape in ("lines", "carriage_return"):
        numbers = numbers_of(rest)
        assert consecutive(numbers), rest[-200:]
        assert numbers[0] <= lines <= numbers[0] + 20, (lines, numbers[0])
    elif shape == "no_line_ends":
        # One line, cut: its newest bytes after a mark counting exactly those
        # that went before.
        assert cut > 0 and rest.endswith(" "), stdout[:200]
        newest = int(rest.split()[-1])
        assert cut + len(rest) == bytes_before(newest + 1)
    elif shape == "nine_mb_line":
        line = rest[:rest.index("\n")]
        assert cut + len(line) == 8 * NINE_MB_NUMBERS
        assert line == "".join("%08d" % n for n in range(NINE_MB_NUMBERS))[-len(line):]
    elif shape == "both_streams":
        assert consecutive(numbers_of(rest))
        assert consecutive(numbers_of(split_left_out(stderr)[2]))
    else:  # binary
        assert lines > 0


SHAPE_ROWS = ["lines", "no_line_ends", "carriage_return", "nine_mb_line", "binary", "both_streams"]


def shown_enough(shape, stdout):
    """Whether the log shows what the row checks: the line cut, the 9 MB
    line ended."""
    if shape == "no_line_ends":
        return split_left_out(stdout)[1] > 0
    if shape == "nine_mb_line":
        return "%08d\n" % (NINE_MB_NUMBERS - 1) in stdout
    return True


@pytest.mark.parametrize("shape", SHAPE_ROWS)
def test_every_shape_of_output_keeps_the_run_log_bounded_and_newest(bounded_workspace, shape):
    workspace = bounded_workspace
    build_and_compile(workspace, printing_shape(shape))
    pid = workspace.process.pid
    idle = resident_mb(pid)
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace))
    time.sleep(2)  # the first output settles
    settled = peak_over(pid, 0.5)
    peak = peak_over(pid, 3)
    assert wait_for(lambda: shown_enough(shape, workspace.ok("GET", "/api/execution/logs")["stdout"]),
                    limit=120, step=1)
    assert executing(workspace), "the graph ended by itself"
    assert workspace.ok("POST", "/api/execution/stop", {})["was_running"] is True
    assert wait_for(lambda: not executing(workspace), limit=20)
    after = peak_over(pid, 1)
    print("%s: resident %.0f MB idle, %.0f settled, %.0f peak, %.0f after Stop" % (shape, idle, settled, peak, after))
    run["thread"].join(timeout=60)
    status, record = run["reply"]
    assert stopped_by_the_caller(run["reply"]), str(record)[:300]
    logs = workspace.ok("GET", "/api/execution/logs")
    assert (logs["stdout"], logs["stderr"]) == (record["stdout"], record["stderr"])
    check_kept(shape, record["stdout"], record["stderr"])
    assert peak - settled < LEVEL_MB, (settled, peak)
    assert after - idle < KEPT_MB, (idle, after)


def test_a_run_after_a_stop_during_a_line_without_end_is_logged_whole(workspace):
    build_and_compile(workspace, printing_shape("no_line_ends"))
    run = run_in_background(workspace)
    assert wait_for(lambda: executing(workspace))
    # Until the line is longer than the log keeps.
    assert wait_for(lambda: shown_enough("no_line_ends", workspace.ok("GET", "/api/execution/logs")["stdout"]),
                    limit=120, step=1)
    workspace.ok("POST", "/api/execution/stop", {})
    run["thread"].join(timeout=60)
    assert split_left_out(run["reply"][1]["stdout"])[1] > 0
    build_and_compile(workspace, printing("after"))
    status, record = workspace.post("/api/execution/run", {})
    assert status == 200 and record["success"], record
    assert "left out" not in record["stdout"]
    assert "Print node : after\n" in record["stdout"]
    assert record["stdout"].endswith("[SUCCESS] Execution finished with code 0\n")
