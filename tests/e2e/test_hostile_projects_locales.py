"""The damaged-files table of test_hostile_projects.py once more under each
user locale that writes a decimal comma (de_DE, fr_FR): in this process with
the locale set, and through an editor started under it (the toolkit takes
the user's locale at start-up). Every case reads as it does under the C
locale: the same refusal, the same problems, the same saved project.

Where the system has not got a locale it is compiled with localedef into a
folder of the test's own, which LOCPATH then names."""
import contextlib
import copy
import json
import locale
import os
import subprocess

import pytest

import test_hostile_projects as table
from editor_harness import Editor
from Quorvel.core.workspace import Workspace

LOCALES = ["de_DE.UTF-8", "fr_FR.UTF-8"]


def locale_folder(name, folder):
    """None where the system has `name`; else the folder it was compiled
    into (the value of LOCPATH)."""
    try:
        locale.setlocale(locale.LC_ALL, name)
        return None
    except locale.Error:
        pass
    finally:
        locale.setlocale(locale.LC_ALL, "C")
    # A folder of its own: the C library remembers a locale it did not find
    # under a LOCPATH.
    own = folder / ("locale-" + name)
    own.mkdir(parents=True, exist_ok=True)
    language, charset = name.split(".")
    # localedef may say it issued warnings and still write the locale.
    subprocess.run(["localedef", "-i", language, "-f", charset, str(own / name)], capture_output=True)
    return own


@contextlib.contextmanager
def in_locale(name, folder):
    old = os.environ.get("LOCPATH")
    if folder:
        os.environ["LOCPATH"] = str(folder)
    try:
        locale.setlocale(locale.LC_ALL, name)
        yield
    finally:
        locale.setlocale(locale.LC_ALL, "C")
        if old is None:
            os.environ.pop("LOCPATH", None)
        else:
            os.environ["LOCPATH"] = old


def headless(case, path, target):
    """What a load of the file in this process comes to."""
    ws = Workspace()
    try:
        try:
            loaded = ws.load_project(str(path))
        except Exception as refused:
            return ("refused", str(refused))
        problems = list(ws.load_problems)
        ws.save_project(str(target), loaded)
        return (problems, table.stable(json.loads(target.read_text(encoding="utf-8"))))
    finally:
        ws.close_all_tabs()


def through_the_editor(editor, path, target):
    status, record = editor.post("/api/workspace/load", {"path": str(path)})
    if status == 400 and "problems" not in record:
        return ("refused", record["error"])
    editor.ok("POST", "/api/workspace/save", {"path": str(target)})
    return (record.get("problems", []), table.stable(json.loads(target.read_text(encoding="utf-8"))))


@pytest.fixture(scope="module")
def bases():
    return {"sound": table.sound_project(), "wired": table.wired_project()}


@pytest.fixture(scope="module")
def editor_in_c(tmp_path_factory):
    """The editor that every case's result under the C locale comes from."""
    running = Editor(tmp_path_factory.mktemp("home"), environment={"LC_ALL": "C.UTF-8"}).start()
    yield running
    alive = running.process.poll() is None
    running.stop()
    assert alive, "the editor ended during the table:\n" + running.output()


@pytest.mark.parametrize("name", LOCALES)
def test_the_load_table_reads_the_same_under_a_locale_with_a_decimal_comma(name, bases, editor_in_c,
                                                                          tmp_path_factory):
    folder = locale_folder(name, tmp_path_factory.mktemp("locales"))
    with in_locale(name, folder):
        # The locale is there, and reads with a comma.
        assert locale.localeconv()["decimal_point"] == ","
    environment = {"LC_ALL": name}
    if folder:
        environment["LOCPATH"] = str(folder)
    editor = Editor(tmp_path_factory.mktemp("home"), environment=environment).start()
    try:
        for case in table.TABLE:
            work = tmp_path_factory.mktemp("case")
            path = table.write_case(work / "files", case, bases)
            under_c = headless(case, path, work / "c.qvl")
            with in_locale(name, folder):
                here = headless(case, path, work / "here.qvl")
            assert here == under_c, case.name
            there = through_the_editor(editor, path, work / "there.qvl")
            assert there == through_the_editor(editor_in_c, path, work / "there_in_c.qvl"), case.name
    finally:
        alive = editor.process.poll() is None
        editor.stop()
        assert alive, "the editor ended during the table:\n" + editor.output()
