import copy

from Quorvel.managers.node_manager import NodeManager


class Set(NodeManager):
    """Keeps the value output typed like the value input, and carries the
    graph-passing arguments of the wire into the value input through the
    variable to every GET and SET node of it."""

    type_follows = {NodeManager.EVERY_OUTPUT: NodeManager.EVERY_PARAMETER}

    def on_parameter_connected(self, param_port, other_port):
        if param_port.name == "":
            return
        other_manager = other_port.parent_node.node_manager
        if other_manager is None:
            return
        offered = other_manager.get_port_graph_passing_args(other_port)
        # Nothing new: a GET of this node's own variable wired into it hands
        # back what the variable already spread, and spreading it again
        # would come back here without end.
        if not offered or offered == self.graph_passing_args:
            return
        self.graph_passing_args = offered
        main_window = self.get_main_window()
        if main_window is None:
            return
        main_window.update_variables_args(self._variable_name(), copy.deepcopy(self.graph_passing_args))

    def on_parameter_unconnected(self, param_port):
        if param_port.name == "":
            return
        self.graph_passing_args = {}
        main_window = self.get_main_window()
        if main_window is None:
            return
        main_window.update_variables_args(self._variable_name(), {})

    def get_port_graph_passing_args(self, port):
        # The receiver owns what it gets; the variable's arguments stay as they are.
        return copy.deepcopy(self.graph_passing_args)

    def set_graph_passing_args(self, new_args):
        self.graph_passing_args = new_args
        self.trigger_all_connected_ports("", "outputs")

    def on_node_double_click(self):
        print(self.graph_passing_args)

    def _variable_name(self):
        return self.node.get_all_parameters()[0].name
