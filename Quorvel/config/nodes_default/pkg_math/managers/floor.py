from Quorvel.managers.node_manager import NodeManager


class FloorNode(NodeManager):
    def __init__(self, node):
        super().__init__(node)
