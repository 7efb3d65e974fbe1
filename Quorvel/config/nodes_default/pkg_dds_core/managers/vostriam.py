"""The Create Channel node: its range inputs follow "Data Type" (numeric types
show them as "int" or "float", "string" and "bool" hide them), it offers the
channel's metadata to every node that asks, and after each edit it announces
its "Channel" output again so wired nodes read the metadata anew."""
from Quorvel.core.timer import QTimer
from Quorvel.managers.node_manager import NodeManager

from Quorvel.config.nodes_default.pkg_dds_core.managers.channel_ports import (
    DDS_TO_NODE_TYPE,
    accepted_types,
    announce,
    keep_own_types,
    with_undoable_breaks,
)

_METADATA_KEYS = {
    "Name": "name",
    "Channel Name": "channel_name",
    "Module Type": "module_type",
    "Unit": "unit",
    "Range Min": "range_min",
    "Range Max": "range_max",
    "Sample Rate (Hz)": "sample_rate_hz",
    "Device Type": "device_type",
    "Device ID": "device_id",
    "Data Type": "data_type",
    "Delivery": "delivery",
}


class Vostriam(NodeManager):
    type_follows = {"Range Min": "Data Type", "Range Max": "Data Type"}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        self._is_notifying = False
        keep_own_types(node.get_parameter_by_name("Range Min"), node.get_parameter_by_name("Range Max"))
        self._apply_data_type_changes()
        self._record_category()

    def _apply_data_type_changes(self):
        with_undoable_breaks(self, self._retype_ranges)

    def _retype_ranges(self):
        data_type_port = self.node.get_parameter_by_name("Data Type")
        if data_type_port is None:
            return
        numeric = self._range_type(data_type_port) is not None
        for name in ("Range Min", "Range Max"):
            port = self.node.get_parameter_by_name(name)
            if port is not None:
                port.set_visible(numeric)
        self.follow_types(data_type_port)

    @staticmethod
    def _range_type(data_type_port):
        """The port type of a numeric data type's ranges; None for "string" and "bool"."""
        range_type = DDS_TO_NODE_TYPE.get(data_type_port.var_type.get_value(), "float")
        return range_type if range_type in ("int", "float") else None

    def followed_type(self, port, source):
        return self._range_type(source) if source.name == "Data Type" else None

    def retype_follower(self, port, new_type):
        port.authorized_var_types = accepted_types(new_type)
        port.change_port_type(new_type)

    def get_port_graph_passing_args(self, port):
        metadata = {}
        for name, key in dict(_METADATA_KEYS).items():
            parameter = self.node.get_parameter_by_name(name)
            if parameter is not None:
                metadata[key] = parameter.var_type.get_value()
        category = self.node.get_field_by_name("Category")
        if category is not None:
            metadata["category"] = category.get_current_value()
        return metadata

    def on_parameter_value_changed(self, param_port):
        if param_port.name == "Data Type":
            self._apply_data_type_changes()
        self._notify_downstream()
        NodeManager.on_parameter_value_changed(self, param_port)

    def on_param_widget_value_changed(self, param_port):
        if param_port.name == "Data Type":
            self._apply_data_type_changes()
        self._notify_downstream()
        NodeManager.on_param_widget_value_changed(self, param_port)

    def on_field_value_changed(self, field):
        self._record_category()
        self._notify_downstream()
        NodeManager.on_field_value_changed(self, field)

    def _record_category(self):
        # Fields do not reach the run-time half by themselves.
        category = self.node.get_field_by_name("Category")
        if category is not None:
            self.ctx_args["category"] = category.get_current_value()

    def _notify_downstream(self):
        if self._is_notifying:
            return
        self._is_notifying = True
        try:
            # A bound method: the timer drops the call when the node is gone.
            QTimer.singleShot(0, self._do_notify)
        finally:
            self._is_notifying = False

    def _do_notify(self):
        announce(self.node.get_output_by_name("Channel"))

    def compile(self, context):
        NodeManager.compile(self, context)
