"""Whole generated scripts: layout, node-class loading, tab functions, main
entry, safety of every written name, and runs with the real python3."""
import ast
import math
import sys
import types
from pathlib import Path

import pytest

from script_fixture import REPO, install_demo_package, jump, node, run_script, value, wired
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.execution_script_generator import generate_execution_script
from Quorvel.core.JumpNode import JumpNode

EVIL = "x'); import os; os.system('touch PWNED') #"


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    root = tmp_path_factory.mktemp("install")
    return install_demo_package(root), root


def generate(tmp_path, tabs, variables=None, **kwargs):
    out = tmp_path / "generated_script.py"
    generate_execution_script(compiled_tabs=tabs, variables=variables, grid_id_to_name_map={},
                              output_file=str(out), **kwargs)
    return out


def lines_of(path):
    return path.read_text().split("\n")


def begin(node_id=1):
    return node(node_id, "BEGIN", role="begin")


# --- the layout ------------------------------------------------------------

def test_complete_script_for_one_tab(tmp_path, demo):
    module, root = demo
    demo_file = root / "Quorvel/config/nodes_default/pkg_demo/compiled/demo.py"
    core = REPO / "Quorvel" / "core" / "compiled_node.py"
    out = generate(tmp_path, {"Main": [begin(), node(2, "Print", {"Text": value("hi")}, cls=module.PrintNode)]},
                   {"count": 3})
    loader = lambda safe, name, stem, path: [
        "try:",
        f"    spec_{safe} = importlib.util.spec_from_file_location('{name}', r'{path}')",
        f"    module_{safe} = importlib.util.module_from_spec(spec_{safe})",
        f"    sys.modules['{name}'] = module_{safe}",
        f"    spec_{safe}.loader.exec_module(module_{safe})",
        "except ImportError:",
        f"    spec_{safe} = importlib.util.spec_from_file_location('{stem}', r'{path}')",
        f"    module_{safe} = importlib.util.module_from_spec(spec_{safe})",
        f"    sys.modules['{name}'] = module_{safe}",
        f"    spec_{safe}.loader.exec_module(module_{safe})"]
    demo_safe = "Quorvel_config_nodes_default_pkg_demo_compiled_demo"
    expected = [
        "import sys", "import builtins", "import importlib.util", "import time", "import math",
        "import random", "import json", "", "# --- sys.path setup ---", "import os, platform, pathlib",
        "if platform.system() == 'Windows':",
        "    _uv_sp = pathlib.Path.home() / 'AppData' / 'Local' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'Lib' / 'site-packages'",
        "else:",
        "    _uv_sp = pathlib.Path.home() / '.local' / 'share' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'lib' / 'python3.13' / 'site-packages'",
        "if _uv_sp.exists() and str(_uv_sp) not in sys.path:", "    sys.path.insert(0, str(_uv_sp))",
        f"if r'{root}' not in sys.path:", f"    sys.path.insert(0, r'{root}')",
        "", "if platform.system() == 'Windows':",
        "    _user_plugin_path = os.path.join(os.environ.get('LOCALAPPDATA', ''), 'Harvolinde', 'plugins')",
        "else:", "    _user_plugin_path = os.path.expanduser('~/.local/share/Harvolinde/plugins')",
        "import Quorvel.config.nodes_plugins as _nsp",
        "if os.path.exists(_user_plugin_path) and _user_plugin_path not in _nsp.__path__:",
        "    _nsp.__path__.insert(0, _user_plugin_path)  # User-installed plugins take priority over bundled",
        "", "# --- Imports ---", "# Force loading from source .py files (Dev Mode)",
        *loader(demo_safe, module.__name__, "demo", demo_file),
        f"PrintNode = getattr(module_{demo_safe}, 'PrintNode')",
        *loader("Quorvel_core_compiled_node", "Quorvel.core.compiled_node", "compiled_node", core),
        "CompiledNode = getattr(module_Quorvel_core_compiled_node, 'CompiledNode')",
        "", "# --- Helpers ---", "import re", "def sanitize_name(name: str) -> str:",
        "    return re.sub(r'[^a-zA-Z0-9_]', '_', name)",
        "", "def Main(variables):", "    print(f'Starting execution of tab: Main')",
        "    # --- Instantiation ---",
        "    node_2 = PrintNode(", "        id_in_grid=2,", "        name='Print',",
        "        parameters={'Text': {'is_connected': False, 'value': 'hi'}},", "        outputs={},",
        "        ctx_args={}", "    )",
        "", "    # --- Execution Flow ---", "    # Print",
        "    res_2 = node_2.execute(**{'Text': 'hi', '_variables': variables})",
        "", "def main_execution():", "    variables = {}", "    variables['count'] = 3",
        "    variables['Main'] = Main",
        "    from Quorvel.core import graph_process as _qv_graph_process", "    _qv_graph_process.watch_editor()",
        "    variables['_active_processes'] = []", "    try:",
        "        Main(variables)", "    except Exception as _qv_error:",
        "        _qv_graph_process.report_node_error(_qv_error)", "        raise", "    finally:", "        for p in variables.get('_active_processes', []):",
        "            try:", "                if getattr(p, '_keep_alive_after_execution', False):",
        "                    continue", "                p.terminate()", "                p.wait(timeout=2)",
        "            except Exception:", "                pass",
        "", "if __name__ == '__main__':", "    main_execution()"]
    assert out.read_text() == "\n".join(expected)
    result = run_script(out, tmp_path)
    assert (result.returncode, result.stdout) == (0, "Starting execution of tab: Main\nhi\n")


def worked_example(module):
    return [
        node(10, "BEGIN", role="begin"),
        node(11, "For Each", {"Array": value([1, 2, 3])}, {"Array Element": None},
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 4}}, cls=module.EachLoop),
        node(12, "Print", {"Text": wired(11, "Array Element")}, cls=module.PrintNode),
        jump(-11, 1),
        node(13, "If", {"Condition": value(True)}, {}, {"exec_connected_nodes": {"True": 5, "False": 7}}, flow="if"),
        node(14, "Print", {"Text": value("yes")}, cls=module.PrintNode),
        jump(-13, -2),
        node(15, "Print", {"Text": value("no")}, cls=module.PrintNode),
        jump(-13, -2),
    ]


def test_worked_example_runs(tmp_path, demo):
    out = generate(tmp_path, {"Main": worked_example(demo[0])})
    result = run_script(out, tmp_path)
    assert result.stdout == "Starting execution of tab: Main\n1\n2\n3\nyes\n", result.stderr


# --- node-class imports -----------------------------------------------------

def fake_module(name, file, *class_names):
    module = types.ModuleType(name)
    if file is not None:
        module.__file__ = str(file)
    for class_name in class_names:
        cls = type(class_name, (CompiledNode,), {"__module__": name})
        setattr(module, class_name, cls)
    sys.modules[name] = module
    return module


def import_lines(path):
    lines = lines_of(path)
    return lines[lines.index("# --- Imports ---") + 1:lines.index("# --- Helpers ---") - 1]


def test_one_block_per_module_and_one_binding_per_class(tmp_path, demo):
    module = demo[0]
    tabs = {"Main": [node(2, "P", cls=module.PrintNode), node(3, "V", cls=module.ValueNode)],
            "Other": [node(4, "P", cls=module.PrintNode), jump(-4, 0), begin()]}
    lines = import_lines(generate(tmp_path, tabs))
    assert sum(line == "try:" for line in lines) == 3  # demo, JumpNode, compiled_node
    bindings = [line.split(" = ")[0] for line in lines if "= getattr(" in line]
    assert sorted(bindings) == ["CompiledNode", "JumpNode", "PrintNode", "ValueNode"]


def test_modules_without_file_are_imported_by_name_and_main_classes_not_at_all(tmp_path):
    fake_module("quorvel_ext.pkg_gone.compiled.gone", tmp_path / "nowhere" / "gone.py", "GoneNode")
    main_cls = type("MainNode", (CompiledNode,), {"__module__": "__main__"})
    tabs = {"Main": [node(2, "G", cls=sys.modules["quorvel_ext.pkg_gone.compiled.gone"].GoneNode),
                     node(3, "M", cls=main_cls)]}
    lines = import_lines(generate(tmp_path, tabs))
    assert "import quorvel_ext.pkg_gone.compiled.gone" in lines
    assert "module_quorvel_ext_pkg_gone_compiled_gone = sys.modules['quorvel_ext.pkg_gone.compiled.gone']" in lines
    assert not any("MainNode" in line or "__main__" in line for line in lines)


@pytest.mark.parametrize("reported, siblings, expected", [
    ("add.py", ["add.cpython-311-x86_64-linux-gnu.so"], "add.cpython-311-x86_64-linux-gnu.so"),
    ("add.pyc", ["add.cpython-311-x86_64-linux-gnu.so"], "add.cpython-311-x86_64-linux-gnu.so"),
    ("add.py", ["addition.cpython-311-x86_64-linux-gnu.so"], None),
    ("add.py", ["add.cpython-311-x86_64-linux-gnu.pyd"], None),
    ("add.so", [], None),
])
def test_compiled_sibling_of_a_missing_source(tmp_path, reported, siblings, expected):
    folder = tmp_path / "ext" / "pkg_math" / "compiled"
    folder.mkdir(parents=True)
    for sibling in siblings:
        (folder / sibling).write_bytes(b"")
    name = "quorvel_ext.pkg_math.compiled.add_" + str(abs(hash((reported, tuple(siblings)))))
    fake_module(name, folder / reported, "AddNode")
    lines = import_lines(generate(tmp_path, {"Main": [node(2, "A", cls=sys.modules[name].AddNode)]}))
    all_lines = lines_of(tmp_path / "generated_script.py")
    if expected is None:
        assert "import " + name in lines
        assert not any("sys.path.insert(0, r'" in line for line in all_lines)
    else:
        safe = name.replace(".", "_")
        assert (f"    spec_{safe} = importlib.util.spec_from_file_location('add', r'{folder / expected}')"
                in lines)
        # four name parts: the root is the folder above the one holding pkg_math
        assert f"if r'{tmp_path}' not in sys.path:" in all_lines


def test_doubled_package_prefix_is_written_once(tmp_path):
    folder = tmp_path / "inst" / "Quorvel" / "config" / "nodes_default" / "pkg_x" / "compiled"
    folder.mkdir(parents=True)
    (folder / "thing.py").write_text("")
    fake_module("Quorvel.Quorvel.config.nodes_default.pkg_x.compiled.thing", folder / "thing.py", "ThingNode")
    cls = sys.modules["Quorvel.Quorvel.config.nodes_default.pkg_x.compiled.thing"].ThingNode
    out = generate(tmp_path, {"Main": [node(2, "T", cls=cls)]})
    text = out.read_text()
    assert "sys.modules['Quorvel.config.nodes_default.pkg_x.compiled.thing'] = " in text
    assert "Quorvel.Quorvel" not in text
    assert f"if r'{tmp_path / 'inst'}' not in sys.path:" in text


def test_plain_from_imports_when_asked(tmp_path, demo):
    module = demo[0]
    lines = import_lines(generate(tmp_path, {"Main": [begin(), node(2, "P", cls=module.PrintNode)]},
                                  use_compiled_nodes=True))
    assert lines == ["from Quorvel.config.nodes_default.pkg_demo.compiled.demo import PrintNode",
                     "from Quorvel.core.compiled_node import CompiledNode"]


# --- tab functions and the main entry ---------------------------------------------

def function_names(path):
    """The tab functions, in order."""
    tree = ast.parse(path.read_text())
    return [item.name for item in tree.body if isinstance(item, ast.FunctionDef)
            and item.name not in ("sanitize_name", "main_execution")]


@pytest.mark.parametrize("tab_names, entry", [
    (["Group 1", "Main"], "Main"),
    (["Group 1", "main"], "Group_1"),
    (["First", "Second"], "First"),
])
def test_entry_tab(tmp_path, tab_names, entry):
    out = generate(tmp_path, {name: [begin()] for name in tab_names})
    lines = lines_of(out)
    assert function_names(out) == [name.replace(" ", "_") for name in tab_names]
    assert lines[lines.index("    try:") + 1] == "        " + entry + "(variables)"
    assert lines[-1] == "    main_execution()" and not out.read_text().endswith("\n")


def test_variables_precede_tabs_in_the_run_time_dictionary(tmp_path, demo):
    module = demo[0]
    shows = [node(2 + k, "Show", {"Name": value(name)}, cls=module.ShowVariable)
             for k, name in enumerate(["Main", "_active_processes", "speed", "it's"])]
    out = generate(tmp_path, {"Main": [begin()] + shows},
                   {"Main": 1, "_active_processes": 5, "speed": 2.5, "it's": {"a": [None, True]}})
    assert '    variables["it\'s"] = {\'a\': [None, True]}' in lines_of(out)
    result = run_script(out, tmp_path)
    assert result.stdout.splitlines()[1:] == ["Main -> function", "_active_processes -> []",
                                              "speed -> 2.5", "it's -> {'a': [None, True]}"]


def test_node_literals_round_trip(tmp_path, demo):
    module = demo[0]
    params = {"Text": value({"nested": [1, (2,), None, True, "it's", 1e16, 0.1, -0.0]})}
    entry = node(2, "Say \"it's\"", params, {"Out": None}, {"mode": "Count", "k": (1, 2)},
                 cls=module.PrintNode)
    out = generate(tmp_path, {"Main": [begin(), entry]})
    tree = ast.parse(out.read_text())
    call = next(n for n in ast.walk(tree) if isinstance(n, ast.Call) and getattr(n.func, "id", "") == "PrintNode")
    values = {kw.arg: ast.literal_eval(kw.value) for kw in call.keywords}
    assert values == {"id_in_grid": 2, "name": "Say \"it's\"", "parameters": params, "outputs": {"Out": None},
                      "ctx_args": {"mode": "Count", "k": (1, 2)}}


def test_processes_are_stopped_after_the_run_even_when_it_fails(tmp_path, demo):
    module = demo[0]
    for fail in (False, True):
        out = generate(tmp_path, {"Main": [begin(), node(2, "Spawn", {"Fail": value(fail)}, cls=module.SpawnNode)]})
        result = run_script(out, tmp_path)
        assert result.stdout.splitlines()[1:] == ["terminate a", "wait a 2", "terminate d", "wait d 2"]
        assert (result.returncode != 0) == fail
        assert ("RuntimeError: node failed" in result.stderr) == fail


def test_tab_without_written_nodes_is_a_valid_function(tmp_path):
    out = generate(tmp_path, {"Main": [begin(), jump(-1, -2)]})
    assert lines_of(out)[lines_of(out).index("    # --- Execution Flow ---") + 1] == "    pass"
    assert run_script(out, tmp_path).stdout == "Starting execution of tab: Main\n"


# --- names that could break the script --------------------------------------------

def test_hostile_names_are_written_as_literals(tmp_path, demo):
    module = demo[0]
    getter = node(5, "GET", {}, {EVIL + "v": None}, role="get")
    nodes = [
        begin(),
        getter,
        node(6, EVIL + "\nprint('injected')", {EVIL: value(EVIL), "Text": wired(5, EVIL + "v")},
             {EVIL: None}, {EVIL: EVIL}, cls=module.PrintNode),
        jump(-6, EVIL + "\n", EVIL + "\r\n", kind="node_id"),
        node(7, "Sequence", {}, {}, {"exec_connected_nodes": {"Then 0" + EVIL: 8, "Then 1": 9}}, flow="sequence"),
        node(8, "Print", {"Text": value("first")}, cls=module.PrintNode),
        node(9, "Print", {"Text": wired(6, EVIL)}, cls=module.PrintNode),
    ]
    tabs = {EVIL: nodes, "Main": [begin(), node(20, "Run", {"Tab": value(EVIL)}, cls=module.RunTab)]}
    out = generate(tmp_path, tabs, {EVIL + "v": EVIL + "{x}\\"})
    compile(out.read_text(), str(out), "exec")
    assert not any("\n" in line or "\r" in line for line in lines_of(out))
    result = run_script(out, tmp_path)
    assert not (tmp_path / "PWNED").exists()
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Starting execution of tab: Main", "Starting execution of tab: " + EVIL,
        EVIL + "{x}\\", "first", "None"]


def test_hostile_class_and_module_names_cannot_add_code(tmp_path):
    folder = tmp_path / ("pkg_" + EVIL.replace("/", ""))
    folder.mkdir()
    (folder / "mod.py").write_text("")
    fake_module("quorvel_ext." + EVIL, None, EVIL)
    fake_module("quorvel_ext.pkg_q.mod", folder / "mod.py", EVIL)
    tabs = {"Main": [begin(), node(2, "A", cls=getattr(sys.modules["quorvel_ext." + EVIL], EVIL)),
                     node(3, "B", cls=getattr(sys.modules["quorvel_ext.pkg_q.mod"], EVIL))]}
    for compiled_form in (False, True):
        out = generate(tmp_path, tabs, use_compiled_nodes=compiled_form)
        compile(out.read_text(), str(out), "exec")
        run_script(out, tmp_path)  # fails to find the modules, and runs nothing else
        assert not (tmp_path / "PWNED").exists()


@pytest.mark.parametrize("tab_name", ["Group 1-a_b", "a\\b\n'c\"{d}}\x00\té\u2028", "\\"])
def test_tab_name_is_printed_exactly(tmp_path, tab_name):
    out = generate(tmp_path, {tab_name: [begin()]})
    result = run_script(out, tmp_path)
    assert result.stdout == "Starting execution of tab: " + tab_name + "\n", result.stderr
    if tab_name == "Group 1-a_b":
        assert "    print(f'Starting execution of tab: Group 1-a_b')" in lines_of(out)


def test_colliding_and_invalid_tab_names_give_distinct_functions(tmp_path, demo):
    module = demo[0]
    names = ["Main!", "Main?", "1st", "class", "", "print", "sys", "node_3", "p", "variables",
             "PrintNode", "main_execution", "Run Tab", "Run-Tab", "{braces}"]
    tabs = {name: [begin(), node(30 + k, "Print", {"Text": value("in " + name)}, cls=module.PrintNode)]
            for k, name in enumerate(names)}
    tabs["Main"] = [begin()] + [node(100 + k, "Run", {"Tab": value(name)}, cls=module.RunTab)
                                for k, name in enumerate(names)]
    out = generate(tmp_path, tabs)
    functions = function_names(out)
    assert len(set(functions)) == len(functions) == len(names) + 1
    assert "Main" in functions
    result = run_script(out, tmp_path)
    assert result.returncode == 0, result.stderr
    expected = ["Starting execution of tab: Main"]
    for name in names:
        expected += ["Starting execution of tab: " + name, "in " + name]
    assert result.stdout.splitlines() == expected


def test_values_without_a_literal_form(tmp_path, demo):
    module = demo[0]
    out = generate(tmp_path, {"Main": [begin(), node(2, "P", {"Text": value([math.inf, -math.inf])},
                                                     cls=module.PrintNode)]}, {"v": math.nan})
    assert run_script(out, tmp_path).stdout.splitlines()[1:] == ["[inf, -inf]"]
    previous = out.read_text()
    with pytest.raises(ValueError, match="variable 'bad'.*type object"):
        generate(tmp_path, {"Main": [begin()]}, {"bad": object()})
    with pytest.raises(ValueError, match="parameters of node 2"):
        generate(tmp_path, {"Main": [begin(), node(2, "P", {"Text": value(object())})]})
    # The script is written as it is made: a fault in a later tab comes after
    # the first one's lines went out.
    with pytest.raises(ValueError, match="parameters of node 3"):
        generate(tmp_path, {"Main": [begin(), node(2, "P", {"Text": value("x" * 100000)}, cls=module.PrintNode)],
                            "Other": [begin(4), node(3, "P", {"Text": value(object())}, cls=module.PrintNode)]})
    assert out.read_text() == previous  # a failed generation leaves the earlier script
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(out.name)] == [out.name]  # and nothing beside it


def test_unwritable_output_is_reported(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError):
        generate_execution_script({"Main": [begin()]}, output_file=str(blocker / "script.py"))


# --- generated control flow (mended) --------------------------------------------

def test_break_ends_its_loop_and_an_if_in_the_body_does_not_cut_it_short(tmp_path, demo):
    m = demo[0]
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "Each", {"Array": value([1, 2, 3, 4])}, {"Array Element": None},
             {"is_loop": True, "exec_connected_nodes": {"Loop Body": 2, "Completed": 10}}, cls=m.EachLoop),
        node(12, "Print", {"Text": wired(11, "Array Element")}, cls=m.PrintNode),
        node(13, "Equals", {"A": wired(11, "Array Element"), "B": value(3)}, {"Result": None}, cls=m.EqualsNode),
        node(14, "If", {"Condition": wired(13, "Result")}, {}, {"exec_connected_nodes": {"True": 5, "False": 7}}, flow="if"),
        jump(-15, 1, "Break", kind="index"),
        jump(-14, 1, kind="index"),
        node(16, "Print", {"Text": value("not yet")}, cls=m.PrintNode),
        jump(-14, 1, kind="index"),
        jump(-11, 1, kind="index", closes=True),
        node(17, "Print", {"Text": value("done")}, cls=m.PrintNode),
    ]
    out = generate(tmp_path, {"Main": nodes})
    assert run_script(out, tmp_path).stdout.splitlines()[1:] == [
        "1", "not yet", "2", "not yet", "3", "done"]


def test_break_in_an_inner_loop_ends_only_that_loop(tmp_path, demo):
    m = demo[0]
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "Outer", {"Array": value(["a", "b"])}, {"Array Element": None}, {"is_loop": True}, cls=m.EachLoop),
        node(12, "Inner", {"Array": value([1, 2, 3])}, {"Array Element": None}, {"is_loop": True}, cls=m.EachLoop),
        node(13, "Print", {"Text": wired(12, "Array Element")}, cls=m.PrintNode),
        node(14, "Equals", {"A": wired(12, "Array Element"), "B": value(2)}, {"Result": None}, cls=m.EqualsNode),
        node(15, "If", {"Condition": wired(14, "Result")}, {}, {"exec_connected_nodes": {"True": 6, "False": 8}}, flow="if"),
        jump(-16, 2, "Break", kind="index"),
        jump(-15, 2, kind="index"),
        jump(-15, 2, kind="index"),
        jump(-12, 2, kind="index", closes=True),
        node(17, "Print", {"Text": wired(11, "Array Element")}, cls=m.PrintNode),
        jump(-11, 1, kind="index", closes=True),
    ]
    out = generate(tmp_path, {"Main": nodes})
    # the demo loop resumes where Break left it when the outer pass enters it again
    assert run_script(out, tmp_path).stdout.splitlines()[1:] == ["1", "2", "a", "3", "b"]


def test_flip_flop_runs_one_chain_per_pass(tmp_path, demo):
    m = demo[0]
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "Each", {"Array": value([1, 2, 3, 4])}, {"Array Element": None}, {"is_loop": True}, cls=m.EachLoop),
        node(12, "FlipFlop", {}, {"A": None, "B": None, "IsA": None},
             {"exec_connected_nodes": {"A": 13, "B": 14}, "branch_on_result": {"A": 3, "B": 5}}, cls=m.FlipFlop),
        node(13, "Print", {"Text": value("A")}, cls=m.PrintNode),
        jump(-14, 15, "In", kind="node_id"),
        node(14, "Print", {"Text": value("B")}, cls=m.PrintNode),
        node(15, "Print", {"Text": wired(12, "IsA")}, cls=m.PrintNode),
        jump(-11, 1, kind="index", closes=True),
        node(16, "Print", {"Text": value("completed")}, cls=m.PrintNode),
    ]
    out = generate(tmp_path, {"Main": nodes})
    assert run_script(out, tmp_path).stdout.splitlines()[1:] == [
        "A", "True", "B", "False", "A", "True", "B", "False", "completed"]


@pytest.mark.parametrize("start_closed, expected", [(True, ["before"]), (False, ["before", "behind"])])
def test_closed_gate_keeps_the_nodes_behind_it_from_running(tmp_path, demo, start_closed, expected):
    m = demo[0]
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "Print", {"Text": value("before")}, cls=m.PrintNode),
        node(12, "Gate", {"StartClosed": value(start_closed)}, {"Exit": None},
             {"exec_connected_nodes": {"Exit": 13}, "branch_on_result": {"Exit": 3}}, cls=m.Gate),
        node(13, "Print", {"Text": value("behind")}, cls=m.PrintNode),
    ]
    out = generate(tmp_path, {"Main": nodes})
    assert run_script(out, tmp_path).stdout.splitlines()[1:] == expected


def test_inlined_loop_code_and_expressions_run(tmp_path, demo):
    m = demo[0]
    nodes = [
        node(10, "BEGIN", role="begin"),
        node(11, "Count", {"Name": value("n")}, {"Out": None}, cls=m.ShowVariable),
        node(12, "Below", {"A": wired(15, "Out"), "B": value(3)}, {"Result": None}, cls=m.BelowNode),
        node(13, "While", {"Condition": wired(12, "Result")}, {}, {"is_loop": True}, cls=m.WhileLoop),
        node(14, "Increment", cls=m.IncrementNode),
        node(15, "Value", {"Value": value(None)}, {"Out": None}, cls=m.ValueNode),
        jump(-13, 3, kind="index", closes=True),
    ]
    nodes[5].parameters["Value"] = {"is_connected": False, "value": 0}
    out = generate(tmp_path, {"Main": nodes}, {"n": 0})
    text = out.read_text()
    assert "    while (var_node_12_Result := (var_node_15_Out < 3)):" in text
    assert "        # Increment (Inlined) [node 14]" in text


def test_ten_thousand_node_chain(tmp_path, demo):
    m = demo[0]
    nodes = [begin()] + [node(k, "Pass") for k in range(2, 10001)]
    nodes.append(node(10001, "Print", {"Text": value("end")}, cls=m.PrintNode))
    out = generate(tmp_path, {"Main": nodes})
    assert run_script(out, tmp_path).stdout.splitlines() == ["Starting execution of tab: Main", "end"]
