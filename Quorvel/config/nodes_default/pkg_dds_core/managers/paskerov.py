"""The Network Monitor node: its "Theme" follows the theme of the dock window
wired to "Dock Window", when wired, when loaded and when that theme changes."""
from Quorvel.core.timer import QTimer
from Quorvel.managers.node_manager import NodeManager as _BaseNodeManager


class PaskerovNode(_BaseNodeManager):
    def __init__(self, node):
        _BaseNodeManager.__init__(self, node)
        # Each scheduled copy takes its own port from here; the deferred steps
        # are bound methods, so the timer drops them when the node is gone.
        self._pending_sync_ports = []
        self._try_init_theme_sync()

    def _try_init_theme_sync(self):
        QTimer.singleShot(0, self._deferred)

    def _deferred(self):
        dock = self.node.get_parameter_by_name("Dock Window")
        if dock is None:
            return
        other = dock.get_connected_port()
        if isinstance(other, list):
            other = other[0] if other else None
        if other is not None:
            self._sync_theme_from_dock(other)

    def on_parameter_connected(self, param_port, other_port):
        if param_port.name == "Dock Window":
            self._sync_theme_from_dock(other_port)
        _BaseNodeManager.on_parameter_connected(self, param_port, other_port)

    def _sync_theme_from_dock(self, other_port):
        self._pending_sync_ports.append(other_port)
        QTimer.singleShot(0, self._do_sync)

    def _do_sync(self):
        if not self._pending_sync_ports:
            return
        other_port = self._pending_sync_ports.pop(0)
        node = other_port.parent_node
        manager = node.node_manager if node is not None else None
        if manager is None or not hasattr(manager, "get_port_graph_passing_args"):
            return
        theme = manager.get_port_graph_passing_args(other_port).get("theme")
        if not theme:
            return
        theme_port = self.node.get_parameter_by_name("Theme")
        # What the port's inline editor would do: take a value it offers and
        # does not show yet. The model holds what the editor shows.
        if theme_port is None or not theme_port.has_inline_editor():
            return
        offered = theme_port.port_def.get("authorized_values")
        if offered and theme not in offered:
            return
        if theme_port.get_value() == theme:
            return
        theme_port.set_value(theme)


class Paskerov(PaskerovNode):
    pass
