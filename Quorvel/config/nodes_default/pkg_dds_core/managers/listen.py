"""The Listen node: its "Value" output takes the type of the channel wired to
"Channel"."""
from Quorvel.managers.node_manager import NodeManager

from Quorvel.config.nodes_default.pkg_dds_core.managers.channel_ports import (  # noqa: F401
    DDS_TO_NODE_TYPE,
    channel_port_type,
    keep_own_types,
    retype,
    with_undoable_breaks,
)


class Listen(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)
        keep_own_types(node.get_output_by_name("Value"))

    def on_parameter_connected(self, param_port, other_port):
        if param_port.name == "Channel":
            node_type = channel_port_type(other_port)
            if node_type is not None:
                self._update_value_port_type(node_type)
        NodeManager.on_parameter_connected(self, param_port, other_port)

    def on_parameter_unconnected(self, param_port):
        if param_port.name == "Channel":
            self._update_value_port_type("float")
        NodeManager.on_parameter_unconnected(self, param_port)

    def _update_value_port_type(self, node_type):
        with_undoable_breaks(self, lambda: retype(self.node.get_output_by_name("Value"), node_type))
