"""The Read Value node: its "Value" output takes the type of the channel wired
to "Channel", and its "Data Mode" field chooses one value ("Timestamp") or a
batch ("Value" an array, "Timestamps")."""
from Quorvel.managers.node_manager import NodeManager

from Quorvel.config.nodes_default.pkg_dds_core.managers.channel_ports import (  # noqa: F401
    DDS_TO_NODE_TYPE,
    apply_mode,
    type_of_channel_at,
    keep_own_types,
    field_value,
    refuse_batch_the_channel_cannot_carry,
    retype,
    with_undoable_breaks,
)


class Ostavin(NodeManager):
    type_follows = {"Value": "Channel"}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        keep_own_types(node.get_output_by_name("Value"))
        self._initialize_visibility()

    def compile(self, context):
        refuse_batch_the_channel_cannot_carry(self, self.node.get_parameter_by_name("Channel"))
        NodeManager.compile(self, context)

    def _initialize_visibility(self):
        mode = field_value(self.node, "Data Mode")
        if mode is None:
            return
        self._apply_mode(mode)
        # The run-time half reads the mode from here: a node placed, pasted,
        # loaded or restored in batch mode must compile to a batch read.
        self.ctx_args["data_mode"] = mode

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

    def on_field_value_changed(self, field):
        if field.name == "Data Mode":
            mode = field.get_current_value()
            self._apply_mode(mode)
            self.ctx_args["data_mode"] = mode
        NodeManager.on_field_value_changed(self, field)

    def _apply_mode(self, mode):
        node = self.node
        with_undoable_breaks(self, lambda: apply_mode(node.get_output_by_name("Value"),
                                                      node.get_output_by_name("Timestamps"),
                                                      node.get_output_by_name("Timestamp"), mode))
