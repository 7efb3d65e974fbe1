"""Run-time halves of the read-file and write-file nodes, on real files."""
import os
import stat

import pytest

from node_package_support import compiled_class, make_node, run_inline

ReadFile = compiled_class("files", "nidrovel")
WriteFile = compiled_class("files", "emberlusk")


def read_inline(path_expression, bindings=None):
    code = make_node(ReadFile).get_inline_code({"Path": path_expression}, {"Content": "out"})
    return run_inline(code, bindings)["out"]


def write_inline(path, content):
    code = make_node(WriteFile).get_inline_code({"Path": "p", "Content": "c"}, {})
    run_inline(code, {"p": path, "c": content}, node_classes=(WriteFile,))


def test_read_file_gives_the_text_with_universal_newlines(tmp_path):
    path = tmp_path / "in.txt"
    path.write_bytes(b"one\r\ntwo\rthree\n")
    assert make_node(ReadFile).execute(Path=str(path), _variables={}) == {"Content": "one\ntwo\nthree\n"}
    assert read_inline("p", {"p": str(path)}) == "one\ntwo\nthree\n"
    (tmp_path / "empty.txt").write_text("")
    assert make_node(ReadFile).execute(Path=str(tmp_path / "empty.txt")) == {"Content": ""}


@pytest.mark.parametrize("kwargs", [{}, {"Path": ""}, {"Path": "/no/such/file.txt"}])
def test_read_file_of_nothing_gives_empty_text(kwargs):
    node = make_node(ReadFile)
    first = node.execute(**kwargs)
    assert first == {"Content": ""}
    first["Content"] = "changed"
    assert node.execute(**kwargs) == {"Content": ""}


def test_read_file_of_a_folder_raises_through_execute_but_not_inline(tmp_path):
    with pytest.raises(IsADirectoryError):
        make_node(ReadFile).execute(Path=str(tmp_path))
    assert read_inline("p", {"p": str(tmp_path)}) == ""
    assert read_inline("None") == ""


def test_read_file_inline_text():
    assert make_node(ReadFile).get_inline_code({}, {}) == (
        '_ = ""\ntry:\n    with open("", "r") as f:\n        _ = f.read()\nexcept: pass')


@pytest.mark.parametrize("write", ["execute", "inline"])
def test_write_file_writes_and_replaces(tmp_path, write):
    path = tmp_path / "out.txt"
    for content in ("first\nline", "second"):
        if write == "execute":
            assert make_node(WriteFile).execute(Path=str(path), Content=content, _variables={}) == {"Done": None}
        else:
            write_inline(str(path), content)
        assert path.read_text() == content
    assert sorted(os.listdir(tmp_path)) == ["out.txt"]


@pytest.mark.parametrize("write", ["execute", "inline"])
@pytest.mark.parametrize("bad_content", [12, None, ["a"], "surrogate \udc80"])
def test_a_failed_write_keeps_the_previous_file(tmp_path, write, bad_content):
    path = tmp_path / "keep.txt"
    path.write_text("precious")
    if write == "execute":
        assert make_node(WriteFile).execute(Path=str(path), Content=bad_content) == {"Done": None}
    else:
        write_inline(str(path), bad_content)
    assert path.read_text() == "precious"
    assert os.listdir(tmp_path) == ["keep.txt"]


def test_write_file_defaults_and_unusable_paths(tmp_path, capsys):
    path = tmp_path / "new.txt"
    assert make_node(WriteFile).execute(Path=str(path)) == {"Done": None}
    assert path.read_text() == ""
    for kwargs in ({}, {"Path": str(tmp_path / "missing" / "x.txt"), "Content": "x"},
                   {"Path": str(tmp_path), "Content": "x"}, {"Path": None, "Content": "x"}):
        assert make_node(WriteFile).execute(**kwargs) == {"Done": None}
    assert os.listdir(tmp_path) == ["new.txt"]
    assert capsys.readouterr().out == ""


def test_write_file_keeps_mode_and_writes_through_links(tmp_path):
    target = tmp_path / "real.txt"
    target.write_text("old")
    target.chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    make_node(WriteFile).execute(Path=str(link), Content="new")
    assert link.is_symlink() and target.read_text() == "new"
    assert stat.S_IMODE(target.stat().st_mode) == 0o640


def test_write_file_in_a_closed_folder_still_writes_a_writable_file(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root ignores folder permissions")
    folder = tmp_path / "closed"
    folder.mkdir()
    path = folder / "f.txt"
    path.write_text("old")
    folder.chmod(0o555)
    try:
        make_node(WriteFile).execute(Path=str(path), Content="new")
        assert path.read_text() == "new"
    finally:
        folder.chmod(0o755)


def test_write_file_inline_text_ignores_outputs():
    node = make_node(WriteFile)
    assert node.get_inline_code({}, {}) == node.get_inline_code({}, {"Done": "v"}) == (
        'try:\n    EmberluskNode.write_text_file("", "")\nexcept: pass')
