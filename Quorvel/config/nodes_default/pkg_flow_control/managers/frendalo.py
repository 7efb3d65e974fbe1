from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import lay_out_loop
from Quorvel.managers.node_manager import NodeManager


class FrendaloNode(NodeManager):
    """The while loop, laid out as a loop; its editor hooks are the base's."""

    def compile(self, context):
        lay_out_loop(self, context)
