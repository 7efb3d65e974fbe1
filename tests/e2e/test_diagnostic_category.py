"""The editor's developer diagnostics go through the logging category
"quorvel.diagnostic": on by default, on standard output in their place among
the lines whose texts others read, and gone when QT_LOGGING_RULES turns the
category off, while those other lines stay as they were. The diagnostic
here is the catalogue's word on a user plug-in folder whose owners record
cannot be read (the packages then come in listing order)."""
import pytest

from editor_harness import Editor

DIAGNOSTIC = "[DataManager] Packages in listing order: the owners record "
LISTENING = "[TEST API] Listening on http://127.0.0.1:"
SAVED = "Project saved successfully to: "


def first(lines, text):
    found = [i for i, line in enumerate(lines) if line.startswith(text)]
    assert found, "no line beginning %r:\n%s" % (text, "\n".join(lines))
    return found[0]


# (rules, whether the diagnostic is written)
RULES = [
    (None, True),
    ("*.debug=false", True),  # what some systems ship: the category is not a debug one
    ("quorvel.diagnostic=false", False),
    ("quorvel.*=false", False),
]


@pytest.mark.parametrize("rules,written", RULES, ids=[str(rules) for rules, _ in RULES])
def test_the_category_is_on_by_default_in_order_and_one_rule_turns_it_off(tmp_path, rules, written):
    home = tmp_path / "home"
    plugins = home / ".local" / "share" / "Harvolinde" / "plugins"
    plugins.mkdir(parents=True)
    owners = plugins / ".package_owners.json"
    owners.write_text("[")
    editor = Editor(home, environment={"XDG_DATA_HOME": None, "QT_LOGGING_RULES": rules}).start()
    project = tmp_path / "after.qvl"
    try:
        editor.ok("POST", "/api/workspace/save", {"path": str(project)})
    finally:
        editor.stop()
    lines = editor.output().splitlines()
    listening = first(lines, LISTENING)
    assert first(lines, SAVED + str(project)) > listening
    said = [i for i, line in enumerate(lines) if "Packages in listing order" in line]
    if not written:
        assert said == [], "\n".join(lines)
        return
    assert said, "\n".join(lines)
    for i in said:
        # Whole, at the start of its line, and written before the start's
        # own line that comes after it.
        assert lines[i].startswith(DIAGNOSTIC + str(owners) + " cannot be read"), lines[i]
        assert i < listening, "\n".join(lines)
