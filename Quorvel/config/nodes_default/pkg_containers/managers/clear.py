from Quorvel.managers.node_manager import NodeManager


class ArrayClearNode(NodeManager):
    """The emptied array is the array it was given: its type follows."""

    type_follows = {"Result": "Array"}
