"""A signed plug-in archive installed through the binding into a packaged
installation's user plug-in folder: the editor started afterwards lists the
package's node types."""
import json
import shutil
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "python"))

import Quorvel._quorvel  # noqa: E402,F401  (registers the bound modules)
from editor_harness import Editor  # noqa: E402
from packaged_install import free_port, install_packaged, user_data  # noqa: E402
from plugin_fixtures import make_key_pair, sign  # noqa: E402
from Quorvel.core.plugin_installer import PluginInstaller  # noqa: E402
from Quorvel.core.run_paths import RunLayout  # noqa: E402

PROBE = {
    "id": 99001, "name": "Probe", "type": "scope_tools.probe", "category": "Scope",
    "description": "Reads one probe.", "main_input": True, "main_output": True,
    "parameters": [], "fields": [], "outputs": [],
}


def test_an_installed_archive_brings_its_node_types_to_the_editor(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    private, public = make_key_pair(tmp_path / "keys")
    assert (prefix / "keys" / "public_key.pem").is_file()  # the installation ships its key
    shutil.copy(public, prefix / "keys" / "public_key.pem")

    archive = tmp_path / "incoming" / "7f3a.zip"
    archive.parent.mkdir()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("pkg_scope_tools/scope_nodes.json", json.dumps({"version": "1.0.0", "nodes": [PROBE]}))
    sign(private, archive)

    home = tmp_path / "home"
    data = user_data(home)
    data.mkdir(parents=True)
    (tmp_path / "tmp").mkdir()
    layout = RunLayout(root=prefix, user_data_path=data, temp_root=tmp_path / "tmp",
                       uv_stand_in=prefix / "quorvel-uv", runtime_packaged=True, search_path="")
    PluginInstaller(data / "plugins", layout=layout).install(archive)
    manifest = json.loads((data / "plugins" / "pkg_scope_tools" / "scope_tools.json").read_text())
    assert manifest["database_id"] == "7f3a"

    editor = Editor(home, executable=prefix / "quorvel", port=free_port()).start()
    try:
        status, record = editor.get("/api/nodes/list_types", filter="scope_tools")
    finally:
        editor.stop()
    assert status == 200, record
    assert [n["type"] for n in record["nodes"]] == ["plugins.scope_tools.probe"], record
