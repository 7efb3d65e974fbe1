"""Start-up step 2 in a packaged installation: a uv that never exits holds
the editor only for the configured time-out; its whole process tree is
killed, the failure log names the command, and the editor reaches its
window (the health route answers). A termination signal while a package's
setup runs at start-up ends the editor and the setup's command with all it
started, detached descendants included. Setups that failed are not run
again at the next starts, not even for another copy of the package or a new
environment."""
import json
import os
import shutil
import stat
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "python"))

from editor_harness import Editor  # noqa: E402
from packaged_install import free_port, install_packaged, user_data, write_settings  # noqa: E402
from plugin_fixtures import make_wheel  # noqa: E402

HANGING_UV = """#!/bin/sh
echo $$ >> %(pids)s
sleep 1000 &
echo $! >> %(pids)s
wait
"""


def is_running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat_file:
            return stat_file.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def test_a_hanging_uv_is_cut_off_and_the_editor_still_starts(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    pids = tmp_path / "uv.pids"
    uv = prefix / "quorvel-uv"
    uv.unlink()
    uv.write_text(HANGING_UV % {"pids": pids})
    uv.chmod(uv.stat().st_mode | stat.S_IXUSR)
    home = tmp_path / "home"
    write_settings(home, plugin_installer={"command_timeout_seconds": 3, "post_install_timeout_seconds": 3})

    editor = Editor(home, executable=prefix / "quorvel", port=free_port()).start()
    try:
        status, record = editor.get("/api/health")
        assert status == 200 and record["status"] == "ok"
    finally:
        editor.stop()
    log = (user_data(home) / "installation_plugin" / "log").read_text()
    assert "--- EXCEPTION ---\nTimeoutExpired: Command '['%s', 'venv', " % uv in log
    assert "timed out after 3 seconds" in log
    started = [int(p) for p in pids.read_text().split()]
    assert len(started) == 2 and not any(is_running(p) for p in started)


HOLDING = ("import os, subprocess, sys, time\n"
           "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(300)'])\n"
           # A grandchild that left the tree: its parent gone, a session of its own.
           "read, write = os.pipe()\n"
           "if os.fork() == 0:\n"
           "    os.setsid()\n"
           "    if os.fork() == 0:\n"
           "        os.write(write, str(os.getpid()).encode())\n"
           "        time.sleep(300)\n"
           "    os._exit(0)\n"
           "os.close(write)\n"
           "detached = os.read(read, 20).decode()\n"
           "open(%r + '.part', 'w').write('%%d %%d %%s' %% (os.getpid(), child.pid, detached))\n"
           "os.rename(%r + '.part', %r)\n"
           "time.sleep(300)")


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_a_termination_signal_ends_the_start_up_setup_and_its_command(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    home = tmp_path / "home"
    plugins = user_data(home) / "plugins"
    libs = plugins / "pkg_held" / "external_libs"
    libs.mkdir(parents=True)
    wheel = make_wheel(libs, "quorvel-held", "1.0")
    pids = tmp_path / "held.pids"
    (libs / "post_commands.json").write_text(json.dumps(
        {wheel.name: {"post_install": [["python", "-c", HOLDING % (str(pids), str(pids), str(pids))]]}}))
    # Installed from a verified archive: its post-install commands may run.
    (plugins / ".package_owners.json").write_text(json.dumps({"pkg_held": "held_tool"}))

    editor = Editor(home, executable=prefix / "quorvel", port=free_port()).launch()
    try:
        # The first start prepares the private environment first.
        assert wait_for(pids.exists, 600), "the setup never ran"
        signalled = time.monotonic()
        editor.process.terminate()
        editor.process.wait(timeout=30)
        assert time.monotonic() - signalled < 30
    finally:
        editor.stop()
    started = [int(p) for p in pids.read_text().split()]
    # Killed, a process still takes its moment to go.
    assert len(started) == 3 and wait_for(lambda: not any(is_running(p) for p in started), 30)


RECORDING_UV = """#!/bin/sh
echo "$@" >> %(log)s
exec %(real)s "$@"
"""


def test_failed_setups_are_not_run_again_at_the_next_starts(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    uv = prefix / "quorvel-uv"
    real = prefix / "quorvel-uv.real"
    uv.rename(real)
    calls = tmp_path / "uv.calls"
    uv.write_text(RECORDING_UV % {"log": calls, "real": real})
    uv.chmod(uv.stat().st_mode | stat.S_IXUSR)
    home = tmp_path / "home"
    plugins = user_data(home) / "plugins"
    for name in ("first", "second"):
        libs = plugins / ("pkg_" + name) / "external_libs"
        libs.mkdir(parents=True)
        (libs / ("quorvel_%s-1.0-py3-none-any.whl" % name)).write_bytes(b"not a zip archive")

    def start_and_stop():
        if calls.exists():
            calls.unlink()
        began = time.monotonic()
        editor = Editor(home, executable=prefix / "quorvel", port=free_port(), start_timeout=600).start()
        took = time.monotonic() - began
        editor.stop()
        lines = calls.read_text().splitlines() if calls.exists() else []
        tried = [line for line in lines if line.startswith("pip install ")]
        return sorted(Path(line.split()[2]).parent.parent.name for line in tried), took

    tried, first = start_and_stop()
    assert tried == ["pkg_first", "pkg_second"]
    record = json.loads((plugins / ".setup_failures.json").read_text())
    assert sorted(record) == ["pkg_first", "pkg_second"]
    for _ in range(3):
        tried, later = start_and_stop()
        assert tried == []
        print("start with both setups failing: %.2f s the first time, %.2f s later" % (first, later))
    assert json.loads((plugins / ".setup_failures.json").read_text()) == record
    # Another copy of one package, then a new environment: a start runs
    # neither setup all the same (Retry Setup on the card does).
    (plugins / "pkg_first" / "external_libs" / "notes.txt").write_text("another copy")
    tried, changed = start_and_stop()
    assert tried == []
    shutil.rmtree(user_data(home) / "utils" / "uv" / ".venv")
    tried, fresh = start_and_stop()
    assert tried == []
    print("start with a changed failed package: %.2f s; in a new environment: %.2f s" % (changed, fresh))
    assert json.loads((plugins / ".setup_failures.json").read_text()) == record
