from Quorvel.managers.node_manager import NodeManager


class MakeArrayNode(NodeManager):
    """Each field change appends one element input typed like the first; a
    type change of any port brings the elements and "Array" to that type."""

    def __init__(self, node):
        NodeManager.__init__(self, node)
        parameters = node.get_all_parameters()
        self.current_param_type_str = parameters[0].var_type.get_type_str() if parameters else "int"
        self._updating_types = False

    def on_parameter_type_changed(self, param_port):
        if self._updating_types:
            return
        self._updating_types = True
        try:
            target = param_port.var_type.get_type_str()
            for port in self.node.get_all_parameters():
                if port.var_type.get_type_str() != target:
                    port.change_port_type(target)
            array = self.node.get_output_by_name("Array")
            if array is not None and array.var_type.get_type_str() != target:
                array.change_port_type(target)
            NodeManager.on_parameter_type_changed(self, param_port)
        finally:
            self._updating_types = False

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
