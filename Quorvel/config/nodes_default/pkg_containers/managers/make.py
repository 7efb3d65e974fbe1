from Quorvel.managers.node_manager import NodeManager


class MakeArrayNode(NodeManager):
    """Each field change appends one element input typed like the first; the
    elements keep one type string, and "Array" holds them."""

    type_follows = {NodeManager.EVERY_PARAMETER: (NodeManager.EVERY_PARAMETER, "Array"),
                    "Array": NodeManager.EVERY_PARAMETER}

    def __init__(self, node):
        NodeManager.__init__(self, node)
        parameters = node.get_all_parameters()
        self.current_param_type_str = parameters[0].var_type.get_type_str() if parameters else "int"

    def on_field_value_changed(self, field):
        parameters = self.node.get_all_parameters()
        if parameters:
            self.current_param_type_str = parameters[0].var_type.get_type_str()
        self.node.add_parameter_undoable({
            "name": self._free_element_name(parameters),
            "type": self.current_param_type_str,
            "authorized_types": [self.current_param_type_str],
            "is_execution_parameter": False,
            "data_structure": "single",
            "default": 0,
            "editable": True,
            "editable_default": 0,
        })
        NodeManager.on_field_value_changed(self, field)

    @staticmethod
    def _free_element_name(parameters):
        # The count names the input; after a removal in the middle that name
        # can still be in use, and two inputs of one name would share one value.
        taken = {port.name for port in parameters}
        index = len(parameters)
        while "[" + str(index) + "]" in taken:
            index += 1
        return "[" + str(index) + "]"
