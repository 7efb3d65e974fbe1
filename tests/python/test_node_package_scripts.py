"""One graph per default package, written by the script generator and run by
a real graph process (Debian's python3): the printed output must be exact."""
import os

import pytest

from node_package_support import compiled_class
from script_fixture import node, run_script, value, wired
from Quorvel.core.execution_script_generator import generate_execution_script


def begin():
    return node(1, "BEGIN", role="begin")


def make(node_id, package, stem, params=None, outputs=(), name=None):
    cls = compiled_class(package, stem)
    return node(node_id, name or stem, params or {}, {output: None for output in outputs}, cls=cls)


def printer(node_id, source_id, port):
    return make(node_id, "debug", "print", {"ToPrint": wired(source_id, port)}, name="Print")


def logger(node_id, source_id, port):
    return make(node_id, "debug", "log", {"Message": wired(source_id, port)}, name="Log")


def run(tmp_path, nodes, failing=False):
    """Output and script text of a run that must succeed, or, `failing`, the
    run's output and error text."""
    script = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs={"Main": [begin()] + nodes}, variables={}, grid_id_to_name_map={},
                              output_file=str(script))
    result = run_script(script, tmp_path)
    if failing:
        assert result.returncode != 0, result.stdout
        return result.stdout, result.stderr
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Starting execution of tab: Main\n")
    return result.stdout[len("Starting execution of tab: Main\n"):], script.read_text()


def test_container_graph(tmp_path):
    out, _ = run(tmp_path, [
        make(2, "containers", "pradvenoth", outputs=["PriorityQueue"]),
        make(3, "containers", "selvorn", {"PriorityQueue": wired(2, "PriorityQueue"), "Value": value("A"),
                                          "Priority": value(3)}),
        make(4, "containers", "selvorn", {"PriorityQueue": wired(2, "PriorityQueue"), "Value": value("B"),
                                          "Priority": value(1)}),
        make(5, "containers", "drumvik", {"PriorityQueue": wired(2, "PriorityQueue")}, ["Value"]),
        printer(6, 5, "Value"),
        make(7, "containers", "create_queue", outputs=["Queue"]),
        make(8, "containers", "enqueue", {"Queue": wired(7, "Queue"), "Value": value("first")}),
        make(9, "containers", "enqueue", {"Queue": wired(7, "Queue"), "Value": value("second")}),
        make(10, "containers", "dequeue", {"Queue": wired(7, "Queue")}, ["Value"]),
        logger(11, 10, "Value"),
        make(12, "containers", "lomtraviq", outputs=["Stack"]),
        logger(13, 12, "Stack"),
        make(14, "containers", "create", outputs=["Dictionary"]),
        printer(15, 14, "Dictionary"),
    ])
    assert out == "Print node : B\nfirst\n[]\nPrint node : {}\n"


def test_text_graph(tmp_path):
    out, _ = run(tmp_path, [
        make(2, "text", "gosmarel", {"Value": value("3.14159")}, ["Result"]),
        make(3, "text", "concatenate", {"A": value("Ada"), "B": value("!")}, ["Result"]),
        make(4, "text", "ulvadine", {"Text": value("Total: {price:.2f} for {0} {name}"),
                                     "price:.2f": wired(2, "Result"), "0": wired(3, "Result"),
                                     "name": value("x=1) or print('PWNED'")}, ["Formatted Text"]),
        printer(5, 4, "Formatted Text"),
        make(6, "text", "replace", {"Text": wired(4, "Formatted Text"), "Old": value("Total"),
                                    "New": value("Sum")}, ["Result"]),
        make(7, "text", "substring", {"String": wired(6, "Result"), "Start": value(0), "Length": value(8)},
             ["Result"]),
        printer(8, 7, "Result"),
        make(9, "text", "find", {"String": wired(6, "Result"), "Search": value("Ada")}, ["Index"]),
        make(10, "text", "mirvenask", {"Value": wired(9, "Index")}, ["Result"]),
        make(11, "text", "tulbrane", {"Value": value(None)}, ["String"]),
        make(12, "text", "concatenate", {"A": wired(10, "Result"), "B": wired(11, "String")}, ["Result"]),
        printer(13, 12, "Result"),
        make(14, "text", "telmorvash", {"String": value("1, 2,3"), "Separator": value(","),
                                        "Type": value("int")}, ["Array"]),
        printer(15, 14, "Array"),
    ])
    assert out == ("Print node : Total: 3.14 for Ada! x=1) or print('PWNED'\n"
                   "Print node : Sum: 3.1\n"
                   "Print node : 14None\n"
                   "Print node : [1, 2, 3]\n")


def test_math_graph(tmp_path):
    out, _ = run(tmp_path, [
        make(2, "math", "addition", {"A": value(2), "B": value(-9.5)}, ["result"]),
        make(3, "math", "absolute", {"val": wired(2, "result")}, ["result"]),
        make(4, "math", "floor", {"val": wired(3, "result")}, ["result"]),
        make(5, "math", "modulo", {"A": wired(4, "result"), "B": value(4)}, ["result"]),
        printer(6, 5, "result"),
        make(7, "math", "round", {"val": wired(3, "result"), "digits": value(0)}, ["result"]),
        make(8, "math", "equals", {"A": wired(7, "result"), "B": value(8.0)}, ["result"]),
        printer(9, 8, "result"),
        make(10, "math", "sin", {"Frequency": value(1.0), "Amplitude": value(2), "Sampling Rate": value(4),
                                 "Duration (s)": value(0.5)}, ["Sinus Buffer"]),
        printer(11, 10, "Sinus Buffer"),
    ])
    assert out == "Print node : 3\nPrint node : True\nPrint node : [0.0, 2.0]\n"


def test_file_graph(tmp_path):
    target = tmp_path / "note.txt"
    out, _ = run(tmp_path, [
        make(2, "files", "emberlusk", {"Path": value(str(target)), "Content": value("first line\nsecond")}),
        make(5, "files", "nidrovel", {"Path": value(str(target))}, ["Content"]),
        logger(6, 5, "Content"),
    ])
    assert out == "first line\nsecond\n"
    assert target.read_text() == "first line\nsecond"


def test_a_failed_write_stops_the_graph_and_keeps_the_file(tmp_path):
    target = tmp_path / "note.txt"
    target.write_text("kept")
    out, error = run(tmp_path, [
        make(3, "text", "find", {"String": value("abc"), "Search": value("c")}, ["Index"]),
        # Not text: the write fails, names the file, and leaves it as it was.
        make(4, "files", "emberlusk", {"Path": value(str(target)), "Content": wired(3, "Index")}),
        make(5, "debug", "print", {"ToPrint": value("not reached")}, name="Print"),
    ], failing=True)
    assert "TypeError: Write File: cannot write %r: write() argument must be str, not int" % str(target) in error
    assert "not reached" not in out and target.read_text() == "kept"


def test_a_read_of_a_missing_file_stops_the_graph(tmp_path):
    missing = str(tmp_path / "missing.txt")
    out, error = run(tmp_path, [
        make(7, "files", "nidrovel", {"Path": value(missing)}, ["Content"]),
        printer(8, 7, "Content"),
    ], failing=True)
    assert "FileNotFoundError: Read File: the file %r does not exist" % missing in error
    assert "Print node" not in out


def test_console_graph(tmp_path):
    out, _ = run(tmp_path, [
        make(2, "debug", "print", {"ToPrint": value('it\'s "quoted" {braces}')}, name="Print"),
        make(3, "debug", "log", {"Message": value("plain")}, name="Log"),
        make(4, "debug", "print", {"ToPrint": value(2.5)}, name="Print"),
    ])
    assert out == 'Print node : it\'s "quoted" {braces}\nplain\nPrint node : 2.5\n'


def test_process_and_keyboard_graph(tmp_path):
    out, _ = run(tmp_path, [
        make(2, "process", "burnesval", {"Program": value("/usr/bin/python3"),
                                         "Arguments": value("-c 'print(6 * 7); raise SystemExit(5)'"),
                                         "Wait": value(True)}, ["Exit Code", "Output", "Error"]),
        logger(3, 2, "Exit Code"),
        make(4, "text", "replace", {"Text": wired(2, "Output"), "Old": value("\n"), "New": value("")}, ["Result"]),
        printer(5, 4, "Result"),
        make(6, "keyboard", "hinvoltar", outputs=["Key ID"]),
        printer(7, 6, "Key ID"),
    ])
    assert out == "5\nPrint node : 42\nPrint node : None\n"


def test_call_program_left_running_is_stopped_when_the_run_ends(tmp_path):
    pid_file = tmp_path / "child.pid"
    child = f"import os, time; open({str(pid_file)!r}, 'w').write(str(os.getpid())); time.sleep(60)"
    wait_for_child = f"import os, time\nwhile not os.path.exists({str(pid_file)!r}): time.sleep(0.01)"
    out, _ = run(tmp_path, [
        make(2, "process", "burnesval", {"Program": value("/usr/bin/python3"), "Arguments": value(["-c", child]),
                                         "Wait": value(False)}, ["Exit Code", "Output", "Error"]),
        logger(3, 2, "Exit Code"),
        make(4, "process", "burnesval", {"Program": value("/usr/bin/python3"),
                                         "Arguments": value(["-c", wait_for_child]), "Wait": value(True)},
             ["Exit Code", "Output", "Error"]),
        logger(5, 4, "Exit Code"),
    ])
    assert out == "None\n0\n"
    # The script's clean-up terminated and reaped the child before the graph process ended.
    with pytest.raises(ProcessLookupError):
        os.kill(int(pid_file.read_text()), 0)
