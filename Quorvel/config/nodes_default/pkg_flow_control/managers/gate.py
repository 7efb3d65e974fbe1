from Quorvel.managers.node_manager import NodeManager


class GateNode(NodeManager):
    """Lays the chain behind "Exit" out for the script to run only when the
    gate's result names Exit, so a closed gate stops it."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        start = len(context.execution_order)
        self.compile_next_node(context)
        self.ctx_args["branch_on_result"] = {"Exit": start} if len(context.execution_order) > start else {}
