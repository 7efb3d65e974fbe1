from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import follow_output
from Quorvel.managers.node_manager import NodeManager


class ArvesholmNode(NodeManager):
    """Lays the chains behind "A" and "B" out one after the other for the
    script to run the one the flip-flop's result names."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        starts = {}
        for name in ("A", "B"):
            start = len(context.execution_order)
            follow_output(self, context, name)
            if len(context.execution_order) > start:
                starts[name] = start
        self.ctx_args["branch_on_result"] = starts
