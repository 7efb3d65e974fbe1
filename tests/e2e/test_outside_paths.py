"""Paths from outside through the test interface, with the editor under an
address-space limit: a name with a control character is refused, a relative
name lands in the user's projects folder (the editor's home folder, never
the program's own folder), and only a regular file within the size cap is
loaded: a pipe, a device, a link to one and an oversized file are refused
before they are read. Each refusal names the rule, writes nothing and
leaves the workspace as it was; the editor answers afterwards."""
import os

import pytest

from editor_harness import EDITOR, Editor

PRINT = "default.debug.print"
CAP = 512 * 1024 * 1024
# Far above what the editor needs, far below what reading a device would take.
ADDRESS_SPACE = 3 * 1024 ** 3


@pytest.fixture(scope="module")
def limited(tmp_path_factory):
    running = Editor(tmp_path_factory.mktemp("home"), address_space=ADDRESS_SPACE).start()
    yield running
    alive = running.process.poll() is None
    running.stop()
    assert alive, "the editor ended during the suite:\n" + running.output()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A folder with a pipe, links to devices and an oversized file."""
    folder = tmp_path_factory.mktemp("hostile")
    os.mkfifo(folder / "pipe.qvl")
    (folder / "zero.qvl").symlink_to("/dev/zero")
    (folder / "urandom.qvl").symlink_to("/dev/urandom")
    with open(folder / "huge.qvl", "wb") as huge:
        huge.truncate(CAP + 1)  # one byte over the cap, without the disk space
    return folder


def entries(folder):
    return sorted(os.listdir(folder))


def answer(editor, route, body):
    if route == "tool":
        return editor.post("/api/tool/execute", body)
    return editor.post(route, body)


# (route, body with {dir} for the hostile folder, words of the error)
REFUSED = [
    ("/api/workspace/save", {"path": "{dir}/cut\0.qvl"}, "'path' holds a control character (U+0000 at byte"),
    ("/api/workspace/save", {"path": "{dir}/line\n.qvl"}, "'path' holds a control character (U+000A"),
    ("/api/workspace/load", {"path": "/etc/passwd\0.qvl"}, "'path' holds a control character (U+0000 at byte 11)"),
    ("/api/workspace/load", {"path": "{dir}/pipe.qvl"},
     "Project file is not a regular file: {dir}/pipe.qvl is a named pipe"),
    ("/api/workspace/load", {"path": "/dev/zero"},
     "Project file is not a regular file: /dev/zero is a character device"),
    ("/api/workspace/load", {"path": "/dev/urandom"}, "/dev/urandom is a character device"),
    ("/api/workspace/load", {"path": "{dir}/zero.qvl"}, "{dir}/zero.qvl is a character device"),
    ("/api/workspace/load", {"path": "{dir}/urandom.qvl"}, "{dir}/urandom.qvl is a character device"),
    ("/api/workspace/load", {"path": "{dir}/huge.qvl"},
     "Project file is too large: {dir}/huge.qvl holds %d bytes (512 MiB), more than the limit of %d bytes"
     % (CAP + 1, CAP)),
    ("/api/nodes/screenshot", {"node_id": 0, "filepath": "{dir}/shot\0.png"},
     "'filepath' holds a control character (U+0000"),
    # The graph interface's tools, whose answers hide paths.
    ("tool", {"tool_name": "save_project", "arguments": {"path": "{dir}/cut\0.qvl"}},
     "'path' holds a control character (U+0000"),
    ("tool", {"tool_name": "load_project", "arguments": {"path": "{dir}/pipe.qvl"}},
     "Project file is not a regular file: <internal> is a named pipe"),
    ("tool", {"tool_name": "load_project", "arguments": {"path": "{dir}/zero.qvl"}},
     "Project file is not a regular file: <internal> is a character device"),
    ("tool", {"tool_name": "load_project", "arguments": {"path": "{dir}/huge.qvl"}},
     "Project file is too large: <internal> holds %d bytes" % (CAP + 1)),
]


def filled(value, folder):
    if isinstance(value, dict):
        return {key: filled(item, folder) for key, item in value.items()}
    return value.replace("{dir}", str(folder)) if isinstance(value, str) else value


def test_hostile_paths_are_refused_and_change_nothing(limited, files):
    limited.clear()
    printer = limited.place(PRINT, 300, 0)
    canvas = limited.canvas()
    before = entries(files)
    home_before = entries(limited.home)
    for route, body, words in REFUSED:
        status, record = answer(limited, route, filled(body, files))
        label = "%s %r: %r" % (route, body, record)
        assert status == 400, label
        assert record["success"] is False, label
        assert filled(words, files) in record["error"], label
        assert entries(files) == before, label
        assert limited.canvas() == canvas, label
    assert entries(limited.home) == home_before
    assert not (files / "cut").exists() and not (files / "shot").exists()
    # The editor answers, and saves and loads a sound file as before.
    assert limited.get("/api/health") == (200, {"success": True, "status": "ok"})
    sound = files / "sound.qvl"
    assert limited.post("/api/workspace/save", {"path": str(sound)}) == (200, {"success": True})
    limited.clear()
    assert limited.post("/api/workspace/load", {"path": str(sound)}) == (200, {"success": True})
    assert printer in [node["node_id"] for node in limited.canvas()]


def test_relative_names_land_in_the_projects_folder(limited):
    limited.clear()
    begin = limited.begin_id()
    program_folder = EDITOR.parent
    assert limited.post("/api/workspace/save", {"path": "relative.qvl"}) == (200, {"success": True})
    assert (limited.home / "relative.qvl").is_file()
    assert limited.post("/api/workspace/load", {"path": "relative.qvl"}) == (200, {"success": True})

    status, record = limited.post("/api/nodes/screenshot", {"node_id": begin, "filepath": "shot.png"})
    assert (status, record) == (200, {"success": True, "filepath": str(limited.home / "shot.png")})
    assert (limited.home / "shot.png").read_bytes().startswith(b"\x89PNG")

    status, record = limited.post("/api/tool/execute",
                                  {"tool_name": "save_project", "arguments": {"path": "by-tool.qvl"}})
    assert (status, record) == (200, {"success": True})
    assert (limited.home / "by-tool.qvl").is_file()
    for name in ("relative.qvl", "shot.png", "by-tool.qvl"):
        assert not (program_folder / name).exists()


# Relative names whose ".." steps climb out of the projects folder, by the
# name itself or through a link inside the folder that points elsewhere.
CLIMBING = ["../escape.qvl", "../" * 8 + "tmp/escape.qvl", "sub/../../escape.qvl", "away/../escape.qvl"]
# (route, body with {name}, argument the refusal names)
PATH_ROUTES = [
    ("/api/workspace/save", {"path": "{name}"}, "path"),
    ("/api/workspace/load", {"path": "{name}"}, "path"),
    ("/api/nodes/screenshot", {"node_id": "{begin}", "filepath": "{name}"}, "filepath"),
    ("tool", {"tool_name": "save_project", "arguments": {"path": "{name}"}}, "path"),
    ("tool", {"tool_name": "load_project", "arguments": {"path": "{name}"}}, "path"),
]


def named(value, name, begin):
    if isinstance(value, dict):
        return {key: named(item, name, begin) for key, item in value.items()}
    if value == "{begin}":
        return begin
    return value.replace("{name}", name) if isinstance(value, str) else value


@pytest.mark.parametrize("route,body,argument", PATH_ROUTES, ids=[r[0] + str(i) for i, r in enumerate(PATH_ROUTES)])
def test_names_that_climb_out_of_the_projects_folder_are_refused(limited, tmp_path, route, body, argument):
    limited.clear()
    begin = limited.begin_id()
    outside = tmp_path / "elsewhere" / "deeper"
    outside.mkdir(parents=True)
    away = limited.home / "away"
    if not away.is_symlink():
        away.symlink_to(outside)
    # The same file waits above the folder and above the link's target:
    # a load that escaped would find it.
    for folder in (limited.home.parent, outside.parent):
        (folder / "escape.qvl").write_bytes(b'{"grids": {"grid_tabs": {}}}')
    around = {f: entries(f) for f in (limited.home.parent, outside.parent, limited.home)}
    canvas = limited.canvas()
    for name in CLIMBING:
        status, record = answer(limited, route, named(body, name, begin))
        label = "%s %r: %r" % (route, name, record)
        assert status == 400 and record["success"] is False, label
        assert "'%s' leads outside the projects folder" % argument in record["error"], label
        assert limited.canvas() == canvas, label
        assert {f: entries(f) for f in around} == around, label
    # A ".." that stays inside the folder is an ordinary name.
    inside = "sub/../inside" + (".png" if "screenshot" in route else ".qvl")
    if "load" in route + body.get("tool_name", ""):
        assert limited.post("/api/workspace/save", {"path": "inside.qvl"}) == (200, {"success": True})
    status, record = answer(limited, route, named(body, inside, begin))
    assert status == 200 and record["success"] is True, record
    assert (limited.home / inside.split("/")[-1]).is_file()
