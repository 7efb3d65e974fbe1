from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (lay_out_loop,
                                                                                loop_enclosed_outputs)
from Quorvel.managers.node_manager import NodeManager


class QuellinNode(NodeManager):
    """The precision timer, laid out as a loop like the flow-control loops;
    its "Mode" field's value goes to ctx_args["mode"], which the run-time half
    reads, when the node is built, when the field changes and at every
    compile (a loaded project restores the field's value)."""

    enclosed_outputs = loop_enclosed_outputs

    def __init__(self, node):
        NodeManager.__init__(self, node)
        self._note_mode()

    def compile(self, context):
        self._note_mode()
        lay_out_loop(self, context)

    def on_field_value_changed(self, field):
        super().on_field_value_changed(field)
        if field.name == "Mode":
            self._note_mode()

    def _note_mode(self):
        field = self.node.get_field_by_name("Mode")
        if field is not None:
            self.ctx_args["mode"] = field.get_current_value()
