"""Small graphs of real node models for compile tests.

Nodes are built from plain definitions with the bound NodeLogic; wires are
real connections. Execution outputs are output ports of type "execution".
Their type, plugins.compiletest.node, has its run-time module in the test's
own user plug-in folder (a compile refuses a node without code).
"""
from pathlib import Path

from Quorvel.config import constants
from Quorvel.core.compilation_context import CompilationContext
from Quorvel.core.execution_graph_analyzer import analyze_execution_graph
from Quorvel.core.node_logic import NodeLogic


def param(name, editable=True, type_="string", execution=False, default=""):
    return {"name": name, "type": type_, "data_structure": "single", "authorized_types": [type_],
            "editable": editable, "is_execution_parameter": execution, "default": default,
            "editable_default": default}


def output(name, type_="string", default=""):
    return {"name": name, "type": type_, "data_structure": "single", "authorized_types": [type_],
            "is_execution_output": type_ == "execution", "default": default}


TEST_NODE_TYPE = "plugins.compiletest.node"
TEST_NODE_CLASS = "CompileTestNode"


def _write_test_package():
    compiled = Path(constants.USER_PLUGINS_PATH) / "pkg_compiletest" / "compiled"
    compiled.mkdir(parents=True, exist_ok=True)
    (compiled / "node.py").write_text("from Quorvel.core.compiled_node import CompiledNode\n\n\n"
                                      "class %s(CompiledNode):\n    pass\n" % TEST_NODE_CLASS)


_write_test_package()


def definition(name="Node", node_type=TEST_NODE_TYPE, def_id=500, params=(), outputs=(),
               main_input=True, main_output=True):
    return {"id": def_id, "name": name, "type": node_type, "category": "Test", "description": "",
            "main_input": main_input, "main_output": main_output, "parameters": list(params),
            "fields": [], "outputs": list(outputs)}


# A tab's graph owns its nodes; here this list does, so a node the test
# keeps no name for is not dropped with its wires.
_tab_nodes = []


def begin(node_id=1):
    return node(node_id, "BEGIN", node_type="default.mandatory.begin", def_id=3, main_input=False)


def node(node_id, name="Node", **kw):
    made = NodeLogic(node_id, definition(name, **kw))
    _tab_nodes.append(made)
    return made


def wire(start_port, end_port):
    connection = start_port.set_connection(new_connection=True)
    connection.connect_ports(end_port)
    return connection


def exit_port(n):
    return n.get_main_exit_port()


def entry_port(n):
    return n.get_main_entry_port()


def chain(*nodes):
    """Wires each node's main exit to the next node's main entry."""
    for a, b in zip(nodes, nodes[1:]):
        wire(exit_port(a), entry_port(b))


def compile_tab(entry):
    """What the compile glue does for one tab, returning the context."""
    context = CompilationContext()
    context.set_merge_points(analyze_execution_graph(entry))
    entry.node_manager.compile(context)
    return context


def layout(context):
    """(id, name) of every entry, and the ctx_args of jumps."""
    rows = []
    for entry in context.execution_order:
        if entry.name == "Jump":
            rows.append((entry.id_in_grid, "Jump", dict(entry.ctx_args)))
        else:
            rows.append((entry.id_in_grid, entry.name))
    return rows
