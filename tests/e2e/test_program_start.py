"""The real editor starts on a display of its own (Xvfb), opens its main
window titled after the new project, and File > Exit (Ctrl+Q) ends it with
status 0."""
import os
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", "build"))
EDITOR = BUILD / "bin" / "quorvel"


@pytest.fixture
def display():
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    # Xvfb writes the display number once it accepts clients.
    with os.fdopen(read_fd) as ready:
        number = ready.readline().strip()
    assert number, "Xvfb did not start"
    yield ":" + number
    server.terminate()
    server.wait(timeout=30)


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=90, check=True)


def test_editor_opens_its_window_and_exits_cleanly_on_ctrl_q(display, tmp_path):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(tmp_path),
               QUORVEL_SETTINGS_DIR=str(tmp_path / "settings"))
    env.pop("QUORVEL_TEST_MODE", None)
    editor = subprocess.Popen([str(EDITOR)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    try:
        found = xdotool(env, "search", "--sync", "--name", "^Quorvel - Untitled Project$")
        window = found.stdout.split()[0]
        xdotool(env, "windowfocus", "--sync", window)
        xdotool(env, "key", "ctrl+q")
        output, _ = editor.communicate(timeout=90)
    finally:
        if editor.poll() is None:
            editor.kill()
            editor.wait()
    assert editor.returncode == 0, output
    assert "Traceback" not in output
    assert "[CRITICAL]" not in output
