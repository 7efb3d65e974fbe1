from Quorvel.managers.node_manager import NodeManager


class BlenthavorNode(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)
