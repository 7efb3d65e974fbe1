"""Loopback-only DDS for tests: a configuration file and a domain id of the
test process's own, and peer processes that write or read on the other side.

Domain ids are claimed with a lock file per id in one folder of the machine
(not the build tree's temporary folder), so parallel test processes and the
runs of other checkouts never share a domain. The claim lasts as long as the
process.
"""
import fcntl
import os
import pickle
import subprocess
import sys
import threading
import time
from pathlib import Path

PEER = Path(__file__).resolve().parent / "dds_peer.py"
PYTHON = "/usr/bin/python3"
_LOCK_DIR = Path("/tmp/quorvel-dds-domains")
_FIRST, _LAST = 1, 230
_held = []

LOOPBACK_CONFIGURATION = (
    '<CycloneDDS><Domain id="any"><General><Interfaces><NetworkInterface name="lo" multicast="false"/>'
    "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto"
    "</ParticipantIndex><MaxAutoParticipantIndex>20</MaxAutoParticipantIndex><Peers><Peer "
    'address="127.0.0.1"/></Peers></Discovery></Domain></CycloneDDS>')


def claim_domain():
    """A domain id no other process of this machine's tests holds."""
    _LOCK_DIR.mkdir(mode=0o777, exist_ok=True)
    span = _LAST - _FIRST + 1
    start = os.getpid() % span
    for step in range(span):
        domain = _FIRST + (start + step) % span
        handle = open(_LOCK_DIR / ("domain-%d.lock" % domain), "a")
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            handle.close()
            continue
        _held.append(handle)
        return domain
    raise RuntimeError("every DDS domain id of the tests is in use")


def use_loopback_configuration(folder):
    """Writes the loopback-only configuration into `folder` and points CYCLONEDDS_URI at it
    (for this process and every child it starts); returns the file's path."""
    path = Path(folder) / "cyclonedds-loopback.xml"
    path.write_text(LOOPBACK_CONFIGURATION, encoding="utf-8")
    os.environ["CYCLONEDDS_URI"] = "file://" + str(path)
    return path


def peer_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    return env


class Peer:
    """A `dds_peer.py` process; `finish()` waits for it and returns its pickled result."""

    def __init__(self, tmp_path, *args, records=None, env=None):
        self.result_path = Path(tmp_path) / ("peer-%d-%d.pickle" % (os.getpid(), time.monotonic_ns()))
        command = [PYTHON, str(PEER), *[str(a) for a in args], "--out", str(self.result_path)]
        if records is not None:
            records_path = self.result_path.with_suffix(".in")
            records_path.write_bytes(pickle.dumps(records))
            command += ["--records", str(records_path)]
        environment = peer_environment()
        environment.update(env or {})
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def wait_ready(self, timeout=60):
        """Waits for the peer's "ready" line (its entities exist)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            if line.strip() == "ready":
                return self
        raise AssertionError("the DDS peer did not get ready: " + self.process.stdout.read())

    def wait_line(self, line, timeout=60):
        """Waits for a line of the peer's output after the ones read so far."""
        said = threading.Event()
        passed = []

        def read():
            for got in self.process.stdout:
                if got.strip() == line:
                    said.set()
                    return
                passed.append(got)

        threading.Thread(target=read, daemon=True).start()
        if not said.wait(timeout):
            raise AssertionError("the DDS peer did not say %r within %d s: %s" % (line, timeout, "".join(passed)))
        return self

    def finish(self, timeout=90):
        """Lets a holding peer end, waits for it and returns what it recorded."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        out = self.process.stdout.read()
        self.process.wait(timeout=timeout)
        assert self.process.returncode == 0, "DDS peer failed:\n" + (out or "")
        return pickle.loads(self.result_path.read_bytes()) if self.result_path.exists() else None


def wait_until(predicate, timeout=30.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def take_until(reader, count, timeout=30.0):
    """Takes from `reader` until `count` records arrived (or the time is up)."""
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < deadline:
        got += reader.take(count - len(got), timeout=0.2)
    return got
