"""Merge-point counts: distinct cycle-free execution paths from the entry."""
import random

import pytest

from exec_graph_fixture import Manager, build
from Quorvel.core.execution_graph_analyzer import analyze_enclosed_chain, analyze_execution_graph


def enumerate_paths(entry):
    """The plain depth-first enumeration the counts are defined by."""
    counts = {}

    def visit(node, on_path):
        if node.id_in_grid in on_path:
            return
        counts[node.id_in_grid] = counts.get(node.id_in_grid, 0) + 1
        new_path = on_path | {node.id_in_grid}
        for port in node.get_all_exec_ports():
            connected = port.get_connected_port()
            if connected is None or connected.parent_node is None:
                continue
            if connected.parent_node.id_in_grid > 0:
                visit(connected.parent_node, new_path)

    visit(entry, frozenset())
    return counts


IF_MERGE = [(1, 0, 2), (2, 0, 3), (2, 1, 4), (3, 0, 5), (4, 0, 5), (5, 0, 6)]


@pytest.mark.parametrize("edges, expected, line", [
    (IF_MERGE, [(1, 1), (2, 1), (3, 1), (5, 2), (6, 2), (4, 1)],
     "[EXECUTION GRAPH] Detected 2 merge point(s): {5: 2, 6: 2}"),
    ([(1, 0, 2), (2, 0, 3), (3, 0, 4), (4, 0, 2)], [(1, 1), (2, 1), (3, 1), (4, 1)], None),
    ([e for e in IF_MERGE if e != (5, 0, 6)] + [(5, 0, 6), (5, 1, 7), (6, 0, 8), (7, 0, 8)],
     [(1, 1), (2, 1), (3, 1), (5, 2), (6, 2), (8, 4), (7, 2), (4, 1)],
     "[EXECUTION GRAPH] Detected 4 merge point(s): {5: 2, 6: 2, 8: 4, 7: 2}"),
])
def test_worked_examples(capsys, edges, expected, line):
    entry, _ = build(edges)
    result = analyze_execution_graph(entry)
    assert list(result.items()) == expected
    assert capsys.readouterr().out == ("" if line is None else line + "\n")


@pytest.mark.parametrize("edges, expected", [
    ([], {1: 1}),
    ([(1, 0, 2), (2, 0, 1)], {1: 1, 2: 1}),                    # back to the entry
    ([(1, 0, 2), (2, 0, 2)], {1: 1, 2: 1}),                    # wired to itself
    ([(1, 0, 2), (2, 0, 3), (2, 1, 3)], {1: 1, 2: 1, 3: 2}),   # both outputs to one node
    ([(1, 0, 2), (2, 0, 3), (2, 1, 4), (3, 0, 4), (4, 0, 3)],  # cycle entered twice
     {1: 1, 2: 1, 3: 2, 4: 2}),
    ([(1, 0, 2), (1, 0, 3)], {1: 1, 2: 1}),                    # only the oldest connection
    ([(1, 0, 0), (0, 0, 2), (1, 1, -4)], {1: 1}),              # ids 0 and below not entered
])
def test_edge_cases(edges, expected):
    entry, _ = build(edges)
    assert analyze_execution_graph(entry) == expected


def test_entry_is_entered_whatever_its_id():
    entry, _ = build([(0, 0, 5)], entry=0)
    assert list(analyze_execution_graph(entry).items()) == [(0, 1), (5, 1)]


def test_unreachable_and_half_wired_nodes_get_no_entry():
    entry, nodes = build([(1, 0, 2), (3, 0, 2)])
    nodes[2].out(0)  # a port with no connection
    nodes[2].out(1).connections.append(type("Dangling", (), {"parent_node": None})())
    assert analyze_execution_graph(entry) == {1: 1, 2: 1}


def test_graph_is_left_unchanged():
    entry, nodes = build(IF_MERGE)
    before = {i: [p.connections[:] for p in n.exec_outputs] for i, n in nodes.items()}
    analyze_execution_graph(entry)
    assert {i: [p.connections[:] for p in n.exec_outputs] for i, n in nodes.items()} == before


@pytest.mark.parametrize("seed", range(60))
def test_counts_and_order_match_the_enumeration_on_random_graphs(seed):
    rng = random.Random(seed)
    size = rng.randint(2, 9)
    edges = []
    for src in range(1, size + 1):
        for index in range(rng.randint(0, 3)):
            for _ in range(rng.choice([1, 1, 1, 2])):  # sometimes a second connection
                edges.append((src, index, rng.randint(0, size)))
    entry, _ = build(edges)
    expected = enumerate_paths(entry)
    assert list(analyze_execution_graph(entry).items()) == list(expected.items())


def test_forty_if_merge_pairs_in_a_row(capsys):
    edges, node = [], 1
    for _ in range(40):
        branch, a, b, merge = node + 1, node + 2, node + 3, node + 4
        edges += [(node, 0, branch), (branch, 0, a), (branch, 1, b), (a, 0, merge), (b, 0, merge)]
        node = merge
    entry, _ = build(edges)
    result = analyze_execution_graph(entry)
    assert result[node] == 2 ** 40
    assert result[1] == 1 and len(result) == 1 + 4 * 40
    assert capsys.readouterr().out.startswith("[EXECUTION GRAPH] Detected 157 merge point(s): {5: 2, 6: 2, 7: 2, 9: 4, 10: 4, ")


def test_ten_thousand_node_chain():
    entry, _ = build([(i, 0, i + 1) for i in range(1, 10000)])
    result = analyze_execution_graph(entry)
    assert len(result) == 10000 and set(result.values()) == {1}
    assert list(result)[:3] == [1, 2, 3]


# A loop (2) whose body (output 0) and Completed chain (output 1) both lead to 5.
LOOP_BODY_AND_COMPLETED = [(1, 0, 2), (2, 0, 3), (2, 1, 4), (3, 0, 5), (4, 0, 5), (5, 0, 6)]


def test_paths_end_at_an_output_whose_chain_is_laid_out_on_its_own(capsys):
    entry, nodes = build(LOOP_BODY_AND_COMPLETED)
    nodes[2].node_manager = Manager(enclosed=["out 0"])
    assert analyze_execution_graph(entry) == {1: 1, 2: 1, 4: 1, 5: 1, 6: 1}
    assert capsys.readouterr().out == ""


def test_an_enclosed_chain_is_counted_from_its_first_node_up_to_what_is_laid_out(capsys):
    # The body 3 -> If 7 -> (8 | 9) -> 10, and 10 wired back into the loop 2.
    entry, nodes = build(LOOP_BODY_AND_COMPLETED + [(3, 1, 7), (7, 0, 8), (7, 1, 9), (8, 0, 10), (9, 0, 10),
                                                    (10, 0, 2)])
    for node_id in (1, 2):
        nodes[node_id].node_manager = Manager(node_compiled=True)
    counts, reached = analyze_enclosed_chain(nodes[3])
    assert counts == {3: 1, 5: 1, 6: 1, 7: 1, 8: 1, 10: 2, 9: 1}
    assert set(reached) == set(counts) and reached[10] is nodes[10]
    assert capsys.readouterr().out == ""
