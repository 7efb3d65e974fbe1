from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (FALSE_BRANCH_JUMP_OFFSET,
                                                                                TRUE_BRANCH_JUMP_OFFSET,
                                                                                compile_ready_merges, jump_id_of,
                                                                                lay_out_branch)
from Quorvel.managers.node_manager import NodeManager


class IfNode(NodeManager):
    """Lays the If node out as its record, the True branch and its end jump,
    the False branch and its end jump, then the merge nodes that are ready."""

    flow_kind = "if"

    def compile(self, context):
        NodeManager.base_compile(self, context)
        started = context.merge_clock

        def lay_out(output_name, offset):
            # A merge node at the branch's start waits in every case: the
            # nesting is raised while the branch is laid out.
            def trace(target_id):
                return ("[IF] " + output_name + " branch start " + str(target_id)
                        + " is merge node -> Deferring")

            deferral = (jump_id_of(self, offset), output_name, trace)
            return lay_out_branch(self, context, output_name, deferral)

        true_entry_index = len(context.execution_order)
        reached = lay_out("True", TRUE_BRANCH_JUMP_OFFSET)
        self.add_jump_to_last_exec(context)
        false_entry_index = len(context.execution_order)
        reached &= lay_out("False", FALSE_BRANCH_JUMP_OFFSET)
        self.add_jump_to_last_exec(context)
        compile_ready_merges(self, context, started, reached, trace=True)
        self.register_exec_node_id(context, {"True": true_entry_index, "False": false_entry_index})
