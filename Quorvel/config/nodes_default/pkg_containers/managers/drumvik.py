from Quorvel.managers.node_manager import NodeManager


class DrumvikNode(NodeManager):
    """Priority queue pop: what comes out is whatever was pushed; no port says its type."""

    type_follows = {"Value": None}
