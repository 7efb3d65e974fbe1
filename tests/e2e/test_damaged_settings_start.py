"""The real editor started on damaged settings files: a theme.json (or an
app.config.json) whose members are of the wrong kind, hold a number past the
double range or a colour or length no reader can read, is no object or is cut
short. Each start comes up and answers
its test interface; the damaged file is kept aside byte for byte, a sound one
takes its place (the next start repairs nothing), and the editor's output
names the file and the members. An older file that only lacks what this
version ships is no damage: it is completed in place, nothing kept aside."""
import json
import re
from pathlib import Path

import pytest

from editor_harness import Editor

SOURCE = Path(__file__).resolve().parents[2]
SHIPPED_THEME = (SOURCE / "Quorvel" / "config" / "project_configuration" / "theme.json").read_text()
SHIPPED_SETTINGS = (SOURCE / "Quorvel" / "config" / "project_configuration" / "app.config.json").read_text()


def changed(text, pointer, value):
    """The document of `text` with the member at `pointer` ("a/b/c") set."""
    document = json.loads(text)
    *path, last = pointer.split("/")
    target = document
    for key in path:
        target = target[key]
    target[last] = value
    return json.dumps(document, indent=2)


def with_metric(text):
    return re.sub(r'"checkbox_size": [0-9]+', '"checkbox_size": 1e309', text)


# (name, file, content, text the output must hold)
CASES = [
    ("components a number", "theme.json", changed(SHIPPED_THEME, "components", 5),
     "'components' is a number where the theme needs an object"),
    ("global a list", "theme.json", changed(SHIPPED_THEME, "global", []),
     "'global' is a list where the theme needs an object"),
    ("colors null", "theme.json", changed(SHIPPED_THEME, "global/colors", None),
     "'global.colors' is null where the theme needs an object"),
    ("a component as text", "theme.json", changed(SHIPPED_THEME, "components/sidebar", "dark"),
     "'components.sidebar' is a text where the theme needs an object"),
    ("a port member as a number", "theme.json", changed(SHIPPED_THEME, "components/node_graph/node/port", 11),
     "'components.node_graph.node.port' is a number where the theme needs an object"),
    ("a number past the double range", "theme.json", with_metric(SHIPPED_THEME), "number overflow"),
    ("the grid's colour unreadable", "theme.json",
     changed(SHIPPED_THEME, "components/node_graph/grid/background_color", "rgba(20, 20, 23, 1.0.0)"),
     "'components.node_graph.grid.background_color' is \"rgba(20, 20, 23, 1.0.0)\", which is no colour"),
    ("a node's colour out of range", "theme.json",
     changed(SHIPPED_THEME, "components/node_graph/node/color", "rgba(300, 20, 23, 0.5)"),
     "'components.node_graph.node.color' is \"rgba(300, 20, 23, 0.5)\", which is no colour"),
    ("a font size of 10 kB", "theme.json", changed(SHIPPED_THEME, "global/fonts/base_size", "9" * 10240 + "px"),
     "'global.fonts.base_size' is \"" + "9" * 40 + "...\", which is no length in pixels"),
    ("the document a list", "theme.json", "[]", "it holds no theme object"),
    ("the document null", "theme.json", "null", "it holds no theme object"),
    ("truncated", "theme.json", SHIPPED_THEME[:len(SHIPPED_THEME) // 2], "it cannot be read"),
    ("settings of the wrong kinds", "app.config.json",
     changed(changed(SHIPPED_SETTINGS, "window", 5), "shortcuts", []), "missing or wrong: window"),
]


def start_and_stop(home):
    """The editor's output over one start that answered and worked on a graph."""
    editor = Editor(home).start()
    try:
        assert editor.begin_id() is not None
    finally:
        editor.stop()
    return editor.output()


@pytest.mark.parametrize("name,file_name,content,said", CASES, ids=[case[0] for case in CASES])
def test_a_damaged_settings_file_starts_the_editor_with_the_shipped_values(tmp_path, name, file_name, content, said):
    home = tmp_path / "home"
    settings = home / "settings"
    settings.mkdir(parents=True)
    (settings / file_name).write_text(content)

    output = start_and_stop(home)
    assert "[CRITICAL]" not in output, output
    assert said in output, output
    kept = sorted(settings.glob(file_name + ".damaged-*"))
    assert len(kept) == 1, output
    assert kept[0].read_text() == content
    sound = json.loads((settings / file_name).read_text())
    assert isinstance(sound, dict) and sound, output


def test_a_repaired_theme_needs_nothing_at_the_next_start(tmp_path):
    home = tmp_path / "home"
    settings = home / "settings"
    settings.mkdir(parents=True)
    (settings / "theme.json").write_text(changed(SHIPPED_THEME, "components/node_graph/node/port", 11))
    assert "is damaged" in start_and_stop(home)
    repaired = (settings / "theme.json").read_text()

    output = start_and_stop(home)
    assert "is damaged" not in output and "Warning: the theme" not in output, output
    assert (settings / "theme.json").read_text() == repaired
    assert len(list(settings.glob("theme.json.damaged-*"))) == 1


def without(text, *pointers):
    """The document of `text` without the members at `pointers`."""
    document = json.loads(text)
    for pointer in pointers:
        *path, last = pointer.split("/")
        target = document
        for key in path:
            target = target[key]
        del target[last]
    return document


# (name, file, the user's document, the members it lacks)
OLDER = [
    ("settings lacking a new setting", "app.config.json",
     changed(SHIPPED_SETTINGS, "sidebar/initial_size", 333), ["plugin_installer/startup_lock_wait_seconds"]),
    ("a theme lacking a component", "theme.json",
     changed(SHIPPED_THEME, "components/widgets/label/text_color", "#123456"), ["components/dialogs"]),
]


@pytest.mark.parametrize("name,file_name,user,lacking", OLDER, ids=[case[0] for case in OLDER])
def test_an_older_settings_file_takes_what_it_lacks_without_a_repair(tmp_path, name, file_name, user, lacking):
    home = tmp_path / "home"
    settings = home / "settings"
    settings.mkdir(parents=True)
    older = without(user, *lacking)
    (settings / file_name).write_text(json.dumps(older, indent=4))

    output = start_and_stop(home)
    assert "[CRITICAL]" not in output, output
    assert "is damaged" not in output, output
    assert "Warning: the theme" not in output and "Warning: the settings" not in output, output
    assert not list(settings.glob(file_name + ".damaged-*")), output
    written = json.loads((settings / file_name).read_text())
    for pointer in lacking:
        assert pointer.replace("/", ".") in output, output
    # The user's members as they were, in their order; the lacking ones added.
    assert json.dumps(without(json.dumps(written), *lacking)) == json.dumps(older)
    shipped = json.loads(SHIPPED_SETTINGS if file_name == "app.config.json" else SHIPPED_THEME)
    for pointer in lacking:
        value, reference = written, shipped
        for key in pointer.split("/"):
            value, reference = value[key], reference[key]
        assert isinstance(value, type(reference))
