"""The compile state of one tab: index cache, controller stack, merge points."""
import pytest

from Quorvel.core.compilation_context import CompilationContext
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.JumpNode import JumpNode


def entry(node_id):
    return CompiledNode(id_in_grid=node_id, name="N", parameters={}, outputs={}, ctx_args={})


def filled(*ids):
    ctx = CompilationContext()
    for node_id in ids:
        ctx.add_to_exec_queue(entry(node_id))
    return ctx


def test_new_context_answers(capsys):
    ctx = CompilationContext()
    assert ctx.get_index(3) == -2 and ctx.get_last_exec_controller() == -1
    assert not ctx.is_merge_point(3) and ctx.record_merge_path(3) is True
    assert ctx.get_grids() == [] and ctx.get_current_grid_id() == 0
    assert ctx.get_tab_entry("Main") is None and ctx.find_tab_by_ip(0) == (None, None)
    assert ctx.nesting_depth == 0 and ctx.execution_order == []
    assert capsys.readouterr().out == ""


def test_index_cache():
    ctx = filled(7, 8, 9)
    assert ctx.get_index(8) == 1 and ctx.get_index(7) == 0
    ctx.add_to_exec_queue(JumpNode(-8, "Jump", {}, {}, {"target_id": 1}))
    ctx.add_to_exec_queue(entry(8))
    assert ctx.get_index(8) == 4 and ctx.get_index(-8) == 3
    assert ctx.get_index(-1) == -2  # no controller: the jump target the If relies on


@pytest.mark.parametrize("index, order", [
    (0, [10, 7, 8, 9]), (99, [7, 8, 9, 10]), (-1, [7, 8, 10, 9]), (-99, [10, 7, 8, 9]),
])
def test_insertion_rebuilds_the_cache(index, order):
    ctx = filled(7, 8, 9)
    ctx.add_to_exec_queue_at(entry(10), index)
    assert [n.id_in_grid for n in ctx.execution_order] == order
    assert [ctx.get_index(i) for i in order] == [0, 1, 2, 3]


def test_a_miss_is_not_remembered():
    ctx = filled(7)
    assert ctx.get_index(8) == -2
    ctx.execution_order.append(entry(8))  # appended behind the cache's back
    assert ctx.get_index(8) == 1


def test_controller_stack(capsys):
    ctx = CompilationContext()
    for node_id in (5, 7, 5):
        ctx.add_exec_controller(node_id)
    assert capsys.readouterr().out == ("Added execution controller 5\n"
                                       "Added execution controller 7\n"
                                       "Added execution controller 5\n")
    ctx.remove_exec_controller(5)
    assert ctx.execution_controllers == [-1, 7, 5] and ctx.get_last_exec_controller() == 5
    with pytest.raises(ValueError):
        ctx.remove_exec_controller(99)
    assert ctx.execution_controllers == [-1, 7, 5]


def test_merge_points_worked_example(capsys):
    ctx = CompilationContext()
    ctx.set_merge_points({1: 1, 2: 1, 3: 1, 5: 2, 6: 2, 4: 1})
    assert ctx.merge_points == {5: 2, 6: 2} and ctx.merge_paths_seen == {5: 0, 6: 0}
    assert [ctx.record_merge_path(5) for _ in range(3)] == [False, True, True]
    assert ctx.record_merge_path(3) is True
    assert ctx.merge_paths_seen == {5: 3, 6: 0}
    assert capsys.readouterr().out.splitlines() == [
        "[CONTEXT] Registered 2 merge point(s): {5: 2, 6: 2}",
        "[MERGE] Node 5: Path 1/2 arrived, deferring compilation",
        "[MERGE] Node 5: All 2 paths have arrived, ready to compile",
        "[MERGE] Node 5: All 2 paths have arrived, ready to compile",
    ]


def test_setting_merge_points_again_discards_arrivals(capsys):
    ctx = CompilationContext()
    ctx.set_merge_points({1: 1, 2: 1})
    assert ctx.merge_points == {} and capsys.readouterr().out == ""
    ctx.set_merge_points({5: 2})
    ctx.record_merge_path(5)
    ctx.set_merge_points({5: 2, 6: 3})
    assert ctx.merge_paths_seen == {5: 0, 6: 0}


def test_grids_are_the_given_list():
    ctx = CompilationContext()
    grids = [object()]
    ctx.set_grids(grids)
    assert ctx.get_grids() is grids


def test_tab_lookup_by_position():
    ctx = CompilationContext()
    a, b = {"index": 0, "end_index": 4}, {"index": 4, "end_index": 9}
    ctx.tab_begin_entry_nodes.update({"Open": {"index": 0}, "A": a, "B": b})
    found = ctx.find_tab_by_ip(3)
    assert found[0] == "A" and found[1] is a
    assert ctx.find_tab_by_ip(4) == ("B", b) and ctx.find_tab_by_ip(9) == (None, None)
    assert ctx.get_tab_entry("B") is b


def test_arrivals_from_a_node_bring_its_own_paths():
    # Worked example 3 of the path counts: two branch-and-merge pairs in a row.
    ctx = CompilationContext()
    ctx.set_merge_points({1: 1, 2: 1, 3: 1, 5: 2, 6: 2, 8: 4, 7: 2, 4: 1})
    # 6 follows the merge node 5 alone: no merge point for an arrival from 5.
    assert ctx.is_merge_point(6) and not ctx.is_merge_point(6, from_node_id=5)
    assert ctx.is_merge_point(5, from_node_id=3) and ctx.is_merge_point(8, from_node_id=6)
    assert not ctx.is_merge_point(4, from_node_id=2)
    assert ctx.record_merge_path(5, from_node_id=3) is False
    assert ctx.record_merge_path(5, from_node_id=4) is True
    assert ctx.record_merge_path(6, from_node_id=5) is True
    assert ctx.record_merge_path(8, from_node_id=6) is False
    assert ctx.record_merge_path(8, from_node_id=7) is True
    assert ctx.merge_paths_seen == {5: 2, 6: 2, 8: 4, 7: 0}


def test_a_scope_counts_its_own_merge_points_and_gives_the_tab_back(capsys):
    ctx = CompilationContext()
    ctx.set_merge_points({5: 2})
    ctx.record_merge_path(5)
    ctx.nesting_depth = 2
    capsys.readouterr()
    ctx.enter_scope({7: 1, 8: 2})
    assert (ctx.merge_points, ctx.merge_paths_seen, ctx.nesting_depth) == ({8: 2}, {8: 0}, 0)
    assert not ctx.is_merge_point(5) and ctx.record_merge_path(8) is False
    ctx.leave_scope()
    assert (ctx.merge_points, ctx.merge_paths_seen, ctx.nesting_depth) == ({5: 2}, {5: 1}, 2)
    assert capsys.readouterr().out == "[MERGE] Node 8: Path 1/2 arrived, deferring compilation\n"


def test_arrivals_are_dated_by_the_first_path():
    ctx = CompilationContext()
    ctx.set_merge_points({5: 3, 6: 2})
    ctx.record_merge_path(5)
    started = ctx.merge_clock
    ctx.record_merge_path(6)
    ctx.record_merge_path(5)
    assert not ctx.arrived_since(5, started) and ctx.arrived_since(6, started)
    assert ctx.arrived_since(9, started)  # no path yet


def test_entries_held_are_answered_without_a_rebuild():
    ctx = filled(7)
    assert ctx.holds_entry_for(7) and not ctx.holds_entry_for(8)
