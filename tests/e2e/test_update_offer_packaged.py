"""A packaged installation offered an update by the fake web service, which
answers the check at once: on a display of its own (Xvfb), the offer's dialog
shows only once the main window is there; "Download & Install", clicked with
the mouse, fetches and checks the package, starts the updater with its
arguments and ends the editor with status 0. A hand-off that comes back (no
updater beside the program, or Cancel at the unsaved-changes question) leaves
the dialog working: the offer can be taken again, Escape closes it, and the
editor goes on."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "python"))
sys.path.insert(0, str(HERE.parent / "fakes"))

from editor_harness import Editor  # noqa: E402
from fake_web_service import FakeWebService  # noqa: E402
from packaged_install import free_port, install_packaged, user_data  # noqa: E402
from plugin_fixtures import make_key_pair, sign  # noqa: E402
from x_display import find_window, retry, xdotool  # noqa: E402
from x_screen import Screen  # noqa: E402

MAIN_TITLE = "^Quorvel - Untitled Project$"
UNSAVED_TITLE = r"^Quorvel - Untitled Project\*$"
# The offer's buttons and reason as the shipped theme draws them.
PRIMARY = (0x0E, 0x74, 0x90)
REASON = (0xF8, 0x71, 0x71)
OFFERED = "9999.1.0"


@pytest.fixture(scope="module")
def installation(tmp_path_factory):
    """A packaged installation whose key checks the test's own packages,
    and the signed package the fake service hands out."""
    root = tmp_path_factory.mktemp("update")
    prefix = install_packaged(root / "install")
    private, public = make_key_pair(root / "keys")
    shutil.copy(public, prefix / "keys" / "public_key.pem")
    package = root / "pkg.zip"
    package.write_bytes(bytes(range(256)) * 64)
    signature = sign(private, package)
    return {"prefix": prefix, "package": package, "signature": signature}


@pytest.fixture
def service(installation):
    package, signature = installation["package"], installation["signature"]
    with FakeWebService() as fake:
        fake.reply("GET", "/updates/version.json", json={
            "version": OFFERED, "release_notes": "Faster starts.",
            "download_url_linux": fake.url + "/files/pkg.zip",
            "size": package.stat().st_size, "sha256": hashlib.sha256(package.read_bytes()).hexdigest()})
        fake.reply("GET", "/files/pkg.zip", body_b64=base64.b64encode(package.read_bytes()).decode())
        fake.reply("GET", "/files/pkg.zip.sig", body_b64=base64.b64encode(signature.read_bytes()).decode())
        yield fake


def place_updater(prefix, record):
    """A stand-in updater beside the program: writes its arguments, one a line."""
    updater = prefix / "QuorvelUpdater"
    updater.write_text("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.part'\nmv '%s.part' '%s'\n" % (record, record, record))
    updater.chmod(0o755)


def editor_env(display, home, fake):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(home),
               QUORVEL_SETTINGS_DIR=str(home / "settings"), QUORVEL_BASE_URL=fake.url)
    env.pop("QUORVEL_TEST_MODE", None)
    return env


def window_box(env, window):
    """(x0, y0, x1, y1) of a window on the screen, or None once it is gone."""
    status, out = xdotool(env, "getwindowgeometry", "--shell", window)
    if status != 0:
        return None
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return x, y, x + w, y + h


def offer_dialog(env, deadline=180.0, process=None):
    """The offer's window (the editor's one visible window of about its
    size), and whether, when it was first seen, the main window was shown
    and no other window of the editor (the splash) was."""
    def look():
        if process is not None and process.poll() is not None:
            raise AssertionError("the editor ended (status %s)" % process.returncode)
        status, out = xdotool(env, "search", "--onlyvisible", "--class", "^quorvel$")
        main_shown = False
        others = 0
        dialog = None
        for window in (out.split() if status == 0 else []):
            named, name = xdotool(env, "getwindowname", window)
            box = window_box(env, window)
            if named != 0 or box is None:
                continue
            if name.strip().startswith("Quorvel - "):
                main_shown = True
            elif 480 <= box[2] - box[0] <= 900 and 430 <= box[3] - box[1] <= 900 and dialog is None:
                dialog = window
            else:
                others += 1
        return (dialog, main_shown and others == 0) if dialog else None
    return retry(look, "the update offer's dialog", deadline)


def question_window(env, known):
    """A visible window of the editor that is neither its main window nor
    one of `known`."""
    status, out = xdotool(env, "search", "--onlyvisible", "--class", "^quorvel$")
    for window in (out.split() if status == 0 else []):
        named, name = xdotool(env, "getwindowname", window)
        if named == 0 and window not in known and not name.strip().startswith("Quorvel - "):
            return window
    return None


def button(display, box, colour):
    """The centre of the largest area of `colour` inside `box`, or None."""
    found = Screen(display).blobs(colour, box)
    if not found:
        return None
    x0, y0, x1, y1, _ = max(found, key=lambda blob: blob[4])
    return (x0 + x1) // 2, (y0 + y1) // 2


def click(env, at):
    xdotool(env, "mousemove", "--sync", str(at[0]), str(at[1]))
    xdotool(env, "click", "1")


def take_the_offer(env, display, dialog):
    box = retry(lambda: window_box(env, dialog), "the dialog's place")
    at = retry(lambda: button(display, box, PRIMARY), "the Download & Install button")
    click(env, at)
    # Off the button again, which would otherwise keep its hover colour.
    xdotool(env, "mousemove", "--sync", str(box[0] + 40), str(box[1] + 40))
    return box


def test_the_offer_shows_after_the_window_and_installing_ends_the_editor(installation, service, display, tmp_path):
    prefix = installation["prefix"]
    record = tmp_path / "updater-arguments.txt"
    place_updater(prefix, record)
    home = tmp_path / "home"
    env = editor_env(display, home, service)
    editor = subprocess.Popen([str(prefix / "quorvel")], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        dialog, after_start_up = offer_dialog(env, process=editor)
        assert after_start_up, "the offer opened before the main window alone was shown"
        take_the_offer(env, display, dialog)
        assert editor.wait(timeout=120) == 0
    finally:
        if editor.poll() is None:
            editor.kill()
            editor.wait()
    retry(record.exists, "the updater's record")
    lines = record.read_text().splitlines()
    package = user_data(home) / "updates" / "download" / "update_package.zip"
    assert lines == ["--package", str(package), "--install_dir", str(prefix), "--restart_exe",
                     str((prefix / "quorvel").resolve()), "--pid", str(editor.pid)]
    assert package.read_bytes() == installation["package"].read_bytes()


@pytest.mark.parametrize("case", ["no updater", "unsaved changes kept"])
def test_a_hand_off_that_comes_back_leaves_a_working_dialog(installation, service, display, tmp_path, case):
    prefix = installation["prefix"]
    record = tmp_path / "updater-arguments.txt"
    if case == "no updater":
        (prefix / "QuorvelUpdater").unlink(missing_ok=True)
    else:
        place_updater(prefix, record)
    home = tmp_path / "home"
    env = editor_env(display, home, service)
    editor = Editor(home, executable=prefix / "quorvel", port=free_port(),
                    environment={k: env[k] for k in ("DISPLAY", "QT_QPA_PLATFORM", "QUORVEL_BASE_URL")}).start()
    try:
        if case == "unsaved changes kept":
            editor.place("default.debug.print", 300, 0)
        dialog, after_start_up = offer_dialog(env, process=editor.process)
        assert after_start_up
        downloads = lambda: [r for r in service.requests() if r["path"] == "/files/pkg.zip"]  # noqa: E731
        for attempt in (1, 2):
            box = take_the_offer(env, display, dialog)
            if case == "unsaved changes kept":
                # The question over the editor: Escape is its Cancel.
                question = retry(lambda: question_window(env, {dialog}), "the unsaved-changes question")
                xdotool(env, "windowfocus", "--sync", question)
                xdotool(env, "key", "--clearmodifiers", "Escape")
                retry(lambda: window_box(env, question) is None or question_window(env, {dialog}) is None,
                      "the question answered")
            # The reason shows in the dialog, and its buttons work again.
            retry(lambda: button(display, box, REASON), "the reason in the dialog")
            assert len(downloads()) == attempt
            assert editor.process.poll() is None
        assert not record.exists()
        # Escape closes the offer; the editor goes on and answers.
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "--clearmodifiers", "Escape")
        retry(lambda: window_box(env, dialog) is None or not button(display, box, PRIMARY), "the dialog closed")
        assert editor.begin_id() is not None
        # The placed node is still unsaved, and the title says so.
        find_window(env, MAIN_TITLE if case == "no updater" else UNSAVED_TITLE)
    finally:
        status = editor.stop()
    assert status == 0, editor.output()
    assert not record.exists()
