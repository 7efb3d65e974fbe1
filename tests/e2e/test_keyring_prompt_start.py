"""The real editor started in a D-Bus session (dbus-run-session) whose
keyring does not exist yet: gnome-keyring, started by the session for the
editor's first keyring call, asks on the display for a new keyring's
password. While that question waits, the main window is shown and the test
interface answers and works on the graph; after the question is answered
(cancelled) the editor goes on and ends with status 0."""
import os
import shutil
import signal
import stat
import tempfile
from pathlib import Path

from editor_harness import EDITOR, Editor
from x_display import find_window, retry, xdotool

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


def stop_in_session(editor):
    """Ends the editor inside its session as a termination signal does (the
    session then ends with it) and returns its exit status."""
    for pid in children_named(editor.process.pid, "quorvel"):
        os.kill(pid, signal.SIGTERM)
    editor.process.wait(timeout=120)
    return editor.stop()


def start_in_session(display, tmp_path):
    """The editor in a session whose keyring does not exist yet; the
    environment of the display's tools and the keyring's runtime folder."""
    home = tmp_path / "home"
    # Short: the keyring's control socket lies in it (a socket path holds
    # at most 107 bytes).
    runtime = Path(tempfile.mkdtemp(prefix="kr-"))
    runtime.chmod(0o700)
    # The editor inside a session bus of its own; the bus starts the
    # keyring (and its prompter) when the editor first calls it. The bus and
    # the services it starts are not the project's: no sanitizer runtime
    # reaches them (the editor links its own).
    launcher = tmp_path / "quorvel-in-session"
    launcher.write_text('#!/bin/sh\nexec env -u LD_PRELOAD dbus-run-session -- "%s" "$@"\n' % EDITOR)
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    session = {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "XDG_RUNTIME_DIR": str(runtime)}
    env = dict(os.environ, **session)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return Editor(home, executable=launcher, environment=session).start(), env, runtime


def test_the_editor_starts_and_answers_while_the_keyring_asks_for_a_password(display, tmp_path):
    editor, env, runtime = start_in_session(display, tmp_path)
    try:
        try:
            prompt = retry(lambda: prompt_window(env), "the keyring's password question")
        except AssertionError as failure:
            raise AssertionError("%s\n--- the editor's output:\n%s" % (failure, editor.output())) from None
        find_window(env, MAIN_TITLE)
        # Served and working while the question waits.
        node = editor.place("default.debug.print", 300, 0)
        assert node in [record["node_id"] for record in editor.canvas()]
        assert prompt_window(env) == prompt
        # Cancelled: the editor goes on.
        xdotool(env, "windowfocus", "--sync", prompt)
        xdotool(env, "key", "--clearmodifiers", "Escape")
        retry(lambda: prompt_window(env) is None, "the question closed")
        assert editor.begin_id() is not None
    finally:
        status = stop_in_session(editor)
    shutil.rmtree(runtime, ignore_errors=True)
    assert status == 0, editor.output()
    assert "[CRITICAL]" not in editor.output()


def test_the_editor_ends_with_status_0_while_the_keyring_still_asks(display, tmp_path):
    """The end of the program ends the keyring thread's wait for the
    question (its call fails) and waits for that thread before anything of
    the process goes."""
    editor, env, runtime = start_in_session(display, tmp_path)
    try:
        try:
            retry(lambda: prompt_window(env), "the keyring's password question")
        except AssertionError as failure:
            raise AssertionError("%s\n--- the editor's output:\n%s" % (failure, editor.output())) from None
        find_window(env, MAIN_TITLE)
    finally:
        status = stop_in_session(editor)
    shutil.rmtree(runtime, ignore_errors=True)
    assert status == 0, editor.output()
    assert "[CRITICAL]" not in editor.output()
