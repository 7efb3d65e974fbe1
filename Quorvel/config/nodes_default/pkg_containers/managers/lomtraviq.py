from Quorvel.managers.node_manager import NodeManager


class LomtraviqNode(NodeManager):
    """Create stack: the stack is a handle of its own kind."""

    type_follows = {"Stack": None}
