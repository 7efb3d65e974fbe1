"""The real editor started on a fresh home inside a D-Bus session
(dbus-run-session) whose keyring does not exist yet: gnome-keyring would be
started by the session on the first call to the Secret Service, and would
ask on the display for a new keyring's password. A user who never signed in
keeps nothing there, so the editor starts, shows its window and works on the
graph without any call: no password question comes up, the session's
keyring is never started and no keyring file is made."""
import os
import shutil
import signal
import stat
import tempfile
import time
from pathlib import Path

from editor_harness import EDITOR, Editor
from x_display import find_window, xdotool

MAIN_TITLE = "^Quorvel - Untitled Project$"


def prompt_window(env):
    """The keyring's visible password question, if it is up."""
    status, out = xdotool(env, "search", "--onlyvisible", "--class", "gcr-prompter")
    windows = out.split() if status == 0 else []
    return windows[0] if windows else None


def children_named(pid, name):
    """The ids of the processes started by `pid` whose name is `name`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            comm = (entry / "comm").read_text().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and comm == name:
            found.append(int(entry.name))
    return found


def start_in_session(display, tmp_path):
    """The editor in a session whose keyring does not exist yet; the
    environment of the display's tools, the keyring's runtime folder and the
    file that says, once the editor has ended, whether the session's Secret
    Service was started."""
    home = tmp_path / "home"
    # Short: the keyring's control socket would lie in it (a socket path
    # holds at most 107 bytes).
    runtime = Path(tempfile.mkdtemp(prefix="kr-"))
    runtime.chmod(0o700)
    asked = tmp_path / "secret-service-owned"
    # The editor inside a session bus of its own, which starts the keyring
    # (and its prompter) when something first calls the Secret Service; the
    # bus and the services it starts are not the project's: no sanitizer
    # runtime reaches them (the editor links its own). Once the editor has
    # ended, the session is asked whether the Secret Service has an owner.
    launcher = tmp_path / "quorvel-in-session"
    launcher.write_text(
        "#!/bin/sh\n"
        "exec env -u LD_PRELOAD dbus-run-session -- sh -c '\n"
        '  "$0" "$@"; status=$?\n'
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\\n"
        '    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets >"%s" 2>&1\n'
        '  exit $status\' "%s" "$@"\n' % (asked, EDITOR))
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    session = {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "XDG_RUNTIME_DIR": str(runtime)}
    env = dict(os.environ, **session)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return Editor(home, executable=launcher, environment=session).start(), env, runtime, asked


def stop_in_session(editor):
    """Ends the editor inside its session as a termination signal does (the
    session then ends with it) and returns its exit status."""
    # The launcher became dbus-run-session; its shell runs the editor.
    for shell in children_named(editor.process.pid, "sh"):
        for quorvel in children_named(shell, "quorvel"):
            os.kill(quorvel, signal.SIGTERM)
    editor.process.wait(timeout=120)
    return editor.stop()


def test_a_start_without_a_kept_sign_in_asks_nothing_of_the_keyring(display, tmp_path):
    editor, env, runtime, asked = start_in_session(display, tmp_path)
    try:
        find_window(env, MAIN_TITLE)
        # Served and working; the sign-in restore, were it to ask, would
        # have asked by the time the window answers.
        node = editor.place("default.debug.print", 300, 0)
        assert node in [record["node_id"] for record in editor.canvas()]
        assert editor.begin_id() is not None
        # No question comes up while the window is used (its absence is
        # watched for a few seconds: a keyring asks within one).
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            assert prompt_window(env) is None, editor.output()
            editor.canvas()
            time.sleep(0.2)
    finally:
        status = stop_in_session(editor)
    shutil.rmtree(runtime, ignore_errors=True)
    assert status == 0, editor.output()
    output = editor.output()
    assert "[CRITICAL]" not in output
    assert "[SecureStorage]" not in output, output
    # The session never started its Secret Service, and no keyring exists.
    answer = asked.read_text()
    assert "boolean false" in answer, answer
    keyrings = editor.home / ".local" / "share" / "keyrings"
    assert not keyrings.exists() or not any(keyrings.iterdir()), list(keyrings.iterdir())
    # Nor a token file: there was nothing to keep.
    assert not list((editor.home / ".local" / "share").rglob(".quorvelapp_*"))
