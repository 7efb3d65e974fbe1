"""A graph whose node comes from a user-installed plug-in finds its module
in the user data folder: at the usual place (~/.local/share/Harvolinde), and
where the editor says its data folder is (QUORVEL_USER_DATA_PATH, as when
XDG_DATA_HOME moves it)."""
import importlib.util
import sys

import pytest

from script_fixture import node, run_script, value
from Quorvel.core.execution_script_generator import generate_execution_script

MODULE = "Quorvel.config.nodes_plugins.pkg_probe.compiled.probe"
SOURCE = """from Quorvel.core.compiled_node import CompiledNode


class ProbeNode(CompiledNode):
    def execute(self, **kwargs):
        print("probe says", kwargs.get("Text"))
"""


def load_probe(data):
    """The plug-in under `data`/plugins, loaded here as the compile loads it."""
    folder = data / "plugins" / "pkg_probe" / "compiled"
    folder.mkdir(parents=True)
    (folder / "probe.py").write_text(SOURCE)
    spec = importlib.util.spec_from_file_location(MODULE, str(folder / "probe.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[MODULE] = module
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("place, named", [
    ("home/.local/share/Harvolinde", False),
    ("xdg data/Harvolinde", True),
])
def test_a_user_plugin_node_runs_from_the_editors_data_folder(tmp_path, place, named):
    home = tmp_path / "home"
    home.mkdir()
    data = tmp_path / place
    probe = load_probe(data)
    try:
        script = tmp_path / "generated_script.py"
        order = [node(1, "BEGIN", role="begin"), node(2, "Probe", {"Text": value("here")}, cls=probe.ProbeNode)]
        generate_execution_script(compiled_tabs={"Main": order}, variables={}, grid_id_to_name_map={},
                                  output_file=str(script))
        result = run_script(script, home, {"QUORVEL_USER_DATA_PATH": str(data)} if named else None)
    finally:
        del sys.modules[MODULE]
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.endswith("probe says here\n")
