from Quorvel.managers.node_manager import NodeManager


class AbsoluteNode(NodeManager):
    def __init__(self, node):
        super().__init__(node)

    def on_parameter_type_changed(self, param_port):
        super().on_parameter_type_changed(param_port)
        if param_port.name != "val":
            return
        output = self.node.get_output_by_name("result")
        output.change_port_type(param_port.var_type.get_type_str())
