"""The Append To Bundle node: the bundle on "Bundle" and the channels of its
own numbered inputs, in that order."""
# The module, not its class: the loader takes a module's first NodeManager
# subclass by name, and that must be this node's own.
from Quorvel.config.nodes_default.pkg_dds_core.managers import bundle_inputs

# The append nodes whose channel list is being collected now: append nodes
# wired in a loop through their "Bundle" inputs would otherwise ask each
# other without end. A node met again contributes nothing more.
_COLLECTING = set()


class Keltrune(bundle_inputs.BundleManager):
    _channel_description = "Channel to append to the bundle."

    def get_port_graph_passing_args(self, port):
        """Collect channel names from upstream bundle + connected individual channels."""
        key = id(self)
        if key in _COLLECTING:
            return {"channels": []}
        _COLLECTING.add(key)
        try:
            channels = []
            bundle = self.node.get_parameter_by_name("Bundle")
            other = bundle.get_connected_port() if bundle is not None else None
            manager = other.parent_node.node_manager if other is not None and other.parent_node is not None else None
            if manager is not None:
                channels.extend(manager.get_port_graph_passing_args(other).get("channels", []))
            channels.extend(bundle_inputs.connected_channel_names(self.node))
            return {"channels": channels}
        finally:
            _COLLECTING.discard(key)
