from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import lay_out_chains
from Quorvel.managers.node_manager import NodeManager


class GateNode(NodeManager):
    """Lays the chain behind "Exit" out for the script to run only when the
    gate's result names Exit, so a closed gate stops it."""

    def compile(self, context):
        NodeManager.base_compile(self, context)
        self.ctx_args["branch_on_result"] = lay_out_chains(self, context, ("Exit",), names_one=False)
