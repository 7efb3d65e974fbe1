"""Start-up step 2 in a packaged installation: a uv that never exits holds
the editor only for the configured time-out; its whole process tree is
killed, the failure log names the command, and the editor reaches its
window (the health route answers)."""
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from editor_harness import Editor  # noqa: E402
from packaged_install import free_port, install_packaged, user_data, write_settings  # noqa: E402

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
