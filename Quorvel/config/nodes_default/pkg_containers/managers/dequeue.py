from Quorvel.managers.node_manager import NodeManager


class DequeueNode(NodeManager):
    """Dequeue: what comes out is whatever was put in; no port says its type."""

    type_follows = {"Value": None}
