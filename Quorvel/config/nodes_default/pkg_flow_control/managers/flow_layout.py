"""Compile-time layouts shared by the flow-control managers.

One set of merge rules serves every layout here, the rules the base applies to
a node's execution outputs: a node that several counted paths reach waits
until all of them have arrived, and while a branching node lays out its
branches it waits for that node, which lays out after its branches the merge
nodes whose paths all arrived inside them (`compile_ready_merges`). A merge
node that some run of the branching node does not reach (a branch that ends
elsewhere, a closed gate) is guarded: its deferrals are marked
`reaches_merge`, and the node's `guarded_merges` [[start, end], ...] tells the
generator which stretches to run only when one of them was passed.

A chain that runs to its end and comes back (a loop body, the earlier chains
of a sequence) is laid out on its own (`lay_out_enclosed`): its merge points
are counted from its first node, and the nodes it laid out are free again
afterwards, so the next route that reaches one of them lays it out again.
"""
from Quorvel.core.execution_graph_analyzer import analyze_enclosed_chain
from Quorvel.core.JumpNode import JumpNode
from Quorvel.managers.node_manager import NodeManager

# A jump's id is its emitting node's definition id, negated, less an offset:
# one for a jump along an execution output, its own for each deferral at the
# start of an If node's branch. Ids need not be unique.
OUTPUT_JUMP_OFFSET = 1
TRUE_BRANCH_JUMP_OFFSET = 11
FALSE_BRANCH_JUMP_OFFSET = 12


def jump_id_of(manager, offset=OUTPUT_JUMP_OFFSET):
    return -manager.node.node_id - offset


def target_of(manager, output_name):
    """The entry port and node that an execution output's first wire reaches,
    or (None, None)."""
    output = manager.node.get_output_by_name(output_name)
    entry = output.get_connected_port() if output is not None else None
    target = getattr(entry, "parent_node", None) if entry is not None else None
    if target is None or not target.id_in_grid > 0:
        return None, None
    return entry, target


def jump_to_compiled(manager, context, target_id, port_name):
    """The jump to a node laid out already, through the entry port reached (a
    "Break" entry thus ends its loop)."""
    context.add_to_exec_queue(JumpNode(
        id_in_grid=jump_id_of(manager), name="Jump", parameters={}, outputs={},
        ctx_args={"target_id": context.get_index(target_id), "target_port_name": port_name,
                  "target_kind": "index"}))


def defer(context, jump_id, target_id, port_name):
    """The jump that stands for an arrival at a merge node laid out later."""
    context.add_to_exec_queue(JumpNode(
        id_in_grid=jump_id, name="Jump", parameters={}, outputs={},
        ctx_args={"target_id": target_id, "target_port_name": port_name, "target_kind": "node_id"}))


def follow_output(manager, context, output_name, deferral=None, jump_to_laid_out=True):
    """Lays out the chain behind one execution output by the base's rules for
    all of them at once; the caller needs to know where each chain begins,
    which that one pass does not tell. `deferral` (jump id, port name, and a
    function of the target's id giving a trace line) replaces the base's
    deferral jump; a node laid out already gets a jump to it unless
    `jump_to_laid_out` is false."""
    entry, target = target_of(manager, output_name)
    if target is None:
        return
    target_id = target.id_in_grid
    is_merge_point = context.is_merge_point(target_id, manager.node.id_in_grid)
    all_arrived = context.record_merge_path(target_id, manager.node.id_in_grid)
    if target.node_manager.node_compiled:
        if jump_to_laid_out:
            jump_to_compiled(manager, context, target_id, entry.name)
    elif is_merge_point and (not all_arrived or context.nesting_depth > 0):
        jump_id, port_name, trace = deferral or (jump_id_of(manager), entry.name, None)
        if trace:
            print(trace(target_id))
        defer(context, jump_id, target_id, port_name)
    else:
        target.node_manager.compile(context)


def lay_out_branch(manager, context, output_name, deferral=None):
    """One chain of a node that runs one of its chains, or none: a merge node
    reached inside it waits for `compile_ready_merges`. Returns the merge
    points that every run of the chain reaches."""
    context.nesting_depth += 1
    context.open_branch()
    try:
        follow_output(manager, context, output_name, deferral)
    finally:
        reached = context.close_branch()
        context.nesting_depth -= 1
    return reached


def _find_node(context, node_id):
    for grid in context.get_grids() or ():
        found = grid.get_node_by_id(node_id)
        if found is not None:
            return found
    return None


def compile_ready_merges(manager, context, started, always_reached, trace=False):
    """After a branching node's branches: lays out each merge node whose paths
    have all arrived, unless one arrived before the branching node began
    (`started`, the context's merge clock then) while an enclosing branch is
    open: that node runs after the enclosing branching node. A merge node
    outside `always_reached` is guarded (see the module's text); the branch
    around this node learns what every run of it reaches."""
    context.note_reached(always_reached)
    first = context.get_index(manager.node.id_in_grid) + 1
    context.execution_order[first - 1].ctx_args.pop("guarded_merges", None)
    if not context.merge_points:
        return
    branches_end = len(context.execution_order)
    guarded = []
    candidates = list(context.merge_points)
    if trace:
        print("[IF] Checking deferred merge nodes. Candidates: " + str(candidates))
    for merge_id in candidates:
        seen = context.merge_paths_seen.get(merge_id, 0)
        total = context.merge_points.get(merge_id, 0)
        ready = seen >= total
        if trace:
            print("[IF] Candidate " + str(merge_id) + ": " + str(seen) + "/" + str(total)
                  + " paths. Ready? " + str(ready))
        if not ready:
            continue
        if context.nesting_depth > 0 and not context.arrived_since(merge_id, started):
            continue
        found = _find_node(context, merge_id)
        if found is None:
            if trace:
                print("[IF] Node " + str(merge_id) + " NOT FOUND in grids")
            continue
        if trace:
            print("[IF] Node " + str(merge_id) + " found. Compiled? " + str(found.node_manager.node_compiled))
        if not found.node_manager.node_compiled:
            if trace:
                print("[IF] Compiling deferred merge node " + str(merge_id) + " after both branches")
            if merge_id in always_reached or not context.arrived_since(merge_id, started):
                found.node_manager.compile(context)
                continue
            # What the guarded node reaches, it reaches only when it runs.
            start = len(context.execution_order)
            context.open_branch()
            try:
                found.node_manager.compile(context)
            finally:
                context.close_branch()
            for position in context.deferrals_to(merge_id, first, branches_end):
                context.execution_order[position].ctx_args["reaches_merge"] = True
            guarded.append([start, len(context.execution_order)])
    if guarded:
        context.execution_order[first - 1].ctx_args["guarded_merges"] = guarded


def lay_out_chains(manager, context, output_names, names_one=True):
    """The chains of a node whose result names the one to run (gate,
    flip-flop), one after the other, then their merge nodes; returns the
    `branch_on_result` map from output name to the chain's first position.
    `names_one`: every result names one of the chains."""
    started = context.merge_clock
    starts = {}
    always_reached = None
    for name in output_names:
        start = len(context.execution_order)
        reached = lay_out_branch(manager, context, name)
        always_reached = reached if always_reached is None else always_reached & reached
        if len(context.execution_order) > start:
            starts[name] = start
    compile_ready_merges(manager, context, started, always_reached if names_one else set())
    return starts


def lay_out_enclosed(manager, context, output_name, jump_to_laid_out=True):
    """The chain behind one execution output, laid out as a whole on its own
    (see the module's text)."""
    entry, target = target_of(manager, output_name)
    if target is None:
        return
    if target.node_manager.node_compiled:
        if jump_to_laid_out:
            jump_to_compiled(manager, context, target.id_in_grid, entry.name)
        return
    counts, nodes = analyze_enclosed_chain(target)
    context.enter_scope(counts)
    try:
        target.node_manager.compile(context)
    finally:
        context.leave_scope()
    for node in nodes.values():
        node.node_manager.node_compiled = False


def loop_enclosed_outputs(manager):
    return ("Loop Body",)


def lay_out_loop(manager, context):
    """The loop node, its body, the jump back, then the Completed chain."""
    NodeManager.base_compile(manager, context)
    manager.ctx_args["is_loop"] = True

    def loop_logic():
        loop_body_entry_index = len(context.execution_order)
        lay_out_enclosed(manager, context, "Loop Body", jump_to_laid_out=False)
        manager.add_jump_to_self(context)
        completed_entry_index = len(context.execution_order)
        follow_output(manager, context, "Completed", jump_to_laid_out=False)
        manager.register_exec_node_id(context, {"Loop Body": loop_body_entry_index,
                                                "Completed": completed_entry_index})

    manager.with_exec_controller(context, loop_logic)
