from Quorvel.managers.node_manager import NodeManager


class Get(NodeManager):
    """Hands the arguments of its variable on to the ports wired to its value
    output; offers them as they are, not a copy."""

    def set_graph_passing_args(self, new_args):
        self.graph_passing_args = new_args
        outputs = self.node.get_all_outputs()
        if outputs:
            self.trigger_all_connected_ports(outputs[0].name, "outputs")
