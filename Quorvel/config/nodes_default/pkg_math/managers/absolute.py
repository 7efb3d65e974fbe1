from Quorvel.managers.node_manager import NodeManager


class AbsoluteNode(NodeManager):
    """The result is a number of the input's type."""

    type_follows = {"result": "val"}
