from Quorvel.managers.node_manager import NodeManager

ARRAY_TYPES = {"float", "int", "string", "bool"}


class TelmorvashNode(NodeManager):
    """From String: "Array" holds values of the type "Type" names."""

    def __init__(self, node):
        super().__init__(node)
        # Built (placed, pasted, loaded) with the type its "Type" names,
        # whatever the record says of "Array".
        type_port = node.get_parameter_by_name("Type")
        if type_port is not None:
            self._apply_type_rule(type_port)

    def compile(self, context):
        super().compile(context)

    def _apply_type_rule(self, param_port):
        if param_port.name != "Type":
            return
        new_type = str(param_port.get_value()).lower()
        output = self.node.get_output_by_name("Array")
        if output is None:
            return
        if new_type in ARRAY_TYPES:
            output.change_port_type(new_type)

    def on_parameter_value_changed(self, param_port):
        self._apply_type_rule(param_port)
        super().on_parameter_value_changed(param_port)

    def on_param_widget_value_changed(self, param_port):
        self._apply_type_rule(param_port)
        super().on_param_widget_value_changed(param_port)
