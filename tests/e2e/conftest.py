"""One editor per test file; each test starts from a cleared workspace."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from editor_harness import Editor  # noqa: E402


@pytest.fixture(scope="module")
def editor(tmp_path_factory):
    running = Editor(tmp_path_factory.mktemp("home")).start()
    yield running
    # The editor served the whole file without ending on its own (a crash).
    alive = running.process.poll() is None
    running.stop()
    assert alive, "the editor ended during the suite:\n" + running.output()


@pytest.fixture
def workspace(editor):
    """The editor with an emptied workspace: one tab "Group 1" holding its Begin node."""
    editor.clear()
    return editor
