"""The graph process's own side of a run: a node that raises while the graph
runs is named on standard error before the traceback, and the graph's process
group ends when the editor's lifeline closes."""
import json
import os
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
    script = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs={"Main": [node(1, "BEGIN", role="begin")] + order}, variables={},
                              grid_id_to_name_map={}, output_file=str(script))
    return run_script(script, tmp_path)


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
    result = run_graph(tmp_path, make_order(demo))
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert lines[0].startswith("[NODE ERROR] "), result.stderr
    assert json.loads(lines[0][len("[NODE ERROR] "):]) == report
    assert lines[1] == "Traceback (most recent call last):"
    assert lines[-1] == report["error"]


def test_graph_that_ends_well_reports_nothing(tmp_path, demo):
    result = run_graph(tmp_path, [node(2, "Print", {"Text": value("fine")}, cls=demo.PrintNode)])
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.endswith("fine\n")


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
