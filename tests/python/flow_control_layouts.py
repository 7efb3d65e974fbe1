"""Execution orders shaped the way the flow-control managers lay them out,
for driving the script generator and a real graph process."""
from node_package_support import compiled_class
from script_fixture import jump, node, run_script, value, wired
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.execution_script_generator import generate_execution_script

LOOP = {"is_loop": True}


def begin():
    return node(1, "BEGIN", cls=compiled_class("mandatory", "begin"), role="begin")


def flow(node_id, stem, name, params=None, outputs=(), ctx=None, kind=None):
    """`kind`: the flow kind the stem's manager declares ("if", "sequence")."""
    cls = compiled_class("flow_control", stem)
    return node(node_id, name, params or {}, {output: None for output in outputs}, ctx, cls=cls, flow=kind)


def make(node_id, package, stem, params=None, outputs=(), name=None):
    cls = compiled_class(package, stem)
    return node(node_id, name or stem, params or {}, {output: None for output in outputs}, cls=cls)


def printer(node_id, text):
    return make(node_id, "debug", "print", {"ToPrint": text}, name="Print")


def getter(node_id, variable):
    return node(node_id, "GET", {}, {variable: None}, cls=CompiledNode, role="get")


def equals(node_id, a, b):
    return make(node_id, "math", "equals", {"A": a, "B": b}, ["result"])


# The jumps of the compile glue: a loop's jump back, an If branch end, a jump
# to a node compiled already (through the named entry port) and a deferral.
def jump_back(loop_id, position):
    return jump(-loop_id, position, kind="index", closes=True)


def branch_end(if_id, controller_position=-2):
    return jump(-if_id, controller_position, kind="index")


def to_compiled(position, port, source_def_id=99):
    return jump(-source_def_id - 1, position, port, kind="index")


def deferral(target_id, port="", source_def_id=99):
    return jump(-source_def_id - 1, target_id, port, kind="node_id")


def run(tmp_path, nodes, variables=None):
    return run_order(tmp_path, [begin()] + nodes, variables)


def run_order(tmp_path, order, variables=None):
    """The printed output of the "Main" tab, without the print nodes' prefix."""
    script = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs={"Main": order}, variables=variables or {},
                              grid_id_to_name_map={}, output_file=str(script))
    result = run_script(script, tmp_path)
    assert result.returncode == 0, result.stderr + script.read_text()
    head = "Starting execution of tab: Main\n"
    assert result.stdout.startswith(head)
    return result.stdout[len(head):].replace("Print node : ", "")


__all__ = ["LOOP", "begin", "flow", "make", "printer", "getter", "equals", "jump_back", "branch_end",
           "to_compiled", "deferral", "run", "run_order", "value", "wired"]
