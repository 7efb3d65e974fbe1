from Quorvel.managers.node_manager import NodeManager


class ArrayLengthNode(NodeManager):
    """Editor behaviour of the base; the node only computes at run time."""
