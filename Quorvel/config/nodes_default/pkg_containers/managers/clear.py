from Quorvel.managers.node_manager import NodeManager


class ArrayClearNode(NodeManager):
    """Editor behaviour of the base; the node only computes at run time."""
