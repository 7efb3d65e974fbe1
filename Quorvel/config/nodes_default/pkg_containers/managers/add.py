from Quorvel.managers.node_manager import NodeManager


class ArrayAddElementNode(NodeManager):
    """Add element: the array, the element and the resulting array keep one
    type string."""

    type_follows = {"Array": "Element", "Element": "Array", "Result": "Array"}
