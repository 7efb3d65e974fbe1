"""The Monitor Domain node: the base behaviour; everything it does happens
when the graph runs."""
from Quorvel.managers.node_manager import NodeManager


class MonitorDomain(NodeManager):
    def __init__(self, node):
        NodeManager.__init__(self, node)
