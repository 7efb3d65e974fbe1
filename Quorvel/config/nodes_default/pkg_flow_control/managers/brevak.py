from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import jump_to_compiled
from Quorvel.core.JumpNode import JumpNode
from Quorvel.managers.node_manager import NodeManager


class IfNode(NodeManager):
    """Lays the If node out as its record, the True branch and its end jump,
    the False branch and its end jump, then the merge nodes that are ready."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        outputs = self.get_execution_outputs()

        def lay_out_branch(output_name, offset):
            target = outputs.get(output_name)
            if target is None:
                return
            target_id = target.id_in_grid
            compiled = target.node_manager.node_compiled
            if context.is_merge_point(target_id, self.node.id_in_grid):
                context.record_merge_path(target_id, self.node.id_in_grid)
                if not compiled:
                    print("[IF] " + output_name + " branch start " + str(target_id) + " is merge node -> Deferring")
                    context.add_to_exec_queue(JumpNode(
                        id_in_grid=-self.node.node_id - offset, name="Jump", parameters={}, outputs={},
                        ctx_args={"target_id": target_id, "target_port_name": output_name,
                                  "target_kind": "node_id"}))
                    return
            elif not compiled:
                context.nesting_depth += 1
                target.node_manager.compile(context)
                context.nesting_depth -= 1
                return
            # Laid out already (a loop's Break entry, say): jump there through
            # the entry port reached, as any node's output would.
            entry = self.node.get_output_by_name(output_name).get_connected_port()
            jump_to_compiled(self, context, target_id, entry.name)

        true_entry_index = len(context.execution_order)
        lay_out_branch("True", 11)
        self.add_jump_to_last_exec(context)
        false_entry_index = len(context.execution_order)
        lay_out_branch("False", 12)
        self.add_jump_to_last_exec(context)

        if context.merge_points:
            candidates = list(context.merge_points)
            print("[IF] Checking deferred merge nodes. Candidates: " + str(candidates))
            for merge_id in candidates:
                seen = context.merge_paths_seen.get(merge_id, 0)
                total = context.merge_points.get(merge_id, 0)
                ready = seen >= total
                print("[IF] Candidate " + str(merge_id) + ": " + str(seen) + "/" + str(total)
                      + " paths. Ready? " + str(ready))
                if not ready:
                    continue
                found = None
                for grid in context.get_grids() or ():
                    found = grid.get_node_by_id(merge_id)
                    if found is not None:
                        break
                if found is None:
                    print("[IF] Node " + str(merge_id) + " NOT FOUND in grids")
                    continue
                print("[IF] Node " + str(merge_id) + " found. Compiled? " + str(found.node_manager.node_compiled))
                if not found.node_manager.node_compiled:
                    print("[IF] Compiling deferred merge node " + str(merge_id) + " after both branches")
                    found.node_manager.compile(context)

        self.register_exec_node_id(context, {"True": true_entry_index, "False": false_entry_index})
