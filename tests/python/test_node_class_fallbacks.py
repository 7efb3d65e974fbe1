"""Which executable class base_compile instantiates, with real module files
in the user's plug-in folder (the test's private HOME): a code file that
gives no class to run is a compile error on the node, naming the file and
the Python error; never a stand-in that does nothing."""
import re
import shutil
from pathlib import Path

import pytest

from compile_fixture import begin, chain, compile_tab, node
from Quorvel.config import constants
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.managers.node_manager import NodeManager

OVERRIDING = ("from Quorvel.core.compiled_node import CompiledNode\n"
              "class FromSource(CompiledNode):\n"
              "    def execute(self, **kwargs):\n"
              "        return None\n")
NOT_OVERRIDING = ("from Quorvel.core.compiled_node import CompiledNode\n"
                  "class Plain(CompiledNode):\n"
                  "    pass\n")
BROKEN_EXTENSION = b"not an ELF file"
EXTENSION = "n.cpython-311-x86_64-linux-gnu.so"


@pytest.fixture
def package(monkeypatch):
    """A fresh package folder pkg_<unique>/compiled for one test."""
    monkeypatch.delenv("QUORVEL_DEV_MODE", raising=False)
    monkeypatch.delenv("QUORVEL_FORCE_COMPILED", raising=False)
    package.count = getattr(package, "count", 0) + 1
    name = "cfb" + str(package.count)
    folder = Path(constants.USER_PLUGINS_PATH) / ("pkg_" + name) / "compiled"
    folder.mkdir(parents=True)
    yield name, folder
    shutil.rmtree(folder.parent)


def compile_one(package_name, capsys, manager_class=None):
    b = begin(1)
    n = node(2, "N", node_type="plugins." + package_name + ".n")
    if manager_class is not None:
        n.node_manager = manager_class(node=n)
    chain(b, n)
    capsys.readouterr()
    entry = compile_tab(b).execution_order[1]
    return entry, capsys.readouterr().err


def test_broken_extension_falls_back_to_a_source_that_overrides_execute(package, capsys):
    name, folder = package
    (folder / EXTENSION).write_bytes(BROKEN_EXTENSION)
    (folder / "n.py").write_text(OVERRIDING)
    entry, err = compile_one(name, capsys)
    assert type(entry).__name__ == "FromSource"
    assert err == ""


def refusal(package_name, capsys, manager_class=None):
    """The CompileError compile_one raises."""
    from Quorvel.core.errors import CompileError

    with pytest.raises(CompileError) as raised:
        compile_one(package_name, capsys, manager_class)
    assert (raised.value.node_id, raised.value.node_name, raised.value.port_name) == (2, "N", None)
    return str(raised.value)


def test_broken_extension_next_to_a_plain_source_is_a_compile_error(package, capsys):
    name, folder = package
    (folder / EXTENSION).write_bytes(BROKEN_EXTENSION)
    (folder / "n.py").write_text(NOT_OVERRIDING)
    # The extension module's own error: the source did not stand in.
    assert re.fullmatch("Its code file pkg_%s/compiled/%s gives no node class: ImportError: .+" % (name, EXTENSION),
                        refusal(name, capsys), re.S)


@pytest.mark.parametrize("code, error", [
    # Named by where the plug-in folder lies (inside or outside the tree).
    ("VALUE = 1\n", "ValueError: No CompiledNode subclass found in .*pkg_{name}\\.compiled\\.n\\."),
    ("def broken(:\n    pass\n", "SyntaxError: invalid syntax (n.py, line 1)"),
    ("raise RuntimeError('broken on purpose')\n", "RuntimeError: broken on purpose"),
], ids=["no class", "a syntax error", "raises at import"])
def test_a_code_file_that_gives_no_class_is_a_compile_error_naming_it(package, capsys, monkeypatch, code, error):
    name, folder = package
    (folder / "n.py").write_text(code)
    for development in ("0", "1"):
        monkeypatch.setenv("QUORVEL_DEV_MODE", development)
        assert re.fullmatch(re.escape("Its code file pkg_%s/compiled/n.py gives no node class: " % name)
                            + (error.format(name=name) if "found in" in error else re.escape(error)),
                            refusal(name, capsys)), refusal(name, capsys)
    # Mended, the same module compiles at the next compile.
    (folder / "n.py").write_text(OVERRIDING)
    entry, err = compile_one(name, capsys)
    assert type(entry).__name__ == "FromSource" and err == ""


def test_an_override_that_loads_nothing_is_a_compile_error(package, capsys):
    name, folder = package
    (folder / "n.py").write_text(OVERRIDING)

    class LoadsNothing(NodeManager):
        def load_node_class(self, script_path):
            return None

    assert refusal(name, capsys, LoadsNothing) == ("Its code file pkg_%s/compiled/n.py gives no node class: its "
                                                   "loader gave none" % name)


def test_a_node_without_code_or_package_is_a_compile_error_on_it(package, capsys):
    from Quorvel.core.errors import CompileError

    name, folder = package
    with pytest.raises(CompileError) as no_module:
        compile_one(name, capsys)
    assert str(no_module.value) == ("Node type 'plugins.%s.n' has no code to run: its package pkg_%s has no "
                                    "module 'n' in its compiled folder." % (name, name))
    assert (no_module.value.node_id, no_module.value.node_name) == (2, "N")
    shutil.rmtree(folder.parent)
    with pytest.raises(CompileError) as no_package:
        compile_one(name, capsys)
    assert str(no_package.value) == "Missing package definition: " + name
    assert (no_package.value.node_id, no_package.value.node_name) == (2, None)
    folder.mkdir(parents=True)


def test_a_class_that_does_not_override_execute_is_taken_on_the_main_path(package, capsys):
    name, folder = package
    (folder / "n.py").write_text(NOT_OVERRIDING)
    entry, err = compile_one(name, capsys)
    assert type(entry).__name__ == "Plain" and err == ""
    # Named by where the plug-in folder lies (inside or outside the tree).
    assert type(entry).__module__.endswith("pkg_" + name + ".compiled.n")


def test_every_shipped_node_type_has_its_own_class_to_run():
    """No shipped node relies on a stand-in: each type's code file, found as
    the compile finds it, gives a class of its own (never CompiledNode)."""
    from flow_control_graphs import DEFINITIONS, Graph
    from node_package_support import PACKAGES_ROOT

    graph = Graph()
    for number, (node_type, _) in enumerate(sorted(DEFINITIONS.items()), start=2):
        parts = node_type.split(".")
        folder = PACKAGES_ROOT.joinpath(*["pkg_" + part for part in parts[1:-1]], "compiled")
        found = sorted(folder.glob(parts[-1] + ".*.so")) + [folder / (parts[-1] + ".py")]
        path = next(candidate for candidate in found if candidate.exists())
        node = graph.add(number, node_type)
        cls = node.node_manager.load_node_class(str(path))
        assert issubclass(cls, CompiledNode) and cls is not CompiledNode, node_type
