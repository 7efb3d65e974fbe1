from Quorvel.core.timer import QTimer
from Quorvel.managers.node_manager import NodeManager


class RerouteManager(NodeManager):
    """A knot hands on what reaches it: its output takes its input's type, and
    what the node upstream tells the nodes it feeds (a channel's data type)
    reaches the nodes behind the knot. A knot split into an execution wire
    carries the order on, not a value: its run-time half is told so and
    writes no assignment in its place."""

    type_follows = {"Output": "Input"}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        self._passing_args = False
        self._passed_on = None

    def compile(self, context):
        NodeManager.base_compile(self, context)
        self.ctx_args["execution_knot"] = any(
            port.is_execution_parameter for port in self.node.get_all_parameters())
        self.compile_next_node(context)

    def get_port_graph_passing_args(self, port):
        source = self.node.get_parameter_by_name("Input") if self.node is not None else None
        far = source.get_connected_port() if source is not None else None
        upstream = far.parent_node.node_manager if far is not None and far.parent_node is not None else None
        # Knots wired in a ring would ask one another without end.
        if upstream is None or self._passing_args:
            return {}
        self._passing_args = True
        try:
            return upstream.get_port_graph_passing_args(far)
        finally:
            self._passing_args = False

    def on_parameter_connected(self, param_port, other_port):
        NodeManager.on_parameter_connected(self, param_port, other_port)
        # The nodes behind read what reaches the knot afresh, as they do when
        # the node upstream announces itself; a bound method, dropped with
        # the node.
        QTimer.singleShot(0, self._pass_on)

    def on_parameter_unconnected(self, param_port):
        NodeManager.on_parameter_unconnected(self, param_port)
        QTimer.singleShot(0, self._pass_on)

    def _pass_on(self):
        output = self.node.get_output_by_name("Output") if self.node is not None else None
        # Only news goes on: knots wired in a ring pass it round once.
        arriving = self.get_port_graph_passing_args(output)
        if arriving == self._passed_on:
            return
        self._passed_on = arriving
        for connected in (output.get_connected_port(_all=True) or []) if output is not None else []:
            node = connected.parent_node
            manager = node.node_manager if node is not None else None
            if manager is not None:
                manager.on_parameter_connected(connected, output)
