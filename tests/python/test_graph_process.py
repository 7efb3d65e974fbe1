"""The graph process's own side of a run: a node that raises while the graph
runs is named on the editor's report channel, with its error excerpted, and
on standard error before the traceback; the programs the graph starts get
neither the channel nor its name; and the graph's process group ends when
the editor's lifeline closes."""
import errno
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

from script_fixture import REPO, install_demo_package, node, run_script, value
from Quorvel.config.nodes_default.pkg_text.compiled.gosmarel import GosmarelNode
from Quorvel.core.execution_script_generator import generate_execution_script


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return install_demo_package(tmp_path_factory.mktemp("install"))


def run_graph(tmp_path, order):
    """The run, and the records it sent on its report channel."""
    script = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs={"Main": [node(1, "BEGIN", role="begin")] + order}, variables={},
                              grid_id_to_name_map={}, output_file=str(script))
    reading, writing = os.pipe()
    try:
        result = run_script(script, tmp_path, report_fd=writing)
    finally:
        os.close(writing)
    with os.fdopen(reading) as channel:
        return result, [json.loads(line) for line in channel]


@pytest.mark.parametrize("make_order, report", [
    # Inlined code: the node is found by the mark above its lines.
    (lambda demo: [GosmarelNode(5, "Cast To Float", {"Value": value("abc")}, {"Result": None}, {})],
     {"node_id": 5, "node_name": "Cast To Float", "error": "ValueError: could not convert string to float: 'abc'"}),
    # A node's own execute call.
    (lambda demo: [node(6, "Spawn", {"Fail": value(True)}, cls=demo.SpawnNode)],
     {"node_id": 6, "node_name": "Spawn", "error": "RuntimeError: node failed"}),
    # The first of two nodes fails; the second never runs.
    (lambda demo: [node(7, "First", {"Fail": value(True)}, cls=demo.SpawnNode),
                   GosmarelNode(8, "Cast To Float", {"Value": value("abc")}, {"Result": None}, {})],
     {"node_id": 7, "node_name": "First", "error": "RuntimeError: node failed"}),
])
def test_failing_node_is_named_before_the_traceback(tmp_path, demo, make_order, report):
    result, records = run_graph(tmp_path, make_order(demo))
    assert result.returncode == 1
    assert records == [dict(kind="node_error", **report)]
    lines = result.stderr.splitlines()
    assert lines[0] == "[ERROR] Node '%s': %s" % (report["node_name"], report["error"]), result.stderr
    assert lines[1] == "Traceback (most recent call last):"
    assert lines[-1] == report["error"]


@pytest.mark.parametrize("text", ["a" * 100000, "\u00e9" * 50000 + "\ud800"])
def test_a_big_error_is_reported_as_an_excerpt(tmp_path, text):
    result, [record] = run_graph(tmp_path, [GosmarelNode(5, "Cast To Float", {"Value": value(text)},
                                                         {"Result": None}, {})])
    assert result.returncode == 1
    error = record["error"]
    assert len(error.encode("utf-8")) < 1500, len(error)
    assert error.startswith("ValueError: could not convert string to float: '" + text[:200])
    assert re.search(r"\[\.\.\. \d+ bytes left out \.\.\.\]", error), error[:2000]
    assert error.endswith("'")
    # The output keeps the whole error, after the excerpt's line.
    assert result.stderr.splitlines()[0] == "[ERROR] Node 'Cast To Float': " + error


def test_graph_that_ends_well_reports_nothing(tmp_path, demo):
    result, records = run_graph(tmp_path, [node(2, "Print", {"Text": value("fine")}, cls=demo.PrintNode)])
    assert (result.returncode, result.stderr, records) == (0, "", [])
    assert result.stdout.endswith("fine\n")


REPORTING = """import os, subprocess, sys
from Quorvel.core import graph_process
# Even a child that keeps every descriptor gets neither the channel nor its name.
child = subprocess.run([sys.executable, "-c", "import os\\n"
                        "print(os.environ.get('QUORVEL_EDITOR_REPORT_FD'))\\n"
                        "try:\\n    os.write({fd}, b'{{}}\\\\n')\\nexcept OSError as e:\\n    print(e.errno)"],
                       close_fds=False, capture_output=True, text=True)
print(child.stdout, end="", flush=True)
graph_process.report_warning("w" * 5000)
"""


def test_programs_the_graph_starts_cannot_write_its_reports():
    reading, writing = os.pipe()
    env = dict(os.environ, PYTHONPATH=str(REPO), QUORVEL_EDITOR_REPORT_FD=str(writing))
    graph = subprocess.run(["/usr/bin/python3", "-c", REPORTING.format(fd=writing)], env=env, pass_fds=(writing,),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    os.close(writing)
    with os.fdopen(reading) as channel:
        records = [json.loads(line) for line in channel]
    assert graph.returncode == 0, graph.stderr
    assert graph.stdout.split() == ["None", str(errno.EBADF)]
    assert [record["kind"] for record in records] == ["warning"]
    assert records[0]["text"].startswith("w" * 1024 + "[... ")


def graph_process(code, lifeline=None):
    """python3 -c `code` as the editor starts a graph: a session of its own,
    the lifeline's reading end named in the environment."""
    env = dict(os.environ, PYTHONPATH=str(REPO))
    env.pop("QUORVEL_EDITOR_LIFELINE_FD", None)
    fds = ()
    if lifeline is not None:
        env["QUORVEL_EDITOR_LIFELINE_FD"] = str(lifeline)
        fds = (lifeline,)
    return subprocess.Popen(["/usr/bin/python3", "-c", code], env=env, pass_fds=fds, start_new_session=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)


def is_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


WATCHED = """import os, subprocess, time
from Quorvel.core import graph_process
child = subprocess.Popen(['sleep', '63.5'])
graph_process.watch_editor()
print(child.pid, os.get_inheritable({fd}), flush=True)
time.sleep(60)
"""


def test_closed_lifeline_ends_the_graph_and_what_it_started():
    reading, writing = os.pipe()
    graph = graph_process(WATCHED.format(fd=reading), lifeline=reading)
    os.close(reading)
    try:
        child, inheritable = graph.stdout.readline().split()
        # The graph's own children get no copy of the lifeline.
        assert inheritable == "False"
        assert graph.poll() is None
        os.close(writing)  # the editor is gone, however it ended
        writing = None
        assert graph.wait(timeout=30) == -signal.SIGKILL
        deadline = time.monotonic() + 30
        while not is_gone(int(child)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert is_gone(int(child))
    finally:
        if writing is not None:
            os.close(writing)
        if graph.poll() is None:
            os.killpg(graph.pid, signal.SIGKILL)


def test_graph_run_alone_watches_nothing():
    graph = graph_process("import threading\nfrom Quorvel.core import graph_process\n"
                          "graph_process.watch_editor()\nprint(threading.active_count())\n")
    assert graph.communicate(timeout=30)[0] == "1\n"
    assert graph.returncode == 0
