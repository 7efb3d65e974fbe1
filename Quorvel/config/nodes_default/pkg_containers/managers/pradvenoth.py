from Quorvel.managers.node_manager import NodeManager


class PradvenothNode(NodeManager):
    """Create priority queue: the queue is a handle of its own kind."""

    type_follows = {"PriorityQueue": None}
