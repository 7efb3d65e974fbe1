"""Compile-time layouts shared by the flow-control managers."""
from Quorvel.core.JumpNode import JumpNode
from Quorvel.managers.node_manager import NodeManager


def lay_out_loop(manager, context):
    """The loop node, its body, the jump back, then the Completed chain."""
    NodeManager.base_compile(manager, context)
    manager.ctx_args["is_loop"] = True

    def loop_logic():
        outputs = manager.get_execution_outputs()
        loop_body = outputs.get("Loop Body")
        completed = outputs.get("Completed")
        loop_body_entry_index = len(context.execution_order)
        if loop_body is not None and not loop_body.node_manager.node_compiled:
            loop_body.node_manager.compile(context)
        manager.add_jump_to_self(context)
        completed_entry_index = len(context.execution_order)
        if completed is not None and not completed.node_manager.node_compiled:
            completed.node_manager.compile(context)
        manager.register_exec_node_id(context, {"Loop Body": loop_body_entry_index,
                                                "Completed": completed_entry_index})

    manager.with_exec_controller(context, loop_logic)


def jump_to_compiled(manager, context, target_id, port_name):
    """The jump to a node laid out already, through the entry port reached (a
    "Break" entry thus ends its loop)."""
    context.add_to_exec_queue(JumpNode(
        id_in_grid=-manager.node.node_id - 1, name="Jump", parameters={}, outputs={},
        ctx_args={"target_id": context.get_index(target_id), "target_port_name": port_name,
                  "target_kind": "index"}))


def follow_output(manager, context, output_name):
    """Lays out the chain behind one execution output, by the rules the base
    uses for all of them at once; the caller needs to know where each chain
    begins, which that one pass does not tell."""
    output = manager.node.get_output_by_name(output_name)
    entry = output.get_connected_port() if output is not None else None
    target = getattr(entry, "parent_node", None) if entry is not None else None
    if target is None or not target.id_in_grid > 0:
        return
    target_id = target.id_in_grid
    is_merge_point = context.is_merge_point(target_id, manager.node.id_in_grid)
    all_arrived = context.record_merge_path(target_id, manager.node.id_in_grid)
    if target.node_manager.node_compiled:
        jump_to_compiled(manager, context, target_id, entry.name)
    elif is_merge_point and (not all_arrived or context.nesting_depth > 0):
        context.add_to_exec_queue(JumpNode(
            id_in_grid=-manager.node.node_id - 1, name="Jump", parameters={}, outputs={},
            ctx_args={"target_id": target_id, "target_port_name": entry.name, "target_kind": "node_id"}))
    else:
        target.node_manager.compile(context)
