"""The domain monitor program `quorvel-dds-monitor` as a process: its command
line, watching a domain while a writer publishes, ending cleanly when its
window closes; and the starter the Monitor Domain node uses
(`desktop_programs.start_monitor`)."""
import os
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import desktop_programs, ostrelm
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality

from dds_support import claim_domain, peer_environment, use_loopback_configuration, wait_until

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", "build"))
MONITOR = BUILD / "bin" / "quorvel-dds-monitor"

WRITER = """
import sys, time
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality
p = dds.DomainParticipant(int(sys.argv[1]))
w = dds.DataWriter(p, dds.Topic(p, "/prog/value", ostrelm.Float64Sample, dds.qos_profile("fast")))
print("ready", flush=True)
while True:
    for _ in range(20):
        w.write(ostrelm.Float64Sample(topic_id="/prog/value", timestamp_ns=time.time_ns(), value=1.0,
                                      quality=Quality.GOOD))
    time.sleep(0.01)
"""


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


def environment(home):
    env = peer_environment()
    env.update(HOME=str(home), QT_QPA_PLATFORM="offscreen")
    return env


@pytest.fixture
def writer(domain):
    process = subprocess.Popen([sys.executable, "-c", WRITER, str(domain)], env=peer_environment(),
                               stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    yield process
    process.kill()
    process.wait()


def subscribers_of(topic, participant, reader, seen):
    """Adds the participant keys subscribing to `topic` to `seen`; true once another than ours is there."""
    seen.update(s.participant_key for s in reader.take() if s.alive and s.topic_name == topic)
    return bool(seen - {participant.guid})


@pytest.mark.parametrize("args, status, stream, text", [
    ([], 2, "stderr", "the following arguments are required: --domain"),
    (["--domain", "x"], 2, "stderr", "argument --domain: invalid int value: 'x'"),
    (["--domain", "1", "--rate"], 2, "stderr", "argument --rate: expected one argument"),
    (["--help"], 0, "stdout", "--rate HZ"),
])
def test_the_command_line_is_checked_before_any_window(tmp_path, args, status, stream, text):
    done = subprocess.run([str(MONITOR), *args], env=environment(tmp_path), capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == status
    assert text in (done.stdout if stream == "stdout" else done.stderr)


@pytest.mark.parametrize("rate", ["10", "0"])
def test_it_watches_the_domain_and_ends_when_its_window_closes(tmp_path, domain, writer, rate):
    participant = dds.DomainParticipant(domain)
    subscriptions = dds.BuiltinReader(participant, "DCPSSubscription")
    monitor = subprocess.Popen([str(MONITOR), "--domain", str(domain), "--rate", rate, "--theme", "Light"],
                               env=environment(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        seen = set()
        # Its discovery thread found the writer's topic and waits for its descriptor.
        assert wait_until(lambda: subscribers_of("/meta/prog/value", participant, subscriptions, seen), 60)
        time.sleep(1.0)
        assert monitor.poll() is None
        closed = time.monotonic()
        monitor.send_signal(signal.SIGTERM)  # closes the window as its close button does
        out, err = monitor.communicate(timeout=30)
        assert monitor.returncode == 0, err
        # Generous: the close waits for the thread at most 2 s.
        assert time.monotonic() - closed < 15
        assert "quorvel-dds-monitor:" not in err  # no discovery error was reported
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.communicate()


def test_the_starter_registers_the_monitor_and_keeps_its_errors_private(tmp_path, domain, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("QT_QPA_PLATFORM", "offscreen")
    monkeypatch.setenv("QUORVEL_BIN_DIR", str(BUILD / "bin"))
    variables = {}
    process = desktop_programs.start_monitor(domain, 5, "Dark", variables=variables)
    try:
        assert variables["_active_processes"] == [process]
        assert not getattr(process, "_keep_alive_after_execution", False)
        assert os.getsid(process.pid) == os.getsid(0)  # ends with the graph's session
        log = Path(desktop_programs.monitor_log_path())
        assert log.is_relative_to(tmp_path)
        assert stat.S_IMODE(log.stat().st_mode) == 0o600
        time.sleep(0.5)
        assert process.poll() is None
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=30) == 0
    kept = {}
    again = desktop_programs.start_monitor(domain, 5, "Dark", variables=kept, keep_open=True)
    try:
        assert again._keep_alive_after_execution is True
        # Its own session: the run's end, which ends the graph's session, leaves it.
        assert os.getsid(again.pid) == again.pid
    finally:
        again.kill()
        again.wait()
    # A link planted at the log's path is never followed.
    log.unlink()
    target = tmp_path / "elsewhere"
    log.symlink_to(target)
    with pytest.raises(OSError):
        desktop_programs.start_monitor(domain, 5, "Dark", variables={})
    assert not target.exists()


def test_the_monitor_program_is_found_like_the_dock_window(monkeypatch, tmp_path):
    monkeypatch.delenv("QUORVEL_BIN_DIR", raising=False)
    with pytest.raises(RuntimeError, match="QUORVEL_BIN_DIR is not set"):
        desktop_programs.start_monitor(0)
    monkeypatch.setenv("QUORVEL_BIN_DIR", str(tmp_path))
    with pytest.raises(RuntimeError, match="The program quorvel-dds-monitor was not found in "):
        desktop_programs.start_monitor(0)
