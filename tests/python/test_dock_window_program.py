"""The dock window program `tavrenic` as a process: its command line, the
ready file, commands from a `Morvathe` in this process (signed with the
window's token) and from strangers, its private debug log, its crash report
and its ending; and the starting side the Create Dock Window node uses
(`desktop_programs.start_dock_window`). Each run has a private HOME, the
loopback-only configuration and a domain of the test's own.
"""
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

from Quorvel._quorvel_dds import DomainParticipant, shared_participant
from Quorvel.config.nodes_default.pkg_dds_core.utils import desktop_programs
from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import Morvathe, new_command_token, new_dock_id

from dds_support import Peer, claim_domain, peer_environment, use_loopback_configuration, wait_until
from sanitizer_support import quarantine_off

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", "build"))
TAVRENIC = BUILD / "bin" / "tavrenic"
PLOTTING = Path(__file__).resolve().parents[1] / "fixtures" / "dock_plugins_plotting"
TIMING = Path(__file__).resolve().parents[1] / "fixtures" / "dock_plugins_timing"
RECORDING = Path(__file__).resolve().parents[1] / "fixtures" / "dock_plugins"


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


def log_path(home):
    return Path(home) / ".local" / "share" / "Harvolinde" / "logs" / "dock_window_debug.log"


def log_text(home):
    try:
        return log_path(home).read_text()
    except FileNotFoundError:
        return ""


class Dock:
    """One tavrenic process with a home of its own."""

    def __init__(self, tmp_path, domain, *args, ready=True, env=None, token=True, plugins=None):
        self.home = tmp_path / ("home-%d" % time.monotonic_ns())
        self.home.mkdir()
        if plugins:
            shutil.copytree(plugins, self.home / ".local" / "share" / "Harvolinde" / "plugins")
        self.dock_id = new_dock_id()
        self.token = new_command_token() if token is True else token
        self.ready = tmp_path / ("ready-%s" % self.dock_id) if ready is True else ready
        command = [str(TAVRENIC), "--domain", str(domain), "--instance-id", self.dock_id, *args]
        if self.ready:
            command += ["--ready-file", str(self.ready)]
        environment = peer_environment()
        environment.update(HOME=str(self.home), QT_QPA_PLATFORM="offscreen", **(env or {}))
        if self.token:
            environment[desktop_programs.COMMAND_TOKEN_VARIABLE] = self.token
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.domain = domain

    def log(self):
        return log_text(self.home)

    def wait_log(self, line, timeout=30):
        assert wait_until(lambda: line + "\n" in self.log(), timeout), "no log line " + repr(line) + ":\n" + self.log()

    def handle(self):
        return Morvathe(shared_participant(self.domain), self.dock_id, self.process, self.token)

    def finish(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


@pytest.mark.parametrize("args, status, stream, text", [
    (["--width", "12.5"], 2, "stderr", "argument --width: invalid int value: '12.5'"),
    (["--colour", "red"], 2, "stderr", "unrecognized arguments: --colour red"),
    (["--title"], 2, "stderr", "argument --title: expected one argument"),
    (["--t", "x"], 2, "stderr", "ambiguous option: --t could match --title, --theme"),
    (["--help"], 0, "stdout", "--instance-id INSTANCE_ID"),
])
def test_the_command_line_is_checked_before_any_window(tmp_path, domain, args, status, stream, text):
    dock = Dock(tmp_path, domain, *args)
    code, out, err = dock.finish()
    assert code == status
    assert text in (out if stream == "stdout" else err)
    if status == 2:
        assert "usage: tavrenic [-h]" in err
    assert "DockWindow.__init__: start" not in dock.log()
    assert not dock.ready.exists()


def test_ready_file_commands_and_shutdown(tmp_path, domain):
    # Unambiguous prefixes stand for the options; "=" carries a value too.
    dock = Dock(tmp_path, domain, "--title=Bus", "--wid", "640", "--theme", "Light")
    try:
        # The log line follows the file it reports.
        assert wait_until(lambda: dock.ready.exists() and "ready file written" in dock.log(), 60), dock.log()
        assert dock.ready.read_bytes() == b"ready\n"
        log = dock.log()
        assert log.startswith("=== Dock window subprocess starting ===\n")
        assert "dock_window_main: title=Bus, 640x900, theme=Light, domain=%d, id=%s\n" % (domain, dock.dock_id) in log
        assert "dock_window_main: QT_QPA_PLATFORM=offscreen\n" in log
        assert log.index("dock_window_main: command processing started") < log.index("ready file written")
        handle = dock.handle()
        handle._send_command("ping", {})
        handle.create_tab("m1", "monitor", {"title": "Status", "domain_id": domain})
        handle.update_tab("m1", {"rows": [["a", "b"]]})
        dock.wait_log("_create_tab: widget created OK")
        dock.wait_log("_handle_command: update")
        handle.shutdown()
        code, _, _ = dock.finish()
        assert code == 0
        log = dock.log()
        assert "_handle_command: ping\n" in log
        assert log.count("_handle_command: create_tab\n") == 2
        assert "_create_tab: m1 already exists, skipping\n" in log
        assert "_handle_command: shutdown\n" in log
    finally:
        dock.kill()


def test_strangers_on_the_command_topic_are_ignored_and_the_handle_is_obeyed(tmp_path, domain):
    dock = Dock(tmp_path, domain)
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        # Handles of their own on the window's topic, speaking first with high
        # numbers: one without a token, one with a token of its own.
        for token in (None, new_command_token()):
            stranger = Morvathe(DomainParticipant(domain), dock.dock_id, dock.process, token)
            stranger._seq = 1000
            stranger.create_tab("evil", "monitor", {})
            stranger.shutdown()
        handle = dock.handle()
        handle.create_tab("m1", "monitor", {"title": "Status"})
        dock.wait_log("_create_tab: widget created OK")
        handle._send_command("ping", {})
        dock.wait_log("_handle_command: ping")
        # Counted, never obeyed: six records (two creates and a shutdown each).
        counted = re.compile(r"_process_commands: dropped (\d+) records on /ctrl/%s that carry no valid signature "
                             r"of this window's command token or repeat an old number \((\d+) since start\)\n"
                             % dock.dock_id)
        assert wait_until(lambda: "(6 since start)" in dock.log(), 30), dock.log()
        lines = counted.findall(dock.log())
        assert sum(int(n) for n, _ in lines) == 6 and lines[-1][1] == "6", lines
        log = dock.log()
        assert "_handle_command: shutdown" not in log and "tab_id=evil" not in log
        assert dock.process.poll() is None
        # The token travels in the environment, never on the command line.
        assert dock.token.encode() not in Path("/proc/%d/cmdline" % dock.process.pid).read_bytes()
        handle.shutdown()
        assert dock.finish()[0] == 0
    finally:
        dock.kill()


def resident_mb(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS for %d" % pid)


def stamps(path):
    try:
        return [int(line.split()[0]) for line in path.read_text().splitlines()]
    except FileNotFoundError:
        return []


# The flood grew a window by about 20 MB a second when every record was kept.
FLOOD_MEMORY_BOUND_MB = 60


def test_a_flood_on_the_control_topic_neither_stalls_the_window_nor_grows_it(tmp_path, domain):
    """A stranger writes the window's topic at full rate (unsigned, forged and
    replayed records) while the handle sends 1,000 updates at 1 kHz: every
    update reaches the tab once, in order; nothing of the stranger's is
    obeyed; the window's memory stays within FLOOD_MEMORY_BOUND_MB of what it
    was before the flood."""
    applied = tmp_path / "stamps.txt"
    dock = Dock(tmp_path, domain, plugins=TIMING, env={"QUORVEL_FIXTURE_STAMPS": str(applied), **quarantine_off()})
    flooder = None
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        handle = dock.handle()
        handle.create_tab("g", "realtime_graph", {"title": "Plot"})
        dock.wait_log("RealtimeGraphTab[g]: init done")
        before = resident_mb(dock.process.pid)
        flooder = Peer(tmp_path, "flood", domain, dock.dock_id).wait_ready()
        assert wait_until(lambda: "since start)" in dock.log(), 30), dock.log()
        peak = before
        start = time.monotonic()
        for n in range(1000):
            handle.update_tab("g", {"action": "update_data", "n": n})
            if n % 50 == 0:
                peak = max(peak, resident_mb(dock.process.pid))
            pause = start + (n + 1) * 0.001 - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        # The flood goes on while the updates are taken, and some seconds after.
        end = time.monotonic() + 5
        while time.monotonic() < end or len(stamps(applied)) < 1000:
            assert time.monotonic() < end + 60, "%d of 1000 updates applied:\n%s" % (len(stamps(applied)), dock.log())
            peak = max(peak, resident_mb(dock.process.pid))
            time.sleep(0.2)
        written = flooder.finish()
        flooder = None
        assert stamps(applied) == list(range(1000))
        assert written["unsigned"] + written["forged"] > 20000 and written["replayed"] > 0, written
        assert peak - before < FLOOD_MEMORY_BOUND_MB, (before, peak)
        log = dock.log()
        assert "tab_id=evil" not in log and "_handle_command: shutdown" not in log
        assert log.count("_handle_command: update\n") == 1000
        assert dock.process.poll() is None
        handle.shutdown()
        assert dock.finish()[0] == 0
    finally:
        if flooder:
            flooder.process.kill()
        dock.kill()


def test_a_window_started_without_a_token_obeys_no_command(tmp_path, domain):
    dock = Dock(tmp_path, domain, token=None)
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        log = dock.log()
        assert log.count("no command token: commands are ignored") == 1, log
        assert "DockWindow.__init__: no command token: commands are ignored (QUORVEL_DOCK_TOKEN was not " \
               "set)\n" in log
        handle = Morvathe(shared_participant(domain), dock.dock_id, dock.process)
        handle.shutdown()
        dock.wait_log("_process_commands: dropped 1 records on /ctrl/%s that carry no valid signature of this "
                      "window's command token or repeat an old number (1 since start)" % dock.dock_id)
        assert dock.process.poll() is None
        dock.process.send_signal(signal.SIGTERM)
        assert dock.finish()[0] == 0
    finally:
        dock.kill()


def test_a_plugin_tab_whose_constructor_fails_runs_it_once(tmp_path, domain):
    calls = tmp_path / "calls.jsonl"
    dock = Dock(tmp_path, domain, plugins=RECORDING, env={"QUORVEL_FIXTURE_CALLS": str(calls)})
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        handle = dock.handle()
        handle.create_tab("v", "viewer", {"title": "Recording", "recording_dir": "fail"})  # published twice
        handle._send_command("ping", {})
        dock.wait_log("_handle_command: ping")
        dock.wait_log("_create_tab: v failed with these settings already, skipping")
        made = [json.loads(line) for line in calls.read_text().splitlines()]
        assert [c["call"] for c in made] == ["RecordingViewerWidget.__init__"]
        log = dock.log()
        assert log.count("_create_tab: widget creation FAILED: the fixture viewer was asked to fail\n") == 1, log
        assert log.count("Traceback (most recent call last):") == 1, log
        assert log.count("ValueError: the fixture viewer was asked to fail\n") == 1, log
        # Other settings try again.
        handle.create_tab("v", "viewer", {"title": "Recording", "recording_dir": "/data"})
        dock.wait_log("ViewerTab[v]: init done")
        handle.shutdown()
        assert dock.finish()[0] == 0
    finally:
        dock.kill()


def test_pyqtgraph_widgets_get_pyqt5_whatever_the_environment_asks(tmp_path, domain):
    # PyQt6 is installed too; taken inside this Qt 5 process it would abort it.
    dock = Dock(tmp_path, domain, plugins=PLOTTING, env={"PYQTGRAPH_QT_LIB": "PyQt6", "QT_API": "pyqt6"})
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        handle = dock.handle()
        handle.create_tab("p", "realtime_graph", {"title": "Plot"})
        dock.wait_log("RealtimeGraphTab[p]: init done")
        handle._send_command("ping", {})
        dock.wait_log("_handle_command: ping")
        assert "pyqtgraph + numpy imported OK\n" in dock.log()
        handle.shutdown()
        assert dock.finish()[0] == 0
    finally:
        dock.kill()


def test_without_or_with_an_unwritable_ready_file(tmp_path, domain):
    silent = Dock(tmp_path, domain, ready=None)
    missing = Dock(tmp_path, domain, ready=tmp_path / "no" / "such" / "folder" / "ready")
    try:
        missing.wait_log("dock_window_main: command processing started")
        assert wait_until(lambda: "failed to write ready file: " in missing.log(), 30), missing.log()
        handle = missing.handle()
        handle.create_tab("m", "monitor", {})
        missing.wait_log("_create_tab: widget created OK")
        silent.wait_log("dock_window_main: command processing started")
        time.sleep(0.3)
        assert "ready file" not in silent.log()
        for dock in (silent, missing):
            dock.process.send_signal(signal.SIGTERM)  # closes the window as its close button would
            assert dock.finish()[0] == 0
    finally:
        silent.kill()
        missing.kill()
    assert not (tmp_path / "no").exists()


def test_the_debug_log_is_private(tmp_path, domain):
    shared = tmp_path / "shared-tmp"
    shared.mkdir()
    runtime = tmp_path / "runtime"  # as a desktop session has one (else Qt makes one in TMPDIR)
    runtime.mkdir(mode=0o700)
    dock = Dock(tmp_path, domain, env={"TEMP": str(shared), "TMPDIR": str(shared), "XDG_RUNTIME_DIR": str(runtime)})
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        # Kept until the window ends: a writer that goes takes its unread
        # commands with it.
        handle = dock.handle()
        handle.shutdown()
        assert dock.finish()[0] == 0
    finally:
        dock.kill()
    path = log_path(dock.home)
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    assert list(shared.iterdir()) == []

    # A link planted at the log's path is never followed or replaced.
    planted = tmp_path / "home-planted"
    target = tmp_path / "somebody-elses-file"
    target.write_text("precious\n")
    log_path(planted).parent.mkdir(parents=True)
    log_path(planted).symlink_to(target)
    environment = peer_environment()
    environment.update(HOME=str(planted), QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([str(TAVRENIC), "--width", "x"], env=environment, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2
    assert target.read_text() == "precious\n"
    assert log_path(planted).is_symlink()


def test_a_crash_is_reported_in_the_log(tmp_path, domain):
    dock = Dock(tmp_path, domain)
    try:
        assert wait_until(lambda: dock.ready.exists(), 60), dock.log()
        dock.process.send_signal(signal.SIGSEGV)
        code, _, _ = dock.finish()
        assert code == -signal.SIGSEGV
        log = dock.log()
        assert "Fatal signal 11 (SIGSEGV), current thread's stack:\n" in log
        assert "=== end of crash report ===\n" in log
    finally:
        dock.kill()


# ---- the starting side -------------------------------------------------------------


@pytest.fixture
def programs(monkeypatch):
    monkeypatch.setenv("QUORVEL_BIN_DIR", str(BUILD / "bin"))


def test_start_dock_window_gives_a_live_handle_and_registers_the_process(tmp_path, domain, programs, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("QT_QPA_PLATFORM", "offscreen")
    variables = {}
    handle = desktop_programs.start_dock_window(domain, "Started", 700, 500, "Dark", shared_participant(domain),
                                                variables=variables, keep_open=True)
    try:
        assert handle.is_alive()
        assert variables["_active_processes"] == [handle.process]
        assert handle.process._keep_alive_after_execution is True
        handle.create_tab("m", "monitor", {})
        assert wait_until(lambda: "_create_tab: widget created OK\n" in log_text(tmp_path), 30)
        log = log_text(tmp_path)
        assert "dock_window_main: title=Started, 700x500, theme=Dark, domain=%d, id=%s\n" % (
            domain, handle.dock_id) in log
        handle.shutdown()
        assert handle.process.wait(timeout=30) == 0
        assert not handle.is_alive()
    finally:
        if handle.process.poll() is None:
            handle.process.kill()


NEVER_READY = """#!/bin/sh
mkdir -p "$HOME/.local/share/Harvolinde/logs"
echo "pretending to start" >> "$HOME/.local/share/Harvolinde/logs/dock_window_debug.log"
echo $$ > %s
exec sleep 600
"""


def test_a_dock_window_that_never_gets_ready_fails_the_node_and_is_killed(tmp_path, domain, monkeypatch):
    """The Create Dock Window node itself, with a program that never writes
    its ready file: after the node's wait it is killed and the node fails
    with the last lines of its log."""
    from Quorvel.config.nodes_default.pkg_dds_core.compiled.wendrifal import WendrifalNode

    folder = tmp_path / "bin"
    folder.mkdir()
    pid_file = tmp_path / "pid"
    fake = folder / "tavrenic"
    fake.write_text(NEVER_READY % pid_file)
    fake.chmod(0o755)
    monkeypatch.setenv("QUORVEL_BIN_DIR", str(folder))
    monkeypatch.setenv("HOME", str(tmp_path))
    variables = {}
    node = WendrifalNode(7, "Create Dock Window", {}, {}, {})
    started = time.monotonic()
    with pytest.raises(RuntimeError) as failure:
        node.execute(**{"Domain ID": domain, "Title": "x", "Width": 10, "Height": 10, "Theme": "Dark",
                        "_variables": variables})
    waited = time.monotonic() - started
    assert desktop_programs.READY_TIMEOUT <= waited < desktop_programs.READY_TIMEOUT + 30
    text = str(failure.value)
    assert text.startswith("Dock window did not start within 20 s")
    assert "The last lines of its log (" in text and "pretending to start" in text
    assert variables == {}  # nothing registered for the script
    pid = int(pid_file.read_text())
    assert wait_until(lambda: not Path("/proc/%d" % pid).exists() or
                      Path("/proc/%d/stat" % pid).read_text().split(") ")[1][0] == "Z", 10)


@pytest.mark.parametrize("values, message", [
    ({"Domain ID": 231}, "Domain ID must be from 0 to 230, not 231"),
    ({"Domain ID": True}, "Domain ID must be a whole number, not True"),
    ({"Width": "wide"}, "Width must be a whole number, not 'wide'"),
    ({"Height": 0}, "Height must be from 1 to 100000, not 0"),
])
def test_the_node_refuses_bad_settings_before_starting_anything(values, message, monkeypatch, tmp_path):
    from Quorvel.config.nodes_default.pkg_dds_core.compiled.wendrifal import WendrifalNode

    monkeypatch.setenv("QUORVEL_BIN_DIR", str(tmp_path))  # holds no program: nothing could start
    with pytest.raises(ValueError, match="^" + message + "$"):
        WendrifalNode(7, "Create Dock Window", {}, {}, {}).execute(**values)


def test_the_program_must_be_there(monkeypatch, domain, tmp_path):
    monkeypatch.delenv("QUORVEL_BIN_DIR", raising=False)
    with pytest.raises(RuntimeError, match="QUORVEL_BIN_DIR is not set"):
        desktop_programs.start_dock_window(domain, "x", 10, 10, "Dark", None)
    monkeypatch.setenv("QUORVEL_BIN_DIR", str(tmp_path))
    with pytest.raises(RuntimeError, match="The program tavrenic was not found in "):
        desktop_programs.start_dock_window(domain, "x", 10, 10, "Dark", None)
