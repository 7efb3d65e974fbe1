"""What the two bundle nodes share: numbered "Channel N" inputs added by the
"Add Channel" button, and the channel names collected from upstream."""
import re

from Quorvel.managers.node_manager import NodeManager

CHANNEL_PREFIX = "Channel "
_WORD_SPLIT = re.compile(r"\s+")


def next_channel_index(node):
    """The highest number of the node's "Channel N" inputs plus one (at least 0)."""
    highest = -1
    for port in node.get_all_parameters():
        if not port.name.startswith(CHANNEL_PREFIX):
            continue
        try:
            number = int(_WORD_SPLIT.split(port.name.strip())[-1])
        except ValueError:
            continue
        highest = max(highest, number)
    return highest + 1


def channel_input_definition(index, description):
    return {
        "name": CHANNEL_PREFIX + str(index),
        "type": "channel",
        "authorized_types": ["channel"],
        "is_execution_parameter": False,
        "data_structure": "single",
        "default": None,
        # May stay unwired: the compile then passes None, which adds nothing.
        "editable": True,
        "description": description,
        "tooltip": "Channel handle",
    }


def connected_channel_names(node):
    """The "channel_name" each connected "Channel N" input delivers, in order."""
    names = []
    for port in node.get_all_parameters():
        if not port.name.startswith(CHANNEL_PREFIX):
            continue
        other = port.get_connected_port()
        manager = other.parent_node.node_manager if other is not None and other.parent_node is not None else None
        if manager is None:
            continue
        name = manager.get_port_graph_passing_args(other).get("channel_name", "")
        if name:
            names.append(name)
    return names


class BundleManager(NodeManager):
    """Base of the two bundle managers: the button and the counter."""
    _channel_description = ""

    def __init__(self, node):
        NodeManager.__init__(self, node)
        self._next_channel_idx = self._get_next_channel_index()

    def _get_next_channel_index(self):
        return next_channel_index(self.node)

    def on_field_value_changed(self, field):
        if field.name == "Add Channel":
            self.node.add_parameter_undoable(
                channel_input_definition(self._next_channel_idx, self._channel_description))
        NodeManager.on_field_value_changed(self, field)

    def on_parameter_added(self):
        NodeManager.on_parameter_added(self)
        self._next_channel_idx = self._get_next_channel_index()
