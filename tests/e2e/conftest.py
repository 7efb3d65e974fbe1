"""One editor per test file; each test starts from a cleared workspace; a
private X display for the tests that drive real windows."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from editor_harness import Editor, foreign_environment, serving  # noqa: E402


@pytest.fixture(scope="module")
def editor(tmp_path_factory):
    yield from serving(Editor(tmp_path_factory.mktemp("home")).start())


@pytest.fixture
def workspace(editor):
    """The editor with an emptied workspace: one tab "Group 1" holding its Begin node."""
    editor.clear()
    return editor


@pytest.fixture
def display():
    """The name of a fresh Xvfb display (":N"), stopped afterwards."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
        pass_fds=(write_fd,), env=foreign_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    # Xvfb writes the display number once it accepts clients.
    with os.fdopen(read_fd) as ready:
        number = ready.readline().strip()
    assert number, "Xvfb did not start"
    yield ":" + number
    server.terminate()
    server.wait(timeout=30)
