from Quorvel.managers.node_manager import NodeManager


class EqualsNode(NodeManager):
    def __init__(self, node):
        super().__init__(node)
