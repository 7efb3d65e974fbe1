"""The data store as node packages and the editor's Python side use it."""
import json
import os
import pathlib
import subprocess

import pytest

from Quorvel.managers.data_manager import DataManager

REPO = pathlib.Path(__file__).resolve().parents[2]
SHIPPED_SETTINGS = REPO / "Quorvel" / "config" / "project_configuration" / "app.config.json"


@pytest.fixture
def store(tmp_path):
    table = {
        "app_config": tmp_path / "app.config.json",
        "theme": tmp_path / "theme.json",
        "nodes": tmp_path / "all_nodes.json",
    }
    DataManager._set_data_files_for_testing({k: str(v) for k, v in table.items()})
    yield table
    DataManager._restore_data_files()


def test_get_data_hands_out_one_dict_until_the_document_changes(store):
    store["theme"].write_text('{"global": {"colors": {"text": "#fff"}}}')
    first = DataManager.get_data("theme")
    assert first == {"global": {"colors": {"text": "#fff"}}}
    assert DataManager.get_data("theme") is first
    DataManager.clear_cache("theme")
    assert DataManager.get_data("theme") is not first


def test_update_data_writes_escaped_layout_and_serves_the_written_document(store):
    store["app_config"].write_text('{"window": "x", "grid": {"size": 1}}')
    assert DataManager.update_data("app_config", ["window", "language"], "fr") is True
    text = store["app_config"].read_text()
    assert text == json.dumps({"window": {"language": "fr"}, "grid": {"size": 1}}, indent=2)
    assert DataManager.get_data("app_config")["window"] == {"language": "fr"}

    theme = {"global": {"metrics": {"checkbox_size": 16}}, "components": {"name": "\u00c4"}}
    assert DataManager.update_data("theme", [], theme) is True
    assert DataManager.get_data("theme") is theme
    assert "\\u00c4" in store["theme"].read_text()


def test_failures_print_and_return_empty(store, capfd):
    assert DataManager.get_data("no_such_key") == {}
    assert DataManager.update_data("nodes", ["nodes"], []) is False
    out = capfd.readouterr().out
    assert "Error: No path registered for key 'no_such_key'." in out
    assert "Warning: Attempted to write to read-only data key 'nodes'. Operation cancelled." in out
    store["theme"].write_text("[1]")
    with pytest.raises(TypeError):
        DataManager.update_data("theme", ["a"], 1)


def test_node_configuration_folder_and_key_table():
    assert DataManager.get_data_node_configuration().name == "node_configuration"
    files = DataManager._data_files
    assert list(files) == ["custom_nodes", "project_template", "context_followups", "mandatory_nodes",
                           "app_config", "theme", "nodes_default", "nodes_plugins", "user_plugins",
                           "nodes", "port_types"]


def test_settings_folder_override_keeps_the_shipped_file_untouched(tmp_path):
    before = SHIPPED_SETTINGS.read_bytes()
    settings = tmp_path / "settings"
    env = dict(os.environ, QUORVEL_SETTINGS_DIR=str(settings))
    code = ("import Quorvel._quorvel\n"
            "from Quorvel.managers.data_manager import DataManager as D\n"
            "assert D.update_data('app_config', ['window', 'language'], 'fr')\n"
            "print(D._data_files['app_config'])\n")
    run = subprocess.run(["/usr/bin/python3", "-c", code], env=env,
                         capture_output=True, text=True, check=True)
    assert run.stdout.strip().endswith(str(settings / "app.config.json"))
    written = json.loads((settings / "app.config.json").read_text())
    shipped = json.loads(before)
    assert written["window"]["language"] == "fr"
    assert written["connection"] == shipped["connection"], "seeded from the shipped settings"
    assert SHIPPED_SETTINGS.read_bytes() == before
    assert (settings / "theme.json").is_file()


def test_catalogue_and_module_registry(store, tmp_path):
    package = tmp_path / "custom" / "pkg_x"
    package.mkdir(parents=True)
    (package / "x.json").write_text('{"version": "2.1.0", "nodes": [{"name": "Probe"}]}')
    (package / "managers").mkdir()
    (package / "managers" / "skip.json").write_text('{"nodes": [{"name": "Skipped"}]}')
    DataManager._set_data_files_for_testing({"custom_nodes": str(tmp_path / "custom"),
                                             "nodes": str(tmp_path / "all_nodes.json")})
    assert DataManager.find_json_files(tmp_path / "custom") == [package / "x.json"]
    DataManager.reload_nodes()
    assert DataManager.get_data("nodes") == {
        "nodes": [{"name": "Probe", "package_version": "2.1.0", "type": "custom.Probe"}]}

    DataManager.clear_bytecode_registry()
    DataManager.register_bytecode_path("Quorvel.config.nodes_default.pkg_x.managers.x", package / "x.py")
    paths = DataManager.get_loaded_bytecode_paths()
    assert paths == {"Quorvel.config.nodes_default.pkg_x.managers.x": package / "x.py"}
    DataManager.clear_bytecode_registry()
    assert paths and DataManager.get_loaded_bytecode_paths() == {}
