from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (lay_out_loop,
                                                                                loop_enclosed_outputs)
from Quorvel.managers.node_manager import NodeManager


class ZembroskNode(NodeManager):
    """The for-each loop: laid out as a loop; "Array Element" follows the type
    of the port reported changed."""

    enclosed_outputs = loop_enclosed_outputs

    def compile(self, context):
        lay_out_loop(self, context)

    def on_parameter_type_changed(self, param_port):
        element = self.node.get_output_by_name("Array Element")
        new_type = param_port.var_type.get_type_str()
        if element is not None and element.var_type.get_type_str() != new_type:
            element.change_port_type(new_type)
        super().on_parameter_type_changed(param_port)
