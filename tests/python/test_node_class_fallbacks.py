"""Which executable class base_compile instantiates, and its warnings, with
real module files in the user's plug-in folder (the test's private HOME)."""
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


def test_broken_extension_next_to_a_plain_source_gives_the_base_class_and_the_second_warning(package, capsys):
    name, folder = package
    (folder / EXTENSION).write_bytes(BROKEN_EXTENSION)
    (folder / "n.py").write_text(NOT_OVERRIDING)
    entry, err = compile_one(name, capsys)
    assert type(entry) is CompiledNode
    path = re.escape(str(folder / EXTENSION))
    assert re.fullmatch("UserWarning: Failed to load compiled class from " + path
                        + ": .+ Using default CompiledNode class\\.\n", err, re.S), err


def test_source_chosen_in_development_mode_that_fails_has_no_fallback(package, capsys, monkeypatch):
    name, folder = package
    monkeypatch.setenv("QUORVEL_DEV_MODE", "1")
    (folder / "n.py").write_text("raise RuntimeError('broken on purpose')\n")
    entry, err = compile_one(name, capsys)
    assert type(entry) is CompiledNode
    assert err == ("UserWarning: Failed to load compiled class from " + str(folder / "n.py")
                   + ": broken on purpose Using default CompiledNode class.\n")


def test_an_override_that_loads_nothing_gives_the_first_warning(package, capsys):
    name, folder = package
    (folder / "n.py").write_text(OVERRIDING)

    class LoadsNothing(NodeManager):
        def load_node_class(self, script_path):
            return None

    entry, err = compile_one(name, capsys, LoadsNothing)
    assert type(entry) is CompiledNode
    assert err == ("UserWarning: Failed to load compiled class from " + str(folder / "n.py")
                   + ". Using default CompiledNode class.\n")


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
