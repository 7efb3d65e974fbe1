from Quorvel.managers.node_manager import NodeManager


class ContainsNode(NodeManager):
    """Contains: the array and the element keep one type string."""

    type_follows = {"Array": "Element", "Element": "Array"}
