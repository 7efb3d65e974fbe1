"""The extension module imports under the package names node packages use."""
import importlib
import os
import subprocess
import sys
from pathlib import Path


def test_constants_module_and_user_folders():
    from Quorvel.config import constants

    home = Path(os.environ["HOME"])
    assert constants.USER_DATA_PATH == home / ".local" / "share" / "Harvolinde"
    for folder in (constants.USER_DATA_PATH, constants.USER_PLUGINS_PATH, constants.THEMES_PATH):
        assert folder.is_dir()
    assert (constants.QUORVEL_PATH / "config").is_dir()
    assert constants.get_root_path() == constants.QUORVEL_PATH.parent
    assert constants.VERSION.count(".") >= 1


def test_package_spans_source_and_build_trees():
    import Quorvel
    import Quorvel._quorvel as ext

    paths = [Path(p) for p in Quorvel.__path__]
    assert Path(ext.__file__).parent in paths
    assert any((p / "config").is_dir() for p in paths)


def test_deferred_call_runs_on_event_loop():
    from Quorvel.core.timer import QTimer, process_events

    calls = []
    QTimer.singleShot(0, lambda: calls.append("ran"))
    assert calls == []
    process_events(20)
    assert calls == ["ran"]


def test_deferred_method_of_a_manager_runs_while_its_node_lives_and_is_dropped_after():
    from Quorvel.core.node_logic import NodeLogic
    from Quorvel.core.timer import QTimer, process_events
    from Quorvel.managers.node_manager import NodeManager

    calls = []

    class Manager(NodeManager):
        def deferred(self):
            calls.append(self.node.name)

    definition = {"id": 1, "name": "N", "type": "t.n", "main_input": False, "main_output": False,
                  "parameters": [], "outputs": [], "fields": []}
    live = NodeLogic(1, dict(definition), 0.0, 0.0)
    gone = NodeLogic(2, dict(definition, name="Gone"), 0.0, 0.0)
    for node in (live, gone):
        node.node_manager = Manager(node=node)
        QTimer.singleShot(0, node.node_manager.deferred)
    gone.destroy()
    orphan = Manager(node=NodeLogic(3, dict(definition, name="Orphan"), 0.0, 0.0))
    QTimer.singleShot(0, orphan.deferred)
    orphan.node = None  # what destroying its node leaves
    process_events(20)
    assert calls == ["N"]


def test_deferred_call_error_is_printed_not_raised(capfd):
    from Quorvel.core.timer import QTimer, process_events

    def boom():
        raise ValueError("hook failed")

    QTimer.singleShot(0, boom)
    process_events(20)
    assert "ValueError: hook failed" in capfd.readouterr().err
