from Quorvel.managers.node_manager import NodeManager


class VindrascolNode(NodeManager):
    """Index of: the array and the searched value keep one type string."""

    type_follows = {"Array": "Element", "Element": "Array"}
