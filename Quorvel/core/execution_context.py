"""Editor-side run-time state of one compiled program.

A plain keyed store: nothing is copied, checked or locked. The graph process
never sees it; its script keeps its own `variables` dictionary.
"""


class ExecutionContext:
    __slots__ = ("variables", "node_inputs", "node_outputs", "exec_coming_from_node",
                 "call_stack", "call_tab_stack", "stop_requested", "_tab_mappings")

    def __init__(self, tab_mappings=None):
        self.variables = {}
        self.node_inputs = {}
        self.node_outputs = {}
        self.exec_coming_from_node = None
        self.call_stack = []
        self.call_tab_stack = []
        self.stop_requested = False
        # The caller's own dictionary is kept when it has entries.
        if isinstance(tab_mappings, dict) and tab_mappings:
            self._tab_mappings = tab_mappings
        else:
            self._tab_mappings = {}

    def set_variable(self, name, value):
        self.variables[name] = value

    def get_variable(self, name):
        try:
            return self.variables[name]
        except KeyError:
            raise ValueError("Runtime variable '" + str(name) + "' not found.") from None

    def set_node_inputs(self, node_id, inputs):
        self.node_inputs[node_id] = inputs

    def get_node_input(self, node_id, param_name):
        inputs = self.node_inputs.get(node_id)
        if inputs is None:
            return None
        return inputs.get(param_name)

    def set_node_all_outputs(self, node_id, outputs):
        self.node_outputs[node_id] = outputs

    def set_node_output(self, node_id, port_name, value):
        # Replaces the node's outputs; set_node_output_single merges.
        self.node_outputs[node_id] = {port_name: value}

    def set_node_output_single(self, node_id, port_name, value):
        outputs = self.node_outputs.get(node_id)
        if outputs is None:
            self.node_outputs[node_id] = {port_name: value}
        else:
            outputs[port_name] = value

    def get_node_output(self, node_id, port_name):
        outputs = self.node_outputs.get(node_id)
        if outputs is None:
            return None
        return outputs.get(port_name)
