"""Run-time halves of the read-file and write-file nodes, on real files."""
import os
import stat

import pytest

from node_package_support import compiled_class, make_node, run_inline

ReadFile = compiled_class("files", "nidrovel")
WriteFile = compiled_class("files", "emberlusk")


def read_inline(path_expression, bindings=None):
    code = make_node(ReadFile).get_inline_code({"Path": path_expression}, {"Content": "out"})
    return run_inline(code, bindings, node_classes=(ReadFile,))["out"]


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


def read_both_ways(path):
    """What the node's execute and its inline line raise for `path`."""
    raised = []
    for run in (lambda: make_node(ReadFile).execute(Path=path),
                lambda: read_inline("p", {"p": path})):
        with pytest.raises(Exception) as error:
            run()
        raised.append((type(error.value), str(error.value)))
    assert raised[0] == raised[1]
    return raised[0]


def test_read_file_of_a_missing_or_empty_path_fails_with_its_message(tmp_path):
    missing = str(tmp_path / "no such file.txt")
    assert read_both_ways(missing) == (FileNotFoundError, "Read File: the file %r does not exist" % missing)
    assert read_both_ways("") == (FileNotFoundError, "Read File: no file path given")
    assert read_both_ways(None) == (FileNotFoundError, "Read File: no file path given")
    with pytest.raises(FileNotFoundError, match="^Read File: no file path given$"):
        make_node(ReadFile).execute()


def test_read_file_of_a_folder_or_an_unreadable_file_fails_with_its_message(tmp_path):
    assert read_both_ways(str(tmp_path)) == (IsADirectoryError,
                                             "Read File: %r is a folder, not a file" % str(tmp_path))
    binary = tmp_path / "image.bin"
    binary.write_bytes(b"\xff\xfe\x00\x80")
    kind, message = read_both_ways(str(binary))
    assert kind is ValueError and message.startswith("Read File: %r is not text in the " % str(binary))
    if os.geteuid() != 0:
        closed = tmp_path / "closed.txt"
        closed.write_text("secret")
        closed.chmod(0)
        assert read_both_ways(str(closed)) == (PermissionError, "Read File: no permission to read %r" % str(closed))


def test_read_file_inline_text():
    assert make_node(ReadFile).get_inline_code({}, {}) == '_ = NidrovelNode.read_text_file("")'
    assert make_node(ReadFile).get_inline_code({"Path": "p"}, {"Content": "out"}) == (
        "out = NidrovelNode.read_text_file(p)")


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
def test_a_failed_write_fails_the_node_and_keeps_the_previous_file(tmp_path, write, bad_content):
    path = tmp_path / "keep.txt"
    path.write_text("precious")
    with pytest.raises((TypeError, ValueError)) as error:
        if write == "execute":
            make_node(WriteFile).execute(Path=str(path), Content=bad_content)
        else:
            write_inline(str(path), bad_content)
    assert str(error.value).startswith("Write File: cannot write %r: " % str(path))
    assert path.read_text() == "precious"
    assert os.listdir(tmp_path) == ["keep.txt"]


def test_write_file_of_an_unusable_path_fails_with_its_message(tmp_path, capsys):
    path = tmp_path / "new.txt"
    assert make_node(WriteFile).execute(Path=str(path)) == {"Done": None}
    assert path.read_text() == ""
    for kwargs, kind in (({}, FileNotFoundError),
                         ({"Path": str(tmp_path / "missing" / "x.txt"), "Content": "x"}, FileNotFoundError),
                         ({"Path": str(tmp_path), "Content": "x"}, IsADirectoryError),
                         ({"Path": None, "Content": "x"}, TypeError)):
        with pytest.raises(kind) as error:
            make_node(WriteFile).execute(**kwargs)
        assert str(error.value).startswith("Write File: cannot write %r: " % kwargs.get("Path", ""))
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
        'EmberluskNode.write_or_fail("", "")')
