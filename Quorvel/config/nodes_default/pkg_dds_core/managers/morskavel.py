from Quorvel.managers.node_manager import NodeManager


class Morskavel(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)
