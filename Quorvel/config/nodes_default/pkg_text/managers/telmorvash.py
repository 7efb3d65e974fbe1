from Quorvel.managers.node_manager import NodeManager

ARRAY_TYPES = {"float", "int", "string", "bool"}


class TelmorvashNode(NodeManager):
    """From String: "Array" holds values of the type "Type" names."""

    type_follows = {"Array": "Type"}

    def __init__(self, node):
        super().__init__(node)
        # Built (placed, pasted, loaded) with the type its "Type" names,
        # whatever the record says of "Array".
        type_port = node.get_parameter_by_name("Type")
        if type_port is not None:
            self.follow_types(type_port)

    def followed_type(self, port, source):
        if source.name != "Type":
            return None
        named = str(source.get_value()).lower()
        return named if named in ARRAY_TYPES else None

    def on_parameter_value_changed(self, param_port):
        if param_port.name == "Type":
            self.follow_types(param_port)
        super().on_parameter_value_changed(param_port)

    def on_param_widget_value_changed(self, param_port):
        if param_port.name == "Type":
            self.follow_types(param_port)
        super().on_param_widget_value_changed(param_port)
