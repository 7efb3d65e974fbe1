from __future__ import annotations

from Quorvel.core.field import FieldLogic
from Quorvel.managers.node_manager import NodeManager


class AdditionNode(NodeManager):
    type_follows = {"result": ("A", "B")}

    def __init__(self, node: "NodeLogic"):
        super().__init__(node)
        self.parameter_float_counter = len(self.node.get_all_parameters_of_var_type("float"))
        self.parameter_int_counter = len(self.node.get_all_parameters_of_var_type("int"))

    def compile(self, context: "CompilationContext"):
        super().compile(context)

    def get_next_nodes(self) -> dict[str, "NodeLogic"]:
        return super().get_next_nodes()

    def on_parameter_type_changed(self, param_port: "PortLogic"):
        super().on_parameter_type_changed(param_port)
        self.parameter_float_counter = len(self.node.get_all_parameters_of_var_type("float"))
        self.parameter_int_counter = len(self.node.get_all_parameters_of_var_type("int"))
        self._apply_rule()

    def _apply_rule(self):
        # After any port's change, the result's own included: a type chosen
        # by hand that the rule overrules goes back.
        new_type = self._result_type()
        if new_type is not None:
            self.node.get_output_by_name("result").change_port_type(new_type)

    def followed_type(self, port: "PortLogic", source: "PortLogic"):
        return self._result_type()

    def _result_type(self):
        # Two whole numbers add up to a whole number even beside a float input.
        if len(self.node.get_all_parameters_of_var_type("int")) >= 2:
            return "int"
        if self.node.get_all_parameters_of_var_type("float"):
            return "float"
        return None

    def on_output_type_changed(self, output_port: "PortLogic"):
        super().on_output_type_changed(output_port)

    def on_param_widget_value_changed(self, param_port: "PortLogic"):
        super().on_param_widget_value_changed(param_port)

    def on_field_value_changed(self, field: FieldLogic):
        super().on_field_value_changed(field)
