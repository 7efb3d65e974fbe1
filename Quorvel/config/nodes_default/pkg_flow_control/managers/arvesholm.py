from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import lay_out_chains
from Quorvel.managers.node_manager import NodeManager


class ArvesholmNode(NodeManager):
    """Lays the chains behind "A" and "B" out one after the other, then the
    nodes both reach, for the script to run the one the flip-flop's result
    names."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        self.ctx_args["branch_on_result"] = lay_out_chains(self, context, ("A", "B"))
