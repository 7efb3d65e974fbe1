from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (lay_out_loop,
                                                                                loop_enclosed_outputs)
from Quorvel.managers.node_manager import NodeManager


class FrendaloNode(NodeManager):
    """The while loop, laid out as a loop; its editor hooks are the base's."""

    flow_kind = "loop"
    enclosed_outputs = loop_enclosed_outputs

    def compile(self, context):
        lay_out_loop(self, context)
