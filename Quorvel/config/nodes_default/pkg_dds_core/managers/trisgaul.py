"""The Bundle Channels node: "Add Channel" adds a numbered channel input; the
bundle's channel names go to the nodes wired downstream."""
# The module, not its class: the loader takes a module's first NodeManager
# subclass by name, and that must be this node's own.
from Quorvel.config.nodes_default.pkg_dds_core.managers import bundle_inputs


class Trisgaul(bundle_inputs.BundleManager):
    _channel_description = "Channel to include in the bundle."

    def get_port_graph_passing_args(self, port):
        """Collect channel names from all connected upstream channels."""
        return {"channels": bundle_inputs.connected_channel_names(self.node)}
