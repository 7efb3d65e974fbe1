"""A minimal stand-in for the node model's execution wiring (ids, execution
ports, first connection, owning node): just what the path analysis reads."""


class Port:
    def __init__(self, parent_node):
        self.parent_node = parent_node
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
            self.exec_outputs.append(Port(self))
        return self.exec_outputs[index]

    def get_all_exec_ports(self):
        return list(self.exec_outputs)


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
