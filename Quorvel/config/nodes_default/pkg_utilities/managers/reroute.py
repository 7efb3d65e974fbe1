from Quorvel.managers.node_manager import NodeManager


class RerouteManager(NodeManager):
    """A knot split into an execution wire carries the order on, not a value:
    its run-time half is told so and writes no assignment in its place."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        self.ctx_args["execution_knot"] = any(
            port.is_execution_parameter for port in self.node.get_all_parameters())
        self.compile_next_node(context)
