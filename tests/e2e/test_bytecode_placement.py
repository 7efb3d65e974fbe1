"""Where the byte code of the Python the editor runs goes: a compile and a
run (the editor's interpreter loads the shipped node packages' managers and
the run-time modules, the graph process imports the run-time modules and the
packages' compiled modules) leave a source-tree checkout as git sees it, its
ignored files included, and a packaged installation byte for byte as it was;
the byte code is in the user's cache folder ($XDG_CACHE_HOME/Harvolinde,
~/.cache/Harvolinde without it)."""
import hashlib
import subprocess
from pathlib import Path

from editor_harness import Editor
from packaged_install import free_port, install_packaged

SOURCE = Path(__file__).resolve().parents[2]
# The editor decides where byte code goes, not the test run's setting.
WRITES_BYTECODE = {"PYTHONDONTWRITEBYTECODE": None, "PYTHONPYCACHEPREFIX": None}

HELLO_GRAPH = {
    "nodes": [{"local_name": "start", "type": "default.mandatory.begin"},
              {"local_name": "say", "type": "default.debug.print", "x": 250, "y": 40}],
    "connections": [{"src": "start", "src_port": "exec_out", "dst": "say", "dst_port": "exec_in"}],
    "parameters": [{"node": "say", "param": "ToPrint", "value": "Hello"}],
}


def compile_and_run(home, environment, **editor):
    editor = Editor(home, environment=environment, **editor).start()
    try:
        editor.clear()
        status, built = editor.post("/api/workspace/build_graph", HELLO_GRAPH)
        assert status == 200, built
        assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
        status, run = editor.post("/api/execution/run", {})
        assert "Print node : Hello" in run["stdout"], run
    finally:
        editor.stop()
    return editor.output()


def files_of(folder, leave_out=()):
    """Every file below `folder` (but those below `leave_out`) with its size and digest."""
    found = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder)
        if any(relative.parts[:len(Path(out).parts)] == Path(out).parts for out in leave_out):
            continue
        if path.is_file() and not path.is_symlink():
            found[str(relative)] = hashlib.sha256(path.read_bytes()).hexdigest()
        elif path.is_dir() and path.name == "__pycache__":
            found[str(relative) + "/"] = None
    return found


def byte_code_in(folder):
    return sorted(p for p in folder.rglob("*.pyc")) if folder.exists() else []


def test_a_source_tree_run_writes_no_byte_code_into_the_checkout(tmp_path):
    def state():
        status = subprocess.run(["git", "-C", str(SOURCE), "status", "--porcelain", "--ignored"],
                                capture_output=True, text=True, check=True).stdout
        # The private environment of a source-tree run is the one thing a run
        # may change there (the README says so).
        return status, files_of(SOURCE / "Quorvel", leave_out=["utils/uv"])

    cache = tmp_path / "cache"
    before = state()
    output = compile_and_run(tmp_path / "home", dict(WRITES_BYTECODE, XDG_CACHE_HOME=str(cache)))
    assert state() == before, output
    written = byte_code_in(cache / "Harvolinde" / "pycache")
    # The run-time base of the graph process and the shipped managers.
    assert any(p.name.startswith("compiled_node.") for p in written), written
    assert any("nodes_default" in p.parts for p in written), written


def test_a_packaged_installation_stays_as_it_was_after_a_compile_and_a_run(tmp_path):
    prefix = install_packaged(tmp_path / "install")
    installed = files_of(prefix)
    assert not any(name.endswith(".pyc") or name.endswith("__pycache__/") for name in installed)
    home = tmp_path / "home"
    compile_and_run(home, dict(WRITES_BYTECODE, XDG_CACHE_HOME=None), executable=prefix / "quorvel",
                    port=free_port(), start_timeout=600)
    assert files_of(prefix) == installed
    written = byte_code_in(home / ".cache" / "Harvolinde" / "pycache")
    assert any(p.name.startswith("compiled_node.") for p in written), written
