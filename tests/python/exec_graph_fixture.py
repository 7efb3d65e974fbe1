"""A minimal stand-in for the node model's execution wiring (ids, execution
ports, first connection, owning node): just what the path analysis reads."""


class Port:
    def __init__(self, parent_node, name=None):
        self.parent_node = parent_node
        self.name = name
        self.connections = []  # other ends, oldest first

    def get_connected_port(self, _all=False):
        if not self.connections:
            return None
        return list(self.connections) if _all else self.connections[0]


class Node:
    def __init__(self, id_in_grid):
        self.id_in_grid = id_in_grid
        self.entry = Port(self)
        self.exec_outputs = []

    def out(self, index):
        while len(self.exec_outputs) <= index:
            self.exec_outputs.append(Port(self, "out " + str(len(self.exec_outputs))))
        return self.exec_outputs[index]

    def get_all_exec_ports(self):
        return list(self.exec_outputs)


class Manager:
    """What the analysis asks of a node's behaviour object: whether it is laid
    out, and which outputs lead to chains laid out on their own."""

    def __init__(self, node_compiled=False, enclosed=()):
        self.node_compiled = node_compiled
        self.enclosed = tuple(enclosed)

    def enclosed_outputs(self):
        return self.enclosed


def build(edges, entry=1):
    """edges: (from id, output index, to id); returns the entry node and all nodes."""
    nodes = {}

    def node(i):
        if i not in nodes:
            nodes[i] = Node(i)
        return nodes[i]

    node(entry)
    for src, index, dst in edges:
        node(src).out(index).connections.append(node(dst).entry)
    return nodes[entry], nodes
