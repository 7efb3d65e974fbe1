from Quorvel.managers.node_manager import NodeManager


class CreateQueueNode(NodeManager):
    """Create queue: the queue is a handle of its own kind."""

    type_follows = {"Queue": None}
