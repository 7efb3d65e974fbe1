"""Builders of execution orders and a small node package on disk, loaded the
way the compile glue loads run-time modules, for driving the generator."""
import importlib.util
import os
import subprocess
import sys
import textwrap
from pathlib import Path

from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.JumpNode import JumpNode

REPO = Path(__file__).resolve().parents[2]
DEMO_MODULE = "Quorvel.config.nodes_default.pkg_demo.compiled.demo"

DEMO_SOURCE = textwrap.dedent('''
    from Quorvel.core.compiled_node import CompiledNode


    class PrintNode(CompiledNode):
        def execute(self, **kwargs):
            print(kwargs.get("Text"))


    class ValueNode(CompiledNode):
        def execute(self, **kwargs):
            return {"Out": kwargs.get("Value")}


    class EqualsNode(CompiledNode):
        def execute(self, **kwargs):
            return {"Result": kwargs.get("A") == kwargs.get("B")}


    class EachLoop(CompiledNode):
        """Runs once per pass; ends the loop with finished."""
        def __init__(self, id_in_grid, name, parameters, outputs, ctx_args):
            super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
            self.position = 0

        def execute(self, **kwargs):
            items = kwargs.get("Array") or []
            if self.position >= len(items):
                self.position = 0
                return {"finished": True}
            self.position += 1
            return {"finished": False, "Array Element": items[self.position - 1]}


    class WhileLoop(CompiledNode):
        def get_loop_inline_code(self, input_vars, output_vars):
            return {"setup": "", "header": "while " + input_vars.get("Condition", "True") + ":",
                    "body_start": ""}


    class BelowNode(CompiledNode):
        def get_inline_expression(self, input_expressions):
            return "(" + input_expressions["A"] + " < " + input_expressions["B"] + ")"


    class IncrementNode(CompiledNode):
        def get_inline_code(self, input_vars, output_vars):
            return "variables['n'] = variables.get('n', 0) + 1"


    class FlipFlop(CompiledNode):
        def __init__(self, id_in_grid, name, parameters, outputs, ctx_args):
            super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
            self.is_A = True

        def execute(self, **kwargs):
            result = {"A": None, "IsA": True} if self.is_A else {"B": None, "IsA": False}
            self.is_A = not self.is_A
            return result


    class RunTab(CompiledNode):
        def execute(self, **kwargs):
            kwargs["_variables"][kwargs["Tab"]](kwargs["_variables"])


    class ShowVariable(CompiledNode):
        def execute(self, **kwargs):
            found = kwargs["_variables"].get(kwargs["Name"])
            print(kwargs["Name"], "->", found if not callable(found) else "function")


    class FakeProcess:
        def __init__(self, label, keep=False, fails=False):
            self.label, self.fails = label, fails
            if keep:
                self._keep_alive_after_execution = True

        def terminate(self):
            if self.fails:
                raise OSError("gone")
            print("terminate", self.label)

        def wait(self, timeout=None):
            print("wait", self.label, timeout)


    class SpawnNode(CompiledNode):
        def execute(self, **kwargs):
            processes = kwargs["_variables"]["_active_processes"]
            processes += [FakeProcess("a"), FakeProcess("b", keep=True),
                          FakeProcess("c", fails=True), FakeProcess("d")]
            if kwargs.get("Fail"):
                raise RuntimeError("node failed")


    class Gate(CompiledNode):
        def __init__(self, id_in_grid, name, parameters, outputs, ctx_args):
            super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
            entry = parameters.get("StartClosed")
            self.is_open = entry is None or entry["value"] == False

        def execute(self, **kwargs):
            return {"Exit": None} if self.is_open else {}
''')


def install_demo_package(root):
    """Writes the package under root/Quorvel/... and loads it as load_node_class does."""
    if DEMO_MODULE in sys.modules:
        return sys.modules[DEMO_MODULE]
    folder = Path(root) / "Quorvel" / "config" / "nodes_default" / "pkg_demo" / "compiled"
    folder.mkdir(parents=True)
    path = folder / "demo.py"
    path.write_text(DEMO_SOURCE)
    spec = importlib.util.spec_from_file_location(DEMO_MODULE, str(path))
    module = importlib.util.module_from_spec(spec)
    sys.modules[DEMO_MODULE] = module
    spec.loader.exec_module(module)
    return module


def node(node_id, name, params=None, outputs=None, ctx=None, cls=CompiledNode, role=None, flow=None):
    """An execution-order entry; `role` ("begin", "get", "set") as the compile
    gives it from the node's type, `flow` ("if", "sequence", "loop") as its
    manager declares it."""
    made = cls(id_in_grid=node_id, name=name, parameters=params or {}, outputs=outputs or {},
               ctx_args={} if ctx is None else ctx)
    if role is not None:
        made.node_role = role
    if flow is not None:
        made.flow_kind = flow
    return made


def jump(node_id, target, port=None, kind=None, closes=False):
    ctx = {"target_id": target}
    if port is not None:
        ctx["target_port_name"] = port
    if kind is not None:
        ctx["target_kind"] = kind
    if closes:
        ctx["closes_loop"] = True
    return JumpNode(id_in_grid=node_id, name="Jump", parameters={}, outputs={}, ctx_args=ctx)


def value(v):
    return {"is_connected": False, "value": v}


def wired(node_id, port, v=None):
    return {"is_connected": True, "from_node_id": node_id, "from_port_name": port, "value": v}


def run_script(path, cwd, extra_env=None, report_fd=None):
    """Runs a generated script as the graph process does: Debian's python3,
    the installation root and the build tree (its extension modules, the DDS
    module among them) on the path, no editor modules, standard input on the
    null device (`extra_env`: what the editor adds, such as its data folder);
    with `report_fd`, that descriptor as its report channel."""
    build = os.environ.get("QUORVEL_BUILD_DIR", str(REPO / "build"))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(cwd),
           "PYTHONPATH": str(REPO) + os.pathsep + build, "PYTHONDONTWRITEBYTECODE": "1"}
    env.update(extra_env or {})
    if "CYCLONEDDS_URI" in os.environ:
        env["CYCLONEDDS_URI"] = os.environ["CYCLONEDDS_URI"]
    if report_fd is not None:
        env["QUORVEL_EDITOR_REPORT_FD"] = str(report_fd)
    return subprocess.run(["/usr/bin/python3", str(path)], cwd=str(cwd), env=env,
                          pass_fds=() if report_fd is None else (report_fd,),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
