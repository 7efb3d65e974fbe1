from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (lay_out_loop,
                                                                                loop_enclosed_outputs)
from Quorvel.managers.node_manager import NodeManager


class ZembroskNode(NodeManager):
    """The for-each loop: laid out as a loop; "Array Element" holds the
    elements of "Array", so it takes the array's type."""

    flow_kind = "loop"
    type_follows = {"Array Element": "Array"}
    enclosed_outputs = loop_enclosed_outputs

    def compile(self, context):
        lay_out_loop(self, context)
