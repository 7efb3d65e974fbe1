"""The real editor starts on a display of its own (Xvfb), shows its splash,
opens its main window titled after the new project, and File > Exit (Ctrl+Q)
ends it with status 0; every image it shows was read."""
import os
import subprocess
import threading
import time
from pathlib import Path

from x_display import find_window, xdotool

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", "build"))
EDITOR = BUILD / "bin" / "quorvel"


def quit_with_ctrl_q(env, window, editor, deadline=120.0):
    """Types Ctrl+Q into the window until the editor has ended."""
    end = time.monotonic() + deadline
    while True:
        # A key that arrives before the window takes input is lost: type again.
        if xdotool(env, "windowfocus", "--sync", window, timeout=15)[0] == 0:
            xdotool(env, "key", "--clearmodifiers", "ctrl+q", timeout=15)
        try:
            return editor.wait(timeout=10)
        except subprocess.TimeoutExpired:
            if time.monotonic() > end:
                raise


def test_editor_opens_its_window_and_exits_cleanly_on_ctrl_q(display, tmp_path):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(tmp_path),
               QUORVEL_SETTINGS_DIR=str(tmp_path / "settings"))
    env.pop("QUORVEL_TEST_MODE", None)
    editor = subprocess.Popen([str(EDITOR)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
    # Read as it comes, so a full pipe never holds the editor up.
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(editor.stdout), daemon=True)
    reader.start()
    try:
        try:
            window = find_window(env, "^Quorvel - Untitled Project$", process=editor)
            quit_with_ctrl_q(env, window, editor)
        except (AssertionError, subprocess.TimeoutExpired) as failure:
            raise AssertionError("%s\n--- the editor's output:\n%s" % (failure, "".join(lines))) from None
    finally:
        if editor.poll() is None:
            editor.kill()
            editor.wait()
        reader.join(timeout=30)
    output = "".join(lines)
    assert editor.returncode == 0, output
    assert "Traceback" not in output
    assert "[CRITICAL]" not in output
    assert "Image file could not be read" not in output, output
