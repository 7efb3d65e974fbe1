from Quorvel.core.field import FieldLogic
from Quorvel.managers.node_manager import NodeManager


class WaitNode(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)

    def compile(self, context):
        NodeManager.compile(self, context)

    def get_next_nodes(self):
        return NodeManager.get_next_nodes(self)

    def on_parameter_type_changed(self, param_port):
        NodeManager.on_parameter_type_changed(self, param_port)

    def on_output_type_changed(self, output_port):
        NodeManager.on_output_type_changed(self, output_port)

    def on_param_widget_value_changed(self, param_port):
        NodeManager.on_param_widget_value_changed(self, param_port)

    def on_field_value_changed(self, field: FieldLogic):
        NodeManager.on_field_value_changed(self, field)
