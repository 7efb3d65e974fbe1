from Quorvel.config.nodes_default.pkg_containers.managers.follow_types import follow_changed_type
from Quorvel.managers.node_manager import NodeManager


class ArrayAddElementNode(NodeManager):
    """Add element: the array and the element keep one type string."""

    def on_parameter_type_changed(self, param_port):
        follow_changed_type(self.node, param_port)
        NodeManager.on_parameter_type_changed(self, param_port)
