"""Flow-control graphs laid out as their managers lay them out, written by the
script generator and run by a real graph process; the output must be exact."""
import pytest

from flow_control_layouts import (begin, branch_end, deferral, equals, flow, getter, jump_back, make, printer, run,
                                  to_compiled, value, wired)
from Quorvel.core.execution_script_generator import generate_execution_script


def if_node(node_id, condition, true_at, false_at):
    return flow(node_id, "brevak", "If", {"Condition": condition},
                ctx={"exec_connected_nodes": {"True": true_at, "False": false_at}}, kind="if")


@pytest.mark.parametrize("flag, expected", [(True, "yes\nafter\n"), (False, "no\nafter\n")])
def test_if_on_a_variable_runs_one_branch_then_the_merge_node(tmp_path, flag, expected):
    # Begin, GET flag; If: True -> yes -> after, False -> no -> after ("after"
    # is a merge node: deferred from both branches, laid out behind them).
    out = run(tmp_path, [
        getter(2, "flag"),                                 # 1
        if_node(3, wired(2, "flag"), 3, 6),                # 2
        printer(4, value("yes")), deferral(6), branch_end(3),  # 3 4 5
        printer(5, value("no")), deferral(6), branch_end(3),   # 6 7 8
        printer(6, value("after")),                        # 9
    ], {"flag": flag})
    assert out == expected


def test_for_each_over_three_elements_then_completed(tmp_path):
    out = run(tmp_path, [
        flow(2, "zembrosk", "For Each Loop", {"Array": value([1, 2, 3])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 4}}),  # 1
        printer(3, wired(2, "Array Element")),             # 2
        jump_back(2, 1),                                   # 3
        printer(4, value("Completed")),                    # 4
    ])
    assert out == "1\n2\n3\nCompleted\n"


def test_for_loop_broken_at_two(tmp_path):
    # The If's True output is wired to the loop's Break input.
    out = run(tmp_path, [
        flow(2, "dravonesk", "For Loop", {"First Index": value(0), "Last Index": value(5)}, ["Index"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 8}}),  # 1
        printer(3, wired(2, "Index")),                     # 2
        equals(4, wired(2, "Index"), value(2)),            # 3
        if_node(5, wired(4, "result"), 5, 7),              # 4
        to_compiled(1, "Break"), branch_end(5, 1),         # 5 6
        branch_end(5, 1),                                  # 7
        jump_back(2, 1),                                   # 8
        printer(6, value("Completed")),                    # 9
    ])
    assert out == "0\n1\n2\nCompleted\n"


def test_break_from_a_plain_body_node_and_an_infinite_loop(tmp_path):
    out = run(tmp_path, [
        flow(2, "yorvaskel", "Loop", {}, (), {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2,
                                                                                         "Completed": 5}}),  # 1
        printer(3, value("once")),                         # 2
        to_compiled(1, "Break"),                           # 3
        jump_back(2, 1),                                   # 4
        printer(4, value("Completed")),                    # 5
    ])
    assert out == "once\nCompleted\n"


def test_nested_loops(tmp_path):
    out = run(tmp_path, [
        flow(2, "dravonesk", "For Loop", {"First Index": value(1), "Last Index": value(2)}, ["Index"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 7}}),  # 1
        flow(3, "zembrosk", "For Each Loop", {"Array": value(["a", "b"])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 3, "Completed": 6}}),  # 2
        make(4, "text", "concatenate", {"A": wired(2, "Index"), "B": wired(3, "Array Element")}, ["Result"]),  # 3
        printer(5, wired(4, "Result")),                    # 4
        jump_back(3, 2),                                   # 5
        jump_back(2, 1),                                   # 6
        printer(6, value("Completed")),                    # 7
    ])
    assert out == "1a\n1b\n2a\n2b\nCompleted\n"


def test_loop_whose_body_holds_an_if_runs_the_whole_body(tmp_path):
    # Body: If (element == 2): True -> "two", False -> "other"; both -> print
    # the element (a merge node laid out behind the branches, inside the body).
    out = run(tmp_path, [
        flow(2, "zembrosk", "For Each Loop", {"Array": value([1, 2, 3])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 11}}),  # 1
        equals(3, wired(2, "Array Element"), value(2)),    # 2
        if_node(4, wired(3, "result"), 4, 7),              # 3
        printer(5, value("two")), deferral(7), branch_end(4, 1),    # 4 5 6
        printer(6, value("other")), deferral(7), branch_end(4, 1),  # 7 8 9
        printer(7, wired(2, "Array Element")),             # 10
        jump_back(2, 1),                                   # 11
        printer(8, value("Completed")),                    # 12
    ])
    assert out == "other\n1\ntwo\n2\nother\n3\nCompleted\n"


def sequence(node_id, targets):
    return flow(node_id, "sequence", "Sequence",
                ctx={"exec_connected_nodes": {f"Then {k}": t for k, t in enumerate(targets)}}, kind="sequence")


def test_sequence_of_three_branches(tmp_path):
    out = run(tmp_path, [
        sequence(2, [3, 5, 6]),                            # 1
        printer(3, value("first")), printer(4, value("first again")),  # 2 3
        printer(5, value("second")),                       # 4
        printer(6, value("third")),                        # 5
    ])
    assert out == "first\nfirst again\nsecond\nthird\n"


def test_if_in_a_sequence_branch_inside_a_loop_lets_later_branches_run(tmp_path):
    out = run(tmp_path, [
        flow(2, "zembrosk", "For Each Loop", {"Array": value([1, 2])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 9}}),  # 1
        sequence(3, [4, 6, 7]),                            # 2
        if_node(4, wired(2, "Array Element"), 4, 6),       # 3 (elements are true)
        printer(5, value("if")), branch_end(4, 1),         # 4 5
        branch_end(4, 1),                                  # 6
        printer(6, value("then 1")),                       # 7
        printer(7, value("then 2")),                       # 8
        jump_back(2, 1),                                   # 9
        printer(8, value("Completed")),                    # 10
    ])
    assert out == "if\nthen 1\nthen 2\nif\nthen 1\nthen 2\nCompleted\n"


def gate(node_id, start_closed, exit_at):
    return flow(node_id, "gate", "Gate", {"StartClosed": value(start_closed)}, ["Exit"],
                {"exec_connected_nodes": {"Exit": None}, "branch_on_result": {"Exit": exit_at}})


def test_open_gate_lets_its_chain_run_and_a_closed_one_does_not(tmp_path):
    out = run(tmp_path, [
        sequence(2, [3, 6, 8]),                            # 1
        gate(3, False, 3), printer(4, value("through the open gate")), printer(5, value("and on")),  # 2 3 4
        gate(6, True, 6), printer(7, value("never")),      # 5 6
        printer(8, value("end")),                          # 7
    ])
    assert out == "through the open gate\nand on\nend\n"


def test_flip_flop_over_four_passes(tmp_path):
    # A -> "A" -> merge, B -> "B" -> merge; the merge prints IsA.
    out = run(tmp_path, [
        flow(2, "dravonesk", "For Loop", {"First Index": value(1), "Last Index": value(4)}, ["Index"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 8}}),  # 1
        flow(3, "arvesholm", "Flip Flop", {}, ["A", "B", "IsA"],
             {"exec_connected_nodes": {"A": 4, "B": 5}, "branch_on_result": {"A": 3, "B": 5}}),  # 2
        printer(4, value("A")), deferral(6),               # 3 4
        printer(5, value("B")),                            # 5
        printer(6, wired(3, "IsA")),                       # 6
        jump_back(2, 1),                                   # 7
    ])
    assert out == "A\nTrue\nB\nFalse\nA\nTrue\nB\nFalse\n"


@pytest.mark.parametrize("go, expected", [(True, "pass\nCompleted\n"), (False, "Completed\n")])
def test_while_loop_tests_its_condition_before_every_pass(tmp_path, go, expected):
    out = run(tmp_path, [
        getter(2, "go"),                                   # 1
        flow(3, "frendalo", "While Loop", {"Condition": wired(2, "go")}, (),
             {"exec_connected_nodes": {"Loop Body": 3, "Completed": 6}}),  # 2
        printer(4, value("pass")),                         # 3
        to_compiled(2, "Break"),                           # 4
        jump_back(3, 2),                                   # 5
        printer(5, value("Completed")),                    # 6
    ], {"go": go})
    assert out == expected


def test_break_from_a_nested_loop_ends_the_outer_loop(tmp_path):
    out = run(tmp_path, [
        flow(2, "dravonesk", "For Loop", {"First Index": value(1), "Last Index": value(3)}, ["Index"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 12}}),  # 1
        flow(3, "zembrosk", "For Each Loop", {"Array": value(["a", "b", "c"])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 3, "Completed": 11}}),  # 2
        make(4, "text", "concatenate", {"A": wired(2, "Index"), "B": wired(3, "Array Element")}, ["Result"]),  # 3
        printer(5, wired(4, "Result")),                    # 4
        equals(6, wired(3, "Array Element"), value("b")),  # 5
        if_node(7, wired(6, "result"), 7, 9),              # 6
        to_compiled(1, "Break"), branch_end(7, 2),         # 7 8: True -> the outer loop's Break
        branch_end(7, 2),                                  # 9
        jump_back(3, 2),                                   # 10
        jump_back(2, 1),                                   # 11
        printer(8, value("Completed")),                    # 12
    ])
    assert out == "1a\n1b\nCompleted\n"


def test_break_wired_from_behind_its_loop_does_nothing(tmp_path):
    out = run(tmp_path, [
        flow(2, "zembrosk", "For Each Loop", {"Array": value([1])}, ["Array Element"],
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 4}}),  # 1
        printer(3, wired(2, "Array Element")),             # 2
        jump_back(2, 1),                                   # 3
        printer(4, value("after")),                        # 4
        to_compiled(1, "Break"),                           # 5
        printer(5, value("end")),                          # 6
    ])
    assert out == "1\nafter\nend\n"


def breakpoint_node(node_id):
    return flow(node_id, "breakpoint", "Breakpoint", {}, ["Done"], {"exec_connected_nodes": {"Done": None}})


def test_breakpoint_in_a_run_without_a_terminal_is_skipped(tmp_path):
    out = run(tmp_path, [breakpoint_node(2), printer(3, value("after"))])
    assert out == "[EXEC] Breakpoint skipped: the graph process has no terminal\nafter\n"


def test_breakpoint_in_a_loop_body_stops_on_every_pass(tmp_path):
    import os
    import pty
    import subprocess

    from script_fixture import REPO

    script = tmp_path / "generated_script.py"
    order = [begin(),
             flow(2, "zembrosk", "For Each Loop", {"Array": value([1, 2, 3])}, ["Array Element"],
                  {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 5}}),
             breakpoint_node(3), printer(4, wired(2, "Array Element")), jump_back(2, 1)]
    generate_execution_script(compiled_tabs={"Main": order}, variables={}, grid_id_to_name_map={},
                              output_file=str(script))
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen(["/usr/bin/python3", str(script)], cwd=str(tmp_path), stdin=slave,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "PYTHONPATH": str(REPO),
                                        "PYTHONDONTWRITEBYTECODE": "1"})
        os.write(master, b"continue\ncontinue\ncontinue\n")
        out, err = process.communicate(timeout=60)
    finally:
        os.close(slave)
        os.close(master)
    assert process.returncode == 0, err
    assert out.count("(Pdb) ") == 3
    printed = [line.replace("(Pdb) ", "") for line in out.splitlines()]
    assert [line for line in printed if line.startswith("Print node")] == [
        "Print node : 1", "Print node : 2", "Print node : 3"]
