"""Where the editor keeps what it writes: a source-tree run of the built
editor with a private HOME and no settings folder named keeps its settings
and theme in the user's configuration folder ($XDG_CONFIG_HOME/Harvolinde,
~/.config/Harvolinde without it), seeded from the installation's copies;
the checkout stays as it was (git status, the shipped files byte for byte),
and the next start finds the setting again. An installation whose settings
an earlier version wrote into hands them over once."""
import json
import subprocess
from pathlib import Path

import pytest

from editor_harness import Editor
from packaged_install import free_port, install_packaged

SOURCE = Path(__file__).resolve().parents[2]
SHIPPED = SOURCE / "Quorvel" / "config" / "project_configuration"
# The editor finds its settings where a user's are: nothing points elsewhere.
USERS_OWN = {"QUORVEL_SETTINGS_DIR": None, "XDG_CONFIG_HOME": None}


def checkout_state():
    """What a run must leave as it was: git's view of the checkout (None
    outside a git checkout) and the shipped settings files' bytes."""
    status = subprocess.run(["git", "-C", str(SOURCE), "status", "--porcelain", "--untracked-files=all"],
                            capture_output=True, text=True)
    files = {name: (SHIPPED / name).read_bytes() for name in ("app.config.json", "theme.json")}
    return (status.stdout if status.returncode == 0 else None), files


def save_and_open(editor, project):
    """A project saved and opened again: the settings record it as the last
    and the most recent project."""
    editor.place("default.debug.print", 200, 0)
    assert editor.post("/api/workspace/save", {"path": str(project)})[0] == 200
    status, answer = editor.post("/api/workspace/load", {"path": str(project)})
    assert status == 200, answer


def start_stop(home, environment, act):
    editor = Editor(home, environment=environment).start()
    try:
        act(editor)
    finally:
        editor.stop()
    return editor.output()


@pytest.mark.parametrize("xdg", [False, True], ids=["home config folder", "XDG_CONFIG_HOME"])
def test_a_source_tree_run_keeps_its_settings_in_the_users_folder(tmp_path, xdg):
    home = tmp_path / "home"
    environment = dict(USERS_OWN)
    folder = home / ".config" / "Harvolinde"
    if xdg:
        environment["XDG_CONFIG_HOME"] = str(tmp_path / "xdg")
        folder = tmp_path / "xdg" / "Harvolinde"
    project = home / "kept.qvl"
    before = checkout_state()

    output = start_stop(home, environment, lambda editor: save_and_open(editor, project))
    assert checkout_state() == before, output
    settings = json.loads((folder / "app.config.json").read_text())
    assert settings["window"]["last_opened_project"] == str(project)
    assert settings["window"]["recent_projects"][0] == str(project)
    # Seeded from the installation's copy: its other settings are all there.
    shipped = json.loads((SHIPPED / "app.config.json").read_text())
    assert settings["shortcuts"] == shipped["shortcuts"] and settings["connection"] == shipped["connection"]
    assert json.loads((folder / "theme.json").read_text()) == json.loads((SHIPPED / "theme.json").read_text())
    assert not (home / "settings").exists()

    # The next start opens the project the settings name.
    def reopened(editor):
        types = sorted(node["type"] for node in editor.canvas())
        assert types == ["default.debug.print", "default.mandatory.begin"], editor.output()
    start_stop(home, environment, reopened)
    assert checkout_state() == before


def test_settings_an_earlier_version_kept_in_the_installation_are_taken_over_once(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    installed = next(prefix.rglob("project_configuration/app.config.json"))
    earlier = json.loads(installed.read_text())
    # Recent projects whose file is gone leave the list: these are there.
    recent, later_recent = tmp_path / "earlier.qvl", tmp_path / "later.qvl"
    recent.write_text("{}")
    later_recent.write_text("{}")
    earlier["window"]["recent_projects"] = [str(recent)]
    earlier["shortcuts"]["copy"]["current"] = "Ctrl+Shift+K"
    installed.write_text(json.dumps(earlier, indent=2))
    taken = installed.read_bytes()
    home = tmp_path / "home"
    folder = home / ".config" / "Harvolinde"

    def start():
        editor = Editor(home, executable=prefix / "quorvel", port=free_port(), environment=USERS_OWN).start()
        try:
            assert editor.begin_id() is not None
        finally:
            editor.stop()

    start()
    settings = json.loads((folder / "app.config.json").read_text())
    assert settings["window"]["recent_projects"] == [str(recent)]
    assert settings["shortcuts"]["copy"]["current"] == "Ctrl+Shift+K"
    assert installed.read_bytes() == taken, "the run wrote into the installation"

    # Taken over once: what the installation holds later is not read again.
    later = dict(earlier, window=dict(earlier["window"], recent_projects=[str(later_recent)]))
    installed.write_text(json.dumps(later, indent=2))
    start()
    settings = json.loads((folder / "app.config.json").read_text())
    assert settings["window"]["recent_projects"] == [str(recent)]
