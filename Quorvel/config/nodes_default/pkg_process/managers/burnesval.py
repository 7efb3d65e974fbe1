from __future__ import annotations

from Quorvel.core.field import FieldLogic
from Quorvel.managers.node_manager import NodeManager


class BurnesvalNode(NodeManager):
    def __init__(self, node: NodeLogic):
        super().__init__(node)

    def compile(self, context: CompilationContext):
        return super().compile(context)

    def get_next_nodes(self) -> dict[str, NodeLogic]:
        return super().get_next_nodes()

    def on_parameter_type_changed(self, param_port: PortLogic):
        super().on_parameter_type_changed(param_port)

    def on_output_type_changed(self, output_port: PortLogic):
        super().on_output_type_changed(output_port)

    def on_param_widget_value_changed(self, param_port: PortLogic):
        super().on_param_widget_value_changed(param_port)

    def on_field_value_changed(self, field: FieldLogic):
        super().on_field_value_changed(field)
