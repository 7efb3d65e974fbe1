import re

from Quorvel.managers.node_manager import NodeManager

PLACEHOLDER = re.compile(r"\{([^{}]+)\}")


class Ulvadine(NodeManager):
    def __init__(self, node):
        print("DEBUG: Ulvadine Manager Initialized for Node " + str(node.id_in_grid))
        super().__init__(node)
        # Inputs the node is built with are fixed; only inputs added later follow the text.
        self._initial_param_names = {port.name for port in node.get_all_parameters()}
        text_port = node.get_parameter_by_name("Text")
        if text_port is None:
            return
        value = text_port.get_value()
        if not value or "{" not in str(value) or "}" not in str(value):
            return
        print("DEBUG: Restoring dynamic ports for value: " + str(value))
        self.on_parameter_value_changed(text_port)

    @staticmethod
    def placeholder_names(text):
        names = set()
        for captured in PLACEHOLDER.findall(text):
            name = captured.strip()
            if name:
                names.add(name)
        return names

    @staticmethod
    def dynamic_input_record(name):
        return {
            "name": name,
            "type": "string",
            "authorized_types": ["string", "int", "float"],
            "is_execution_parameter": False,
            "data_structure": "single",
            "default": "",
            "editable": False,
            "editable_default": "",
        }

    def on_parameter_value_changed(self, param_port):
        print("DEBUG: Ulvadine.on_parameter_value_changed called for " + str(param_port.name))
        # A value set on a placeholder input (by the automation interfaces) is no
        # template: searching it would drop every other placeholder input.
        if param_port.name != "Text":
            return
        current_value = param_port.get_value()
        print("DEBUG: current_value = '" + str(current_value) + "'")
        placeholders = self.placeholder_names(current_value)
        print("DEBUG: Matches found: " + str(placeholders))
        dynamic_names = [port.name for port in self.node.get_all_parameters()
                         if port.name not in self._initial_param_names and port.port_id != param_port.port_id]
        # Ids are handed out again after every removal, so each port is looked up afresh.
        for name in dynamic_names:
            if name in placeholders:
                continue
            for port in self.node.get_all_parameters():
                if port.name == name and port.port_id != param_port.port_id:
                    self.node.remove_port_by_id(port.port_id)
                    break
        for name in sorted(placeholders):
            if name in dynamic_names or name in self._initial_param_names:
                continue
            self.node.add_parameter_undoable(self.dynamic_input_record(name))

    def on_undo_call(self):
        super().on_undo_call()
