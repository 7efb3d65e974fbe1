"""The Listen node: its "Value" output takes the type of the channel wired to
"Channel"."""
from Quorvel.managers.node_manager import NodeManager

from Quorvel.config.nodes_default.pkg_dds_core.managers.channel_ports import (  # noqa: F401
    DDS_TO_NODE_TYPE,
    type_of_channel_at,
    keep_own_types,
    retype,
    with_undoable_breaks,
)


class Listen(NodeManager):
    type_follows = {"Value": "Channel"}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        keep_own_types(node.get_output_by_name("Value"))

    def on_parameter_connected(self, param_port, other_port):
        if param_port.name == "Channel":
            self.follow_types(param_port)
        NodeManager.on_parameter_connected(self, param_port, other_port)

    def on_parameter_unconnected(self, param_port):
        if param_port.name == "Channel":
            self.follow_types(param_port)
        NodeManager.on_parameter_unconnected(self, param_port)

    def followed_type(self, port, source):
        return type_of_channel_at(source) if source.name == "Channel" else None

    def retype_follower(self, port, new_type):
        with_undoable_breaks(self, lambda: retype(port, new_type))
