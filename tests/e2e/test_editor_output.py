"""The editor's output read through a pipe, as a user's log is (the
harness passes on no PYTHONUNBUFFERED): what it prints through Python (a
node manager's lines) comes as it is printed, in order with the lines its
C++ code prints."""
import time

ULVADINE = "default.text.ulvadine"  # its manager prints when it is made


def wait_for_line(editor, text, deadline=120.0):
    """The output's lines once one holds `text`."""
    end = time.monotonic() + deadline
    while True:
        lines = editor.output().splitlines()
        if any(text in line for line in lines):
            return lines
        assert editor.process.poll() is None, "the editor ended:\n" + editor.output()
        assert time.monotonic() < end, "no line holding %r came:\n%s" % (text, editor.output())
        time.sleep(0.05)


def index_of(lines, text, start):
    found = [i for i in range(start, len(lines)) if text in lines[i]]
    assert found, "no line holding %r:\n%s" % (text, "\n".join(lines[start:]))
    return found[0]


def test_a_python_line_comes_before_the_cpp_line_printed_after_it(editor, tmp_path):
    mark = len(editor.output().splitlines())
    node = editor.place(ULVADINE, 300, 0)
    project = tmp_path / "order.qvl"
    editor.ok("POST", "/api/workspace/save", {"path": str(project)})
    python_line = "DEBUG: Ulvadine Manager Initialized for Node %d" % node
    cpp_line = "Project saved successfully to: " + str(project)
    lines = wait_for_line(editor, cpp_line)
    assert index_of(lines, python_line, mark) < index_of(lines, cpp_line, mark), "\n".join(lines[mark:])
