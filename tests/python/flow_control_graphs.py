"""Headless graphs of real nodes built from the shipped definitions, compiled
from their Begin node the way the run controller does, then written by the
script generator and run by a real graph process."""
import copy
import json

import pytest

from node_package_support import PACKAGES_ROOT
from flow_control_layouts import run_order

import Quorvel._quorvel  # noqa: F401

NodeLogic = pytest.importorskip("Quorvel.core.node_logic").NodeLogic
NodeManager = pytest.importorskip("Quorvel.managers.node_manager").NodeManager

from Quorvel.core.compilation_context import CompilationContext  # noqa: E402
from Quorvel.core.execution_graph_analyzer import analyze_execution_graph  # noqa: E402

HAS_COMPILE = hasattr(NodeManager, "base_compile")
needs_compile = pytest.mark.skipif(not HAS_COMPILE, reason="the compile glue is not built yet")


def _definitions():
    found = {}
    for path in sorted(PACKAGES_ROOT.glob("pkg_*/*.json")):
        for node in json.loads(path.read_text("utf-8"))["nodes"]:
            found[node["type"]] = node
    return found


DEFINITIONS = _definitions()


class Graph:
    """One tab: its nodes by id, and the node lookup the If node uses.
    `names`, when given, names each node (node id, type) as a user who
    renamed it would have, its record carrying that name."""

    def __init__(self, names=None):
        self.nodes = {}
        self.names = names
        self.begin = self.add(1, "default.mandatory.begin")

    def _build(self, node_id, definition):
        if self.names is not None:
            definition["name"] = self.names(node_id, definition["type"])
        node = NodeLogic(node_id, definition, 0.0, 0.0)
        self.nodes[node_id] = node
        return node

    def add(self, node_id, node_type, fields=None, outputs=None, parameters=None, **values):
        definition = copy.deepcopy(DEFINITIONS[node_type])
        if parameters is not None:
            definition["parameters"] = copy.deepcopy(parameters)
        if fields is not None:
            definition["fields"] = copy.deepcopy(fields)
        if outputs is not None:
            definition["outputs"] = copy.deepcopy(outputs)
        node = self._build(node_id, definition)
        for name, value in values.items():
            node.get_parameter_by_name(name).set_value(value)
        return node

    def getter(self, node_id, variable, var_type=None):
        """A GET node of `variable`; its value output keeps the template's
        text type unless `var_type` is given."""
        definition = copy.deepcopy(DEFINITIONS["default.mandatory.get"])
        definition["outputs"][0]["name"] = variable
        if var_type is not None:
            definition["outputs"][0].update(type=var_type, authorized_types=[var_type])
        return self._build(node_id, definition)

    def setter(self, node_id, variable, var_type="int"):
        definition = copy.deepcopy(DEFINITIONS["default.mandatory.set"])
        definition["parameters"][0].update(name=variable, type=var_type, authorized_types=[var_type], default=0,
                                           editable_default=0)
        definition["outputs"][0].update(type=var_type, authorized_types=[var_type], default=0)
        return self._build(node_id, definition)

    def printer(self, node_id, text=None):
        return self.add(node_id, "default.debug.print", **({} if text is None else {"ToPrint": text}))

    def get_node_by_id(self, node_id):
        return self.nodes.get(node_id)

    @staticmethod
    def _port(node, name, outgoing):
        if name == "":
            return node.get_main_exit_port() if outgoing else node.get_main_entry_port()
        port = node.get_output_by_name(name) if outgoing else node.get_parameter_by_name(name)
        assert port is not None, (node.name, name)
        return port

    def wire(self, source, output, target, entry=""):
        start = self._port(source, output, True)
        end = self._port(target, entry, False)
        if "mandatory.get" in source.node_type and not start.is_valid_end_port(end):
            # A GET node's variable is of the type the input it feeds takes,
            # as the editor's rules want a wire; its value comes at run time.
            start.authorized_var_types = [end.var_type.get_type_str()]
            start.change_port_type(end.var_type.get_type_str())
        start.set_connection(new_connection=True).connect_ports(end)

    def compile(self):
        for node in self.nodes.values():
            node.node_manager.node_compiled = False
        context = CompilationContext()
        context.set_merge_points(analyze_execution_graph(self.begin))
        context.set_grids([self])
        self.begin.node_manager.compile(context)
        return context.execution_order

    def run(self, tmp_path, variables=None):
        return run_order(tmp_path, self.compile(), variables)
