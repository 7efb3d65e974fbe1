from Quorvel.managers.node_manager import NodeManager


class Get(NodeManager):
    """Hands the arguments of its variable on to the ports wired to its value
    output; offers them as they are, not a copy."""

    def __init__(self, node):
        NodeManager.__init__(self, node)

    def compile(self, context):
        NodeManager.compile(self, context)

    def get_next_nodes(self):
        return NodeManager.get_next_nodes(self)

    def on_parameter_type_changed(self, param_port):
        NodeManager.on_parameter_type_changed(self, param_port)

    def on_output_type_changed(self, output_port):
        NodeManager.on_output_type_changed(self, output_port)

    def on_param_widget_value_changed(self, param_port):
        NodeManager.on_param_widget_value_changed(self, param_port)

    def on_field_value_changed(self, field):
        NodeManager.on_field_value_changed(self, field)

    def set_graph_passing_args(self, new_args):
        self.graph_passing_args = new_args
        outputs = self.node.get_all_outputs()
        if outputs:
            self.trigger_all_connected_ports(outputs[0].name, "outputs")
