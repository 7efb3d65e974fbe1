from Quorvel.config.nodes_default.pkg_utilities.compiled.reroute import pass_through, pass_through_code
from Quorvel.core.node_logic import NodeLogic


class Quindravel(NodeLogic):
    """The pass-through of a reroute knot as a node model of its own; the
    knot node type runs the same rules through its run-time class."""

    def __init__(self, node_json):
        super().__init__(node_json)

    def execute(self, **kwargs):
        return pass_through(kwargs)

    def get_inline_code(self, input_vars, output_vars):
        return pass_through_code(input_vars, output_vars)
