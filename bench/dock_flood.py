"""The dock window's command channel with and without a stranger's flood.

Usage: python3 bench/dock_flood.py BUILD_DIR WORK_DIR   (bench/figures.py runs it)

A dock window (`tavrenic`) with the timing plug-in of the tests
(tests/fixtures/dock_plugins_timing) shows one graph tab; a handle in this
process sends it 1,000 updates at 1 kHz, once on a quiet domain and once
while a stranger process (tests/python/dds_peer.py flood) writes the
window's control topic as fast as it can, and goes on for 20 s in all. Each
update's latency is the time from before its write to the tab's handling of
it, both on the machine's monotonic clock. Prints "key value" lines.
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1]).resolve()
WORK = Path(sys.argv[2]).resolve()
sys.path[:0] = [str(BUILD), str(REPO), str(REPO / "tests" / "python")]

from dds_support import Peer, claim_domain, use_loopback_configuration, wait_until  # noqa: E402
from Quorvel._quorvel_dds import shared_participant  # noqa: E402
from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import COMMAND_TOKEN_VARIABLE  # noqa: E402
from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import (  # noqa: E402
    Morvathe, new_command_token, new_dock_id)

TIMING = REPO / "tests" / "fixtures" / "dock_plugins_timing"
UPDATES = 1000
FLOOD_SECONDS = 20.0


def memory_mb(pid, field):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


def applied(path):
    try:
        return [(int(n), float(t)) for n, t in (line.split() for line in path.read_text().splitlines())]
    except FileNotFoundError:
        return []


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def one_run(name, domain, flood):
    home = WORK / ("home-" + name)
    shutil.copytree(TIMING, home / ".local" / "share" / "Harvolinde" / "plugins")
    stamps = WORK / (name + "-stamps.txt")
    ready = WORK / (name + "-ready")
    dock_id, token = new_dock_id(), new_command_token()
    env = dict(os.environ, HOME=str(home), QT_QPA_PLATFORM="offscreen", QUORVEL_FIXTURE_STAMPS=str(stamps),
               PYTHONPATH=os.pathsep.join(sys.path))
    env[COMMAND_TOKEN_VARIABLE] = token
    dock = subprocess.Popen([str(BUILD / "bin" / "tavrenic"), "--domain", str(domain), "--instance-id", dock_id,
                             "--ready-file", str(ready)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = home / ".local" / "share" / "Harvolinde" / "logs" / "dock_window_debug.log"
    flooder = None
    try:
        if not wait_until(ready.exists, 60):
            raise RuntimeError("the dock window did not get ready")
        handle = Morvathe(shared_participant(domain), dock_id, dock, token)
        handle.create_tab("g", "realtime_graph", {"title": "Bench"})
        if not wait_until(lambda: log.exists() and "RealtimeGraphTab[g]: init done" in log.read_text(), 60):
            raise RuntimeError("the graph tab did not come")
        started = time.monotonic()
        rss_start = None
        if flood:
            flooder = Peer(WORK, "flood", domain, dock_id).wait_ready()
            if not wait_until(lambda: "since start)" in log.read_text(), 30):
                raise RuntimeError("the flood did not reach the dock window")
            time.sleep(max(0.0, started + 2.0 - time.monotonic()))
            rss_start = memory_mb(dock.pid, "VmRSS")
        sent = []
        first = time.monotonic()
        for n in range(UPDATES):
            sent.append(time.monotonic())
            handle.update_tab("g", {"action": "update_data", "n": n})
            pause = first + (n + 1) * 0.001 - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        if not wait_until(lambda: len(applied(stamps)) >= UPDATES, 120, 0.05):
            raise RuntimeError("%d of %d updates applied" % (len(applied(stamps)), UPDATES))
        got = applied(stamps)
        if [n for n, _ in got] != list(range(UPDATES)):
            raise RuntimeError("the updates were not applied once each, in order")
        latencies = [(t - sent[n]) * 1e3 for n, t in got]
        values = {name + "_p50_ms": percentile(latencies, 0.5), name + "_p95_ms": percentile(latencies, 0.95),
                  name + "_total_s": got[-1][1] - first}
        if flood:
            time.sleep(max(0.0, started + FLOOD_SECONDS - time.monotonic()))
            values["flood_rss_start_mb"] = rss_start
            values["flood_rss_end_mb"] = memory_mb(dock.pid, "VmRSS")
            written = flooder.finish()
            flooder = None
            values["flood_records_per_s"] = (written["unsigned"] + written["forged"] + written["replayed"] +
                                             written["moved"]) / written["seconds"]
        values[name + "_peak_mb"] = memory_mb(dock.pid, "VmHWM")
        handle.shutdown()
        dock.wait(timeout=30)
        return values
    finally:
        if flooder:
            flooder.process.kill()
        if dock.poll() is None:
            dock.kill()
            dock.wait()


def main():
    use_loopback_configuration(WORK)
    domain = claim_domain()
    values = {}
    values.update(one_run("quiet", domain, flood=False))
    values.update(one_run("flood", domain, flood=True))
    for key, value in values.items():
        print(key, "%.3f" % value, flush=True)


if __name__ == "__main__":
    main()
