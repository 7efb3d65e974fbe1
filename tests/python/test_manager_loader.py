"""Loading a node type's behaviour class from its package, with the fallbacks."""
import os
import sys
from pathlib import Path

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.config import constants
from Quorvel.core.node_logic import NodeLogic
from Quorvel.managers.data_manager import DataManager
from Quorvel.managers.node_manager import NodeManager


def node_def(node_type):
    return {'id': 'n', 'name': 'Beta', 'type': node_type, 'main_input': True, 'main_output': True,
            'parameters': [], 'fields': [], 'outputs': []}


@pytest.fixture
def managers(monkeypatch):
    monkeypatch.delenv('QUORVEL_DEV_MODE', raising=False)
    monkeypatch.delenv('QUORVEL_FORCE_COMPILED', raising=False)
    folder = Path(constants.USER_PLUGINS_PATH) / 'pkg_loadertest' / 'managers'
    folder.mkdir(parents=True, exist_ok=True)
    yield folder
    for child in folder.iterdir():
        child.unlink()


def module_name_of(path):
    # The rule itself is tested in test_module_names; here the name only has
    # to match what the loader used.
    return NodeLogic(0, node_def('plugins.nosuchpackage.nothing')).path_to_module_name(str(path))


def loaded_paths():
    return dict(DataManager.get_loaded_bytecode_paths())


def test_package_class_is_loaded_from_the_user_plugins(managers, capfd):
    (managers / 'beta_node.py').write_text(
        'from Quorvel.managers.node_manager import NodeManager\n'
        'class BetaManager(NodeManager):\n'
        '    def __init__(self, node):\n'
        '        super().__init__(node)\n'
        '        self.made_for = node.name\n')
    node = NodeLogic(1, node_def('plugins.loadertest.beta_node'))
    out = capfd.readouterr().out
    assert type(node.node_manager).__name__ == 'BetaManager'
    assert node.node_manager.made_for == 'Beta'
    assert '[FALLBACK] Using Python source: ' + str(managers / 'beta_node.py') in out
    name = module_name_of(managers / 'beta_node.py')
    assert name.endswith('pkg_loadertest.managers.beta_node')
    assert name in sys.modules
    assert str(loaded_paths()[name]) == str((managers / 'beta_node.py').resolve())


def test_sorted_attribute_order_picks_an_imported_class(managers):
    (managers / 'helper_mod.py').write_text(
        'from Quorvel.managers.node_manager import NodeManager\n'
        'class AAImported(NodeManager):\n    pass\n')
    (managers / 'picker.py').write_text(
        'import sys, importlib.util\n'
        'from Quorvel.managers.node_manager import NodeManager\n'
        'spec = importlib.util.spec_from_file_location("helper_mod", ' + repr(str(managers / 'helper_mod.py')) + ')\n'
        'helper = importlib.util.module_from_spec(spec); spec.loader.exec_module(helper)\n'
        'AAImported = helper.AAImported\n'
        'class ZOwn(NodeManager):\n    pass\n')
    node = NodeLogic(1, node_def('plugins.loadertest.picker'))
    assert type(node.node_manager).__name__ == 'AAImported'


def test_no_manager_file_gives_the_generic_manager(capfd):
    node = NodeLogic(1, node_def('plugins.nosuchpackage.nothing'))
    assert type(node.node_manager) is NodeManager
    assert capfd.readouterr().out.strip().endswith(
        '[NodeLogic] No manager file found for plugins.nosuchpackage.nothing, using generic NodeManager (path: .)')


def test_module_without_a_manager_class(managers, capfd):
    (managers / 'empty_node.py').write_text('VALUE = 1\n')
    name = module_name_of(managers / 'empty_node.py')
    capfd.readouterr()
    node = NodeLogic(1, node_def('plugins.loadertest.empty_node'))
    err = capfd.readouterr().err
    assert type(node.node_manager) is NodeManager
    assert 'ValueError: Aucune sous-classe de NodeManager trouvée dans ' + name in err
    assert name not in sys.modules
    assert name in loaded_paths()


def test_module_that_fails_while_running(managers, capfd):
    (managers / 'broken_node.py').write_text('raise RuntimeError("boom at import")\n')
    node = NodeLogic(1, node_def('plugins.loadertest.broken_node'))
    err = capfd.readouterr().err
    assert type(node.node_manager) is NodeManager
    assert 'Traceback' in err and 'RuntimeError: boom at import' in err
    assert module_name_of(managers / 'broken_node.py') not in sys.modules


def test_missing_file_is_reported_in_french(capfd, tmp_path):
    node = NodeLogic(1, node_def('plugins.nosuchpackage.nothing'))
    capfd.readouterr()
    assert node.load_node_class(str(tmp_path / 'gone.py')) is None
    assert 'FileNotFoundError: Fichier source introuvable: ' + str(tmp_path / 'gone.py') in capfd.readouterr().err


@pytest.fixture
def counted_addition(monkeypatch, tmp_path):
    """A user plug-in manager for the shipped addition type (the user root is
    searched first) that counts its module's runs in a file."""
    monkeypatch.delenv('QUORVEL_DEV_MODE', raising=False)
    monkeypatch.delenv('QUORVEL_FORCE_COMPILED', raising=False)
    folder = Path(constants.USER_PLUGINS_PATH) / 'pkg_math' / 'managers'
    folder.mkdir(parents=True, exist_ok=True)
    runs = tmp_path / 'runs.txt'
    source = folder / 'addition.py'

    def write(version):
        source.write_text(
            'open(' + repr(str(runs)) + ', "a").write("run\\n")\n'
            'from Quorvel.managers.node_manager import NodeManager\n'
            'made = []\n'
            'class AaCounted(NodeManager):\n'
            '    VERSION = ' + repr(version) + '\n'
            '    def __init__(self, node):\n'
            '        super().__init__(node)\n'
            '        made.append(node.id_in_grid)\n')
    write('a')
    yield write, (lambda: runs.read_text().count('run') if runs.exists() else 0)
    source.unlink()


def test_a_source_module_runs_once_per_type_across_nodes_and_loads(counted_addition, capfd):
    from Quorvel.core.workspace import Workspace
    write, runs = counted_addition
    record = next(d for d in DataManager.get_data('nodes')['nodes'] if d['type'] == 'default.math.addition')
    nodes = [dict(record, position={'x': 200.0 * i, 'y': 0.0}, id_in_grid=i) for i in range(1, 201)]
    data = {'project_info': {'name': '', 'description': ''},
            'grids': {'grid_tabs': {'One': {'nodes': nodes, 'connections': [], 'comments': []},
                                    'Two': {'nodes': nodes[:50], 'connections': [], 'comments': []}},
                      'last_grid_id': 0}}
    workspace = Workspace()
    try:
        for load in range(2):
            workspace.load_project_data(data)
            managers = [node.node_manager for t in range(workspace.tab_count()) for node in workspace.tab(t).get_all_nodes()]
            assert len(managers) == 250
            assert {type(m).__name__ for m in managers} == {'AaCounted'}
            assert len({type(m) for m in managers}) == 1, 'one class for every node of the type'
            assert runs() == 1, f'load {load + 1}'
        # Module state is the type's: every node of it was made by one run.
        made = sys.modules[type(managers[0]).__module__].made
        assert len(made) == 2 * 250
        # Nodes made one by one, outside a load, take the same class.
        single = NodeLogic(7, dict(record))
        assert type(single.node_manager) is type(managers[0]) and runs() == 1
        # The source fallback line stays one per node.
        out = capfd.readouterr().out
        assert out.count('[FALLBACK] Using Python source: ') == 2 * 250 + 1
        # An edit is seen by the next load, which runs the module once again.
        write('b')
        workspace.load_project_data(data)
        versions = {node.node_manager.VERSION for node in workspace.tab(0).get_all_nodes()}
        assert versions == {'b'} and runs() == 2
        # A module dropped from sys.modules is run again.
        del sys.modules[type(workspace.tab(0).get_all_nodes()[0].node_manager).__module__]
        NodeLogic(8, dict(record))
        assert runs() == 3
    finally:
        workspace.close_all_tabs()


def test_crafted_type_never_loads_outside_the_roots(tmp_path, capfd):
    outside = tmp_path / 'evil.py'
    outside.write_text('raise SystemExit("loaded")\n')
    for node_type in ('plugins.x/../../evil', 'plugins..evil', 'plugins.x.' + str(outside)):
        node = NodeLogic(1, node_def(node_type))
        assert type(node.node_manager) is NodeManager
    assert 'Invalid node type' in capfd.readouterr().out


def test_module_names(tmp_path):
    node = NodeLogic(1, node_def('plugins.nosuchpackage.nothing'))
    root = Path(constants.QUORVEL_PATH).parent.resolve()
    inside = root / 'Quorvel' / 'config' / 'nodes_default' / 'pkg_alpha' / 'managers' / 'beta_node.cpython-311-x86_64-linux-gnu.so'
    assert node.path_to_module_name(str(inside)) == 'Quorvel.config.nodes_default.pkg_alpha.managers.beta_node'
    outside = tmp_path / 'plugins' / 'pkg_alpha' / 'managers' / 'beta_node.py'
    assert node.path_to_module_name(str(outside)) == 'quorvel_ext.pkg_alpha.managers.beta_node'
    quorvel_tree = tmp_path / 'x' / 'Quorvel' / 'config' / 'pkg_a' / 'managers' / 'n.cp313-win_amd64.pyd'
    assert node.path_to_module_name(str(quorvel_tree)) == 'Quorvel.config.pkg_a.managers.n'
    assert NodeLogic._strip_abi_tag('module.cp313-win_amd64') == 'module'


def test_module_name_without_marker_warns(tmp_path, capfd):
    node = NodeLogic(1, node_def('plugins.nosuchpackage.nothing'))
    capfd.readouterr()
    name = node.path_to_module_name(str(tmp_path / 'plain' / 'thing.cp313-win_amd64.pyd'))
    assert name == 'thing'
    assert '[path_to_module_name] Warning: Cannot determine module name for ' in capfd.readouterr().out


def test_each_node_takes_the_current_source(managers, capfd):
    # Same length on purpose: the edit must be seen even when size and
    # modification time cannot tell the two versions apart.
    source = managers / 'edited.py'
    template = ('from Quorvel.managers.node_manager import NodeManager\n'
                'made = []\n'
                'class Edited(NodeManager):\n'
                '    VERSION = "{}"\n'
                '    def __init__(self, node):\n'
                '        super().__init__(node)\n'
                '        made.append(node.id_in_grid)\n'
                '        self.made = list(made)\n')
    source.write_text(template.format('a'))
    first = NodeLogic(1, node_def('plugins.loadertest.edited'))
    second = NodeLogic(2, node_def('plugins.loadertest.edited'))
    assert first.node_manager.VERSION == 'a'
    # One run of the module serves both nodes: its state is shared.
    assert first.node_manager.made == [1] and second.node_manager.made == [1, 2]
    assert type(first.node_manager) is type(second.node_manager)
    source.write_text(template.format('b'))
    third = NodeLogic(3, node_def('plugins.loadertest.edited'))
    assert third.node_manager.VERSION == 'b' and third.node_manager.made == [3]
    source.write_text(template.format('b').replace('class Edited', 'class Edited('))
    capfd.readouterr()
    for node_id in (4, 5):
        broken = NodeLogic(node_id, node_def('plugins.loadertest.edited'))
        assert type(broken.node_manager) is NodeManager
        assert 'SyntaxError' in capfd.readouterr().err, 'a module that fails is reported for every node'
    source.write_text(template.format('c'))
    assert NodeLogic(6, node_def('plugins.loadertest.edited')).node_manager.VERSION == 'c'
    # Back to an earlier text: it runs again rather than reviving an old class.
    source.write_text(template.format('a'))
    again = NodeLogic(7, node_def('plugins.loadertest.edited')).node_manager
    assert again.VERSION == 'a' and type(again) is not type(first.node_manager) and again.made == [7]
