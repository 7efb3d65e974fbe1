"""The Create Dock Window node: it offers its "Theme" to the nodes wired to
"Dock Window" and tells them again after each change of the theme."""
from Quorvel.core.timer import QTimer
from Quorvel.managers.node_manager import NodeManager


class WendrifalNode(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)
        self._is_notifying = False

    def get_port_graph_passing_args(self, port):
        theme = self.node.get_parameter_by_name("Theme")
        if theme is None:
            return {}
        return {"theme": theme.var_type.get_value()}

    def on_parameter_value_changed(self, param_port):
        if param_port.name == "Theme":
            self._notify_downstream()
        NodeManager.on_parameter_value_changed(self, param_port)

    def _notify_downstream(self):
        if self._is_notifying:
            return
        self._is_notifying = True
        try:
            QTimer.singleShot(0, self._do_notify)
        except Exception:
            self._is_notifying = False

    def _do_notify(self):
        self._is_notifying = False
        output = self.node.get_output_by_name("Dock Window")
        if output is None:
            return
        connected = output.get_connected_port(_all=True)
        if connected is None:
            connected = []
        elif not isinstance(connected, list):
            connected = [connected]
        for port in connected:
            node = port.parent_node
            manager = node.node_manager if node is not None else None
            hook = getattr(manager, "on_parameter_connected", None)
            if hook is not None:
                hook(port, output)
