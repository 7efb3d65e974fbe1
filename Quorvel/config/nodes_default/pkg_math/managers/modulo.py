from __future__ import annotations

from Quorvel.managers.node_manager import NodeManager


class ModuloNode(NodeManager):
    type_follows = {"result": ("A", "B")}

    def __init__(self, node: "NodeLogic"):
        super().__init__(node)
        self.parameter_float_counter = len(self.node.get_all_parameters_of_var_type("float"))

    def on_parameter_type_changed(self, param_port: "PortLogic"):
        super().on_parameter_type_changed(param_port)
        self.parameter_float_counter = len(self.node.get_all_parameters_of_var_type("float"))
        self.node.get_output_by_name("result").change_port_type(self._result_type())

    def followed_type(self, port: "PortLogic", source: "PortLogic"):
        return self._result_type()

    def _result_type(self):
        return "float" if self.node.get_all_parameters_of_var_type("float") else "int"
