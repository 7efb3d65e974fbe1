"""Counts, per node, the distinct cycle-free execution paths from a tab's entry.

A node reached by more than one path is a merge point: the compile waits for
that many arrivals before laying it out. The counts are those of a depth-first
enumeration that enters a node once per path and stops where a connection
leads back onto the current path, and the result lists the nodes in the order
that enumeration first enters them. The paths are counted, not walked one by
one, so 40 If/merge pairs in a row take milliseconds. A path ends at an
output whose chain is laid out on its own (see `_enclosed_outputs`).

Why counting works: what a visit of node v does depends only on v and on the
nodes of the current path that v can reach again. A path node that v reaches
lies on a cycle with v, so that part of the path is its intersection with v's
strongly connected component. Visits with the same (v, that intersection)
behave alike; the walk expands each such state once and multiplies.
"""


def format_counts(counts):
    return "{" + ", ".join(str(k) + ": " + str(v) for k, v in counts.items()) + "}"


def _enclosed_outputs(node):
    """Names of the node's execution outputs whose chains run to their end on
    their own and come back (a loop body, a sequence's earlier chains).

    Their paths end there: what they reach is laid out inside them, so it
    counts as no arrival for a merge point elsewhere; the chain is counted on
    its own when it is laid out."""
    manager = getattr(node, "node_manager", None)
    enclosed = getattr(manager, "enclosed_outputs", None)
    return enclosed() if enclosed is not None else ()


def _successor_ids(node, stop=None):
    """Ids of the nodes the node's execution ports lead to, in port order.

    Only each port's first connection is followed, and never into a node whose
    id is 0 or less, nor into a node `stop` holds back."""
    found = []
    enclosed = _enclosed_outputs(node)
    for port in node.get_all_exec_ports():
        if enclosed and port.name in enclosed:
            continue
        connected = port.get_connected_port()
        if connected is None:
            continue
        next_node = connected.parent_node
        if next_node is None or not next_node.id_in_grid > 0:
            continue
        if stop is not None and stop(next_node):
            continue
        found.append(next_node)
    return found


def _read_graph(entry_node, stop=None):
    """Successor lists by id of every node reachable from the entry, and the
    nodes by id."""
    entry_id = entry_node.id_in_grid
    successors = {}
    nodes = {entry_id: entry_node}
    pending = [entry_node]
    while pending:
        node = pending.pop()
        nexts = _successor_ids(node, stop)
        successors[node.id_in_grid] = [n.id_in_grid for n in nexts]
        for n in nexts:
            if n.id_in_grid not in nodes:
                nodes[n.id_in_grid] = n
                pending.append(n)
    return entry_id, successors, nodes


def _components(entry_id, successors):
    """Strongly connected component of every node (Tarjan, without recursion)."""
    index_of, low, component = {}, {}, {}
    stack, on_stack = [], set()
    counter = 0
    work = [(entry_id, 0)]
    while work:
        node, child_pos = work.pop()
        if child_pos == 0:
            index_of[node] = low[node] = counter
            counter += 1
            stack.append(node)
            on_stack.add(node)
        nexts = successors[node]
        if child_pos > 0:
            low[node] = min(low[node], low[nexts[child_pos - 1]])
        while child_pos < len(nexts):
            nxt = nexts[child_pos]
            if nxt not in index_of:
                work.append((node, child_pos + 1))
                work.append((nxt, 0))
                break
            if nxt in on_stack:
                low[node] = min(low[node], index_of[nxt])
            child_pos += 1
        else:
            if low[node] == index_of[node]:
                members = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.add(member)
                    if member == node:
                        break
                members = frozenset(members)
                for member in members:
                    component[member] = members
    return component


def analyze_execution_graph(entry_node):
    counts = _count_paths(*_read_graph(entry_node)[:2])
    merge_points = {node_id: count for node_id, count in counts.items() if count > 1}
    if merge_points:
        print("[EXECUTION GRAPH] Detected " + str(len(merge_points)) + " merge point(s): "
              + format_counts(merge_points))
    return counts


def analyze_enclosed_chain(entry_node):
    """The path counts of a chain laid out on its own, from its first node up
    to the nodes laid out already (those are reached by jumps), and the nodes
    it can lay out by id. Writes nothing."""
    def laid_out(node):
        manager = getattr(node, "node_manager", None)
        return bool(getattr(manager, "node_compiled", False))

    entry_id, successors, nodes = _read_graph(entry_node, laid_out)
    return _count_paths(entry_id, successors), nodes


def _count_paths(entry_id, successors):
    component = _components(entry_id, successors)

    # A state is (node id, the path's nodes inside the node's component); the
    # path itself excludes the node. Children keep port order and duplicates.
    empty = frozenset()
    root = (entry_id, empty)
    children = {}
    first_entry = {}
    finished = []
    work = [(root, 0)]
    children[root] = None
    while work:
        state, child_pos = work.pop()
        node, on_path = state
        kids = children[state]
        if kids is None:
            first_entry.setdefault(node, None)
            kids = []
            own = component[node]
            path_here = on_path | {node}
            for nxt in successors[node]:
                key = path_here if component[nxt] is own else empty
                if nxt in key:
                    continue  # the connection closes a cycle on the path
                kids.append((nxt, key))
            children[state] = kids
        while child_pos < len(kids):
            kid = kids[child_pos]
            child_pos += 1
            if kid not in children:
                children[kid] = None
                work.append((state, child_pos))
                work.append((kid, 0))
                break
        else:
            finished.append(state)

    # States form a DAG (a state inside its own walk would never end), so the
    # visits of each follow from its parents in topological order.
    visits = {root: 1}
    counts = dict.fromkeys(first_entry, 0)
    for state in reversed(finished):
        times = visits.get(state, 0)
        counts[state[0]] += times
        for kid in children[state]:
            visits[kid] = visits.get(kid, 0) + times
    return counts
