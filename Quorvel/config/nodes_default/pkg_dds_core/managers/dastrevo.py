"""The Write Value node: its "Value" input takes the type of the channel wired
to "Channel", so typed values reach the bus as the channel's records; its
"Data Mode" field chooses one value or a batch ("Value" an array, with
"Timestamps"), and the run-time half reads the mode from `ctx_args`. Its
"Channel" output passes the channel on, and with it the channel's metadata,
so nodes wired behind it follow the channel's data type too."""
from Quorvel.core.timer import QTimer
from Quorvel.managers.node_manager import NodeManager

from Quorvel.config.nodes_default.pkg_dds_core.managers.channel_ports import (
    announce,
    apply_mode,
    type_of_channel_at,
    field_value,
    keep_own_types,
    refuse_batch_the_channel_cannot_carry,
    retype,
    upstream_metadata,
    with_undoable_breaks,
)


class Dastrevo(NodeManager):
    type_follows = {"Value": "Channel"}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        keep_own_types(node.get_parameter_by_name("Value"))
        mode = field_value(node, "Data Mode")
        if mode is not None:
            self._apply_mode(mode)

    def compile(self, context):
        refuse_batch_the_channel_cannot_carry(self, self.node.get_parameter_by_name("Channel"))
        NodeManager.compile(self, context)

    def get_port_graph_passing_args(self, port):
        return upstream_metadata(self.node.get_parameter_by_name("Channel"))

    def on_parameter_connected(self, param_port, other_port):
        if param_port.name == "Channel":
            self.follow_types(param_port)
            QTimer.singleShot(0, self._pass_channel_on)
        NodeManager.on_parameter_connected(self, param_port, other_port)

    def on_parameter_unconnected(self, param_port):
        if param_port.name == "Channel":
            self.follow_types(param_port)
            QTimer.singleShot(0, self._pass_channel_on)
        NodeManager.on_parameter_unconnected(self, param_port)

    def followed_type(self, port, source):
        return type_of_channel_at(source) if source.name == "Channel" else None

    def retype_follower(self, port, new_type):
        with_undoable_breaks(self, lambda: retype(port, new_type))

    def _pass_channel_on(self):
        announce(self.node.get_output_by_name("Channel"))

    def on_field_value_changed(self, field):
        if field.name == "Data Mode":
            self._apply_mode(field.get_current_value())
        NodeManager.on_field_value_changed(self, field)

    def _apply_mode(self, mode):
        node = self.node
        with_undoable_breaks(self, lambda: apply_mode(node.get_parameter_by_name("Value"),
                                                      node.get_parameter_by_name("Timestamps"), None, mode))
        self.ctx_args["data_mode"] = mode
