"""Plug-in widgets inside the dock window, on a real X display (Xvfb) with
the loopback-only DDS configuration. The editor runs graphs that start a
dock window; its tabs are widgets of a plug-in package in the user plug-in
folder (tests/fixtures/dock_plugins_plotting):

- a pyqtgraph graph widget that opens DDS itself on the dock window's own
  domain and plots a channel the graph writes at 100 Hz: the screen shows
  its curve;
- a recording viewer whose module fails to import: the window shows why;
- a dock window that crashes while its graph goes on: the run's output says
  so, once;
- a dock window killed while its graph goes on to a good end: the run's
  answer is a success, with the window's end among its warnings.

And the domain monitor started on a domain id the DDS library refuses shows
the error in its window.
"""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

from dds_support import claim_domain, use_loopback_configuration  # noqa: E402
from editor_harness import BUILD, Editor  # noqa: E402
from x_display import find_window, retry, xdotool  # noqa: E402
from x_screen import Screen  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
FIXTURE = SOURCE / "tests" / "fixtures" / "dock_plugins_plotting"
CURVE = (255, 0, 255)       # the fixture widget's pen
FAILURE_TEXT = (0xE0, 0x4B, 0x4B)  # the dock window's text for a tab that could not be made
DOMAIN_ERROR = (0xB3, 0x26, 0x1E)  # the domain monitor's error banner


@pytest.fixture
def editor(display, tmp_path):
    use_loopback_configuration(tmp_path)
    home = tmp_path / "home"
    shutil.copytree(FIXTURE, home / ".local" / "share" / "Harvolinde" / "plugins")
    running = Editor(home, environment={"DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
                                        "QUORVEL_FIXTURE_CALLS": str(tmp_path / "calls.jsonl")}).start()
    running.domain = claim_domain()
    running.calls = tmp_path / "calls.jsonl"
    running.display = display
    yield running
    for pid in dock_pids(home):
        os.kill(pid, signal.SIGKILL)
    running.stop()


def dock_pids(home):
    """The dock windows whose log goes into `home` (their environment's HOME)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if Path(os.readlink(entry / "exe")).name != "tavrenic":
                continue
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if ("HOME=" + str(home)).encode() in environment:
            found.append(int(entry.name))
    return found


def log_of(editor):
    try:
        return (editor.home / ".local" / "share" / "Harvolinde" / "logs" / "dock_window_debug.log").read_text()
    except FileNotFoundError:
        return ""


def node(name, node_type, x):
    return {"local_name": name, "type": node_type, "x": x, "y": 0}


def wire(src, src_port, dst, dst_port="exec_in"):
    return {"src": src, "src_port": src_port, "dst": dst, "dst_port": dst_port}


def value(name, param, setting):
    return {"node": name, "param": param, "value": setting}


def dock_window_node(editor, title, keep_open):
    nodes = [node("dock", "default.dds_core.wendrifal", 200)]
    values = [value("dock", "Domain ID", editor.domain), value("dock", "Title", title),
              value("dock", "Width", 900), value("dock", "Height", 600), value("dock", "Keep Open", keep_open)]
    return nodes, [wire("start", "exec_out", "dock")], values


def build_and_compile(editor, nodes, connections, parameters):
    nodes = [{"local_name": "start", "type": "default.mandatory.begin"}] + nodes
    status, built = editor.post("/api/workspace/build_graph",
                                {"nodes": nodes, "connections": connections, "parameters": parameters})
    assert status == 200, built
    editor.node_map = built["node_map"]
    time.sleep(0.5)  # what the managers defer by 0 ms (a channel's type reaching the nodes wired to it)
    status, compiled = editor.post("/api/execution/compile", {})
    assert status == 200, compiled


def run(editor):
    status, ran = editor.post("/api/execution/run", {})
    return ran.get("stdout", "") + ran.get("stderr", "")


def window_box(editor, title):
    """(x0, y0, x1, y1) of the dock window titled `title` on the screen."""
    env = dict(os.environ, DISPLAY=editor.display)
    window = find_window(env, "^" + title + "$", "^tavrenic$")

    def geometry():
        status, out = xdotool(env, "getwindowgeometry", "--shell", window)
        fields = dict(line.split("=", 1) for line in out.split() if "=" in line) if status == 0 else {}
        return fields if {"X", "Y", "WIDTH", "HEIGHT"} <= set(fields) else None
    g = retry(geometry, "the dock window's geometry")
    x, y = int(g["X"]), int(g["Y"])
    return x, y, min(x + int(g["WIDTH"]), 1280), min(y + int(g["HEIGHT"]), 800)


def values_plotted(editor):
    try:
        lines = editor.calls.read_text().splitlines()
    except FileNotFoundError:
        return 0
    return max([int(line.split('"count": ')[1].rstrip("}")) for line in lines if '"plot.values"' in line] or [0])


def test_a_pyqtgraph_plugin_plots_a_channel_on_the_dock_windows_own_domain(editor, tmp_path):
    title = "Plot %d" % os.getpid()
    nodes, connections, parameters = dock_window_node(editor, title, True)
    nodes += [node("net", "default.dds_core.varduskel", 400), node("plot", "plugins.realtime_graphics.dock_plot", 600),
              node("ch", "default.dds_core.vostriam", 800), node("loop", "default.flow_control.dravonesk", 1000),
              node("w", "default.dds_core.dastrevo", 1200), node("pace", "default.timing.delay", 1400)]
    connections += [wire("dock", "exec_out", "net"), wire("net", "exec_out", "plot"),
                    wire("dock", "Dock Window", "plot", "Dock Window"), wire("plot", "exec_out", "ch"),
                    wire("net", "Network", "ch", "Network"), wire("ch", "exec_out", "loop"),
                    wire("loop", "Loop Body", "w"), wire("ch", "Channel", "w", "Channel"),
                    wire("loop", "Index", "w", "Value"), wire("w", "exec_out", "pace")]
    # The graph and the plug-in both on the dock window's domain.
    parameters += [value("net", "Domain ID", editor.domain), value("plot", "Domain ID", editor.domain),
                   value("plot", "Topic", "/plot/x"), value("plot", "Data Type", "int32"),
                   value("ch", "Name", "/plot/x"), value("ch", "Data Type", "int32"), value("loop", "Last Index", 299),
                   value("pace", "Duration", 0.01)]
    build_and_compile(editor, nodes, connections, parameters)
    status, written = editor.get("/api/nodes/info", node_id=editor.node_map["w"])
    assert [p["connections"] for p in written["parameters"] if p["name"] == "Value"] == [
        [{"node_id": editor.node_map["loop"], "port_name": "Index"}]], written
    out = run(editor)
    assert "[SUCCESS] Execution finished with code 0" in out, out + log_of(editor)
    assert retry(lambda: values_plotted(editor) >= 100, "the plug-in plotted no values:\n" + log_of(editor), 60)

    box = window_box(editor, title)
    width, height = box[2] - box[0], box[3] - box[1]

    def curve_drawn():
        screen = Screen(editor.display)
        screen.save_png(str(tmp_path / "plot.png"))
        count, x0, y0, x1, y1 = screen.extent(CURVE, box)
        # A rising line across most of the plot, not a dot or a stroke.
        return count > 200 and x1 - x0 > width * 0.4 and y1 - y0 > height * 0.3
    assert retry(curve_drawn, "no curve in the dock window (see plot.png)", 60)
    log = log_of(editor)
    assert "pyqtgraph + numpy imported OK\n" in log
    assert "RealtimeGraphTab[plot]: init done\n" in log
    assert "widget creation FAILED" not in log and "Could not open DDS domain" not in log
    [pid] = dock_pids(editor.home)
    os.kill(pid, signal.SIGTERM)
    assert retry(lambda: not dock_pids(editor.home), "the dock window did not close", 30)


def test_a_tab_whose_module_fails_to_import_shows_why_in_the_window(editor, tmp_path):
    title = "Viewer %d" % os.getpid()
    nodes, connections, parameters = dock_window_node(editor, title, True)
    nodes.append(node("viewer", "plugins.realtime_graphics.dock_viewer", 400))
    connections += [wire("dock", "exec_out", "viewer"), wire("dock", "Dock Window", "viewer", "Dock Window")]
    build_and_compile(editor, nodes, connections, parameters)
    out = run(editor)
    assert "[SUCCESS] Execution finished with code 0" in out, out
    assert retry(lambda: "_create_tab: widget creation FAILED: No module named "
                 "'quorvel_fixture_module_nobody_installs'\n" in log_of(editor), "no failure:\n" + log_of(editor), 60)
    box = window_box(editor, title)

    def reason_shown():
        screen = Screen(editor.display)
        screen.save_png(str(tmp_path / "failed-tab.png"))
        count, x0, _, x1, _ = screen.extent(FAILURE_TEXT, box)
        return count > 30 and x1 - x0 > 100  # a line of text
    assert retry(reason_shown, "no reason shown in the dock window (see failed-tab.png)", 60)
    [pid] = dock_pids(editor.home)
    os.kill(pid, signal.SIGTERM)
    assert retry(lambda: not dock_pids(editor.home), "the dock window did not close", 30)


def test_a_dock_window_that_crashes_while_its_graph_runs_is_reported_once(editor):
    title = "Crash %d" % os.getpid()
    nodes, connections, parameters = dock_window_node(editor, title, False)
    nodes += [node("loop", "default.flow_control.dravonesk", 400), node("pace", "default.timing.delay", 600)]
    connections += [wire("dock", "exec_out", "loop"), wire("loop", "Loop Body", "pace")]
    parameters += [value("loop", "Last Index", 1200), value("pace", "Duration", 0.1)]
    build_and_compile(editor, nodes, connections, parameters)
    result = {}
    running = threading.Thread(target=lambda: result.update(out=run(editor)))
    running.start()
    try:
        [pid] = retry(lambda: dock_pids(editor.home) if "ready file written" in log_of(editor) else None,
                      "the dock window did not start:\n" + log_of(editor), 90)
        os.kill(pid, signal.SIGABRT)
        assert retry(lambda: "ended (signal 6 (SIGABRT))" in editor.get("/api/execution/logs")[1]["stdout"],
                     "no line about the crash", 60)
        time.sleep(1.0)  # a second line would come now
    finally:
        editor.post("/api/execution/stop", {})
        running.join(120)
    lines = [line for line in result.get("out", "").splitlines() if "The dock window" in line]
    assert lines == ["[ERROR] The dock window '%s' ended (signal 6 (SIGABRT)); its tabs get no more updates. "
                     "Its log: %s" % (title, editor.home / ".local" / "share" / "Harvolinde" / "logs" /
                                      "dock_window_debug.log")], result


def test_a_run_whose_dock_window_was_killed_is_a_success_with_a_warning(editor, tmp_path):
    title = "Killed %d" % os.getpid()
    go_on = tmp_path / "go-on"
    waiter = tmp_path / "waiter.sh"
    waiter.write_text('while [ ! -e "$1" ]; do sleep 0.01; done\n')
    # The dock window, then a program that waits until the test lets the
    # graph go on to its end.
    nodes, connections, parameters = dock_window_node(editor, title, False)
    nodes.append(node("wait", "default.process.burnesval", 400))
    connections.append(wire("dock", "exec_out", "wait"))
    parameters += [value("wait", "Program", "/bin/sh"), value("wait", "Arguments", "%s %s" % (waiter, go_on)),
                   value("wait", "Wait", True)]
    build_and_compile(editor, nodes, connections, parameters)
    result = {}
    running = threading.Thread(target=lambda: result.update(answer=editor.post("/api/execution/run", {})))
    running.start()
    try:
        [pid] = retry(lambda: dock_pids(editor.home) if "ready file written" in log_of(editor) else None,
                      "the dock window did not start:\n" + log_of(editor), 90)
        os.kill(pid, signal.SIGKILL)
        assert retry(lambda: "ended (signal 9 (SIGKILL))" in editor.get("/api/execution/logs")[1]["stdout"],
                     "no line about the window's end", 60)
    finally:
        go_on.touch()
        running.join(120)
    status, answer = result["answer"]
    line = ("The dock window '%s' ended (signal 9 (SIGKILL)); its tabs get no more updates. Its log: %s"
            % (title, editor.home / ".local" / "share" / "Harvolinde" / "logs" / "dock_window_debug.log"))
    assert (status, answer["success"], answer["warnings"]) == (200, True, [line]), answer
    assert list(answer) == ["success", "warnings", "stdout", "stderr", "tab"]
    assert "[ERROR] " + line + "\n" in answer["stdout"]
    assert answer["stdout"].endswith("[SUCCESS] Execution finished with code 0\n")


def test_the_domain_monitor_shows_a_domain_it_cannot_join(display, tmp_path):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(tmp_path))
    monitor = subprocess.Popen([str(BUILD / "bin" / "quorvel-dds-monitor"), "--domain", "300"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        window = find_window(env, "^DDS Domain Monitor", "[Mm]onitor", process=monitor)
        status, out = xdotool(env, "getwindowgeometry", "--shell", window)
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        box = (int(g["X"]), int(g["Y"]), min(int(g["X"]) + int(g["WIDTH"]), 1280),
               min(int(g["Y"]) + int(g["HEIGHT"]), 800))

        def banner_shown():
            screen = Screen(display)
            screen.save_png(str(tmp_path / "monitor.png"))
            count, x0, y0, x1, y1 = screen.extent(DOMAIN_ERROR, box)
            return count > 2000 and x1 - x0 > (box[2] - box[0]) * 0.8
        assert retry(banner_shown, "no error banner in the monitor (see monitor.png)", 60)
        assert monitor.poll() is None
    finally:
        monitor.terminate()
        _, err = monitor.communicate(timeout=60)
    assert monitor.returncode == 0
    assert "DDS discovery could not start on domain 300: DDS domain id must be between 0 and 230, not 300" in err
