"""Plug-in archives through Quorvel.core.plugin_installer: signed archives
installed (verified copy, safe extraction, complete copy before it replaces
the old one, the manifest), local copies into the downloads folder, and
uninstall. Keys, signatures and archives are made here; the plug-in root,
downloads folder and environment are the test's own."""
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

from plugin_fixtures import (Env, installs, make_archive, make_key_pair, make_package, make_wheel, package_entries,
                             pid_alive, reports_of, sign)
from sanitizer_support import quarantine_off
from Quorvel.core.errors import SecurityError


@pytest.fixture(scope="module")
def key_pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("keys"))


@pytest.fixture
def env(tmp_path, key_pair):
    env = Env(tmp_path)
    (env.root / "keys").mkdir()
    shutil.copy(key_pair[1], env.root / "keys" / "public_key.pem")
    return env


@pytest.fixture
def downloads(env):
    return env.data / "downloaded_plugins"


def signed_archive(env, key_pair, name="7f3a.zip", entries=None, folder=None):
    archive = make_archive((folder or env.tmp / "incoming") / name, entries or package_entries("pkg_scope_tools"))
    sign(key_pair[0], archive)
    return archive


def snapshot(folder):
    """Every path below `folder` with its bytes (None for folders and links)."""
    result = {}
    for path in sorted(folder.rglob("*")) if folder.exists() else []:
        result[str(path.relative_to(folder))] = path.read_bytes() if path.is_file() and not path.is_symlink() else None
    return result


def digests(folder):
    """Every path below `folder` with the SHA-256 of its bytes, read in pieces."""
    result = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file() and not path.is_symlink():
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
            result[str(path.relative_to(folder))] = digest.hexdigest()
        else:
            result[str(path.relative_to(folder))] = None
    return result


def install(env, source, **kw):
    seen = []
    installer = kw.pop("installer", None) or env.installer()
    installer.install(source, lambda title, status: seen.append((title, status)), **kw)
    return seen


# ---- a successful installation -----------------------------------------------------------------

def test_a_signed_archive_installs_with_its_manifest(env, key_pair, capfd):
    archive = signed_archive(env, key_pair)
    seen = install(env, archive)
    assert [s for t, s in seen] == ["Preparing installation...", "Verifying Security...", "Extracting archive...",
                                    "Copying plugin files: pkg_scope_tools...", "Installation complete!"]
    assert {t for t, s in seen} == {"Installing Plugin"}
    installed = env.plugins / "pkg_scope_tools"
    assert (installed / "demo_nodes.json").read_bytes() == b'{"version": "1.0", "nodes": []}'
    assert (installed / "scope_tools.json").read_text() == json.dumps(
        {"id": "scope_tools", "name": "scope_tools", "database_id": "7f3a",
         "description": "Auto-generated manifest for plugin container", "version": "1.0.0"}, indent=2)
    out = capfd.readouterr().out
    assert "[PLUGIN INSTALLER] Verifying signature for 7f3a.zip..." in out
    assert "[PLUGIN INSTALLER] Signature Valid." in out
    # Only the package folder arrived; the archive's folder and the
    # downloads folder hold no work folder.
    assert env.entries() == ["pkg_scope_tools"]
    assert env.owners() == {"pkg_scope_tools": "7f3a"}
    assert list((env.data / "downloaded_plugins").iterdir()) == []
    assert sorted(p.name for p in archive.parent.iterdir()) == ["7f3a.zip", "7f3a.zip.sig"]


@pytest.mark.parametrize("archive_name, brought, expected", [
    # the package brings the manifest with the plug-in id: kept byte for byte
    ("scope_tools.zip", b'{"id":"scope_tools","version":"2.1"}', b'{"id":"scope_tools","version":"2.1"}'),
    # with another id: the plug-in id is added as the last key
    ("7f3a.zip", b'{"id": "scope_tools", "version": "2.1", "caf\xc3\xa9": 1}',
     b'{\n  "id": "scope_tools",\n  "version": "2.1",\n  "caf\\u00e9": 1,\n  "database_id": "7f3a"\n}'),
    # an existing database_id keeps its place and takes the new value
    ("7f3a.zip", b'{"database_id": "old", "id": "other"}',
     b'{\n  "database_id": "7f3a",\n  "id": "other"\n}'),
    # the id of the archive, but the database_id of another plug-in
    ("7f3a.zip", b'{"id": "7f3a", "database_id": "p2"}', b'{\n  "id": "7f3a",\n  "database_id": "7f3a"\n}'),
])
def test_manifest_cases(env, key_pair, archive_name, brought, expected):
    entries = package_entries("pkg_scope_tools", {"pkg_scope_tools/scope_tools.json": brought})
    install(env, signed_archive(env, key_pair, archive_name, entries))
    assert (env.plugins / "pkg_scope_tools" / "scope_tools.json").read_bytes() == expected
    assert env.owners() == {"pkg_scope_tools": archive_name[:-len(".zip")]}


META = {"id": "7f3a", "name": "Scope Tools", "description": "Scopes for every signal.", "version": "1.1.0",
        "compatibility": "2026.1.0+"}


@pytest.mark.parametrize("meta, brought, expected", [
    # the catalogue entry the archive was downloaded from names what it installs
    (META, None, {"id": "scope_tools", "name": "Scope Tools", "database_id": "7f3a",
                  "description": "Scopes for every signal.", "version": "1.1.0"}),
    # the archive's own manifest comes first; only what it lacks is taken
    (META, {"id": "7f3a", "version": "2.0.0"},
     {"id": "7f3a", "version": "2.0.0", "name": "Scope Tools", "description": "Scopes for every signal."}),
    # metadata of another plug-in, or that is no object, says nothing
    (dict(META, id="other"), None, {"id": "scope_tools", "name": "scope_tools", "database_id": "7f3a",
                                    "description": "Auto-generated manifest for plugin container",
                                    "version": "1.0.0"}),
    ("[1, 2]", None, {"id": "scope_tools", "name": "scope_tools", "database_id": "7f3a",
                      "description": "Auto-generated manifest for plugin container", "version": "1.0.0"}),
])
def test_the_manifest_records_what_was_installed(env, key_pair, meta, brought, expected):
    extra = {"pkg_scope_tools/scope_tools.json": json.dumps(brought).encode()} if brought else {}
    archive = signed_archive(env, key_pair, "7f3a.zip", package_entries("pkg_scope_tools", extra))
    (archive.parent / "7f3a.zip.meta.json").write_text(meta if isinstance(meta, str) else json.dumps(meta))
    install(env, archive)
    assert json.loads((env.plugins / "pkg_scope_tools" / "scope_tools.json").read_text()) == expected


# ---- package folders have owners ---------------------------------------------------------------

def test_an_archive_replaces_only_a_package_folder_its_own_id_installed(env, key_pair):
    install(env, signed_archive(env, key_pair, "p2.zip", package_entries("pkg_other"), folder=env.tmp / "p2"))
    before = snapshot(env.plugins)
    takeover = signed_archive(env, key_pair, "p1x.zip", package_entries("pkg_other", {"pkg_other/x.json": b"{}"}),
                              folder=env.tmp / "p1x")
    with pytest.raises(ValueError) as raised:
        env.installer().install(takeover)
    assert str(raised.value) == ("Cannot install p1x.zip: its package folder pkg_other belongs to the plug-in p2. "
                                 "Nothing was changed.")
    assert snapshot(env.plugins) == before
    # Its own plug-in updates it.
    install(env, signed_archive(env, key_pair, "p2.zip", package_entries("pkg_other", {"pkg_other/new.json": b"{}"}),
                                folder=env.tmp / "p2_newer"))
    assert (env.plugins / "pkg_other" / "new.json").exists() and env.owners() == {"pkg_other": "p2"}
    # Once p2 is uninstalled the folder is nobody's, and p1x may take the name.
    env.installer().uninstall(env.plugins / "pkg_other")
    assert env.owners() == {}
    install(env, takeover)
    assert env.owners() == {"pkg_other": "p1x"}
    assert (env.plugins / "pkg_other" / "x.json").exists()


@pytest.mark.parametrize("manifest, refusal", [
    # installed before the owners record existed: the manifest that installer wrote
    ({"id": "scope_tools", "database_id": "7f3a"}, None),
    ({"id": "7f3a"}, None),
    ({"id": "scope_tools", "database_id": "p2"}, "belongs to the plug-in p2"),
    (None, "holds a package that no plug-in archive installed"),
])
def test_a_folder_without_a_recorded_owner(env, key_pair, manifest, refusal):
    make_package(env.plugins, "pkg_scope_tools", None, manifest=manifest)
    before = snapshot(env.plugins)
    archive = signed_archive(env, key_pair)
    if refusal is None:
        install(env, archive)
        assert env.owners() == {"pkg_scope_tools": "7f3a"}
        assert (env.plugins / "pkg_scope_tools" / "demo_nodes.json").exists()
        return
    with pytest.raises(ValueError) as raised:
        env.installer().install(archive)
    assert str(raised.value) == ("Cannot install 7f3a.zip: its package folder pkg_scope_tools " + refusal +
                                 ". Nothing was changed.")
    assert snapshot(env.plugins) == before


def test_a_damaged_owners_record_owns_nothing(env, key_pair, capfd):
    install(env, signed_archive(env, key_pair))
    (env.plugins / ".package_owners.json").write_text("{ damaged")
    # The manifest still names the archive: the update goes on and the record is sound again.
    install(env, signed_archive(env, key_pair, folder=env.tmp / "again"))
    assert env.owners() == {"pkg_scope_tools": "7f3a"}
    assert "the owners record " in capfd.readouterr().out


# ---- a node type belongs to the package that declared it first ---------------------------------

OTHER_NODES = {"version": "1.0", "nodes": [{"type": "other.echo", "name": "Other",
                                            "parameters": [{"name": "Text", "type": "string"}]}]}


def nodes_archive(env, key_pair, plugin_id, folder, nodes, code=()):
    """A signed archive of `folder` whose definition file holds `nodes`, with a
    manager module for each stem of `code`."""
    entries = {folder + "/nodes.json": json.dumps({"version": "1.0", "nodes": nodes}).encode()}
    for stem in code:
        entries[folder + "/managers/" + stem + ".py"] = b"# the node's manager\n"
    return signed_archive(env, key_pair, plugin_id + ".zip", entries, folder=env.tmp / plugin_id)


def catalogue(env, tmp_path):
    """The node catalogue over the test's installation and user plug-in folders."""
    from Quorvel.managers.data_manager import DataManager

    DataManager._set_data_files_for_testing({
        "nodes_plugins": str(env.root / "Quorvel" / "config" / "nodes_plugins"),
        "user_plugins": str(env.plugins), "nodes": str(tmp_path / "all_nodes.json")})
    try:
        DataManager.reload_nodes()
        return {node["type"]: node for node in DataManager.get_data("nodes")["nodes"]}
    finally:
        DataManager._restore_data_files()


@pytest.mark.parametrize("later", ["pkg_wolf", "pkg_aardvark"])
@pytest.mark.parametrize("first_has_code, why", [
    (True, "its code is the package pkg_other's"),
    (False, "it belongs to the package pkg_other, which declared it first"),
], ids=["with code", "data only"])
def test_a_later_package_declaring_a_taken_node_type_installs_without_it(env, key_pair, capfd, tmp_path, later,
                                                                           first_has_code, why):
    install(env, nodes_archive(env, key_pair, "p_other", "pkg_other", OTHER_NODES["nodes"],
                               ["echo"] if first_has_code else []))
    own = later[len("pkg_"):] + ".howl"
    capfd.readouterr()
    seen = install(env, nodes_archive(env, key_pair, "p_later", later,
                                      [{"type": "other.echo", "name": "Wolf"}, {"type": own, "name": "Howl"}]))
    said = later + "/nodes.json: the node type 'plugins.other.echo' is left out: " + why + "."
    assert "[PLUGIN INSTALLER] " + said in capfd.readouterr().out
    assert ("Installing Plugin", said) in seen
    # The rest of the package is installed; the other package is untouched.
    kept = json.loads((env.plugins / later / "nodes.json").read_text())
    assert [node["type"] for node in kept["nodes"]] == [own]
    listed = catalogue(env, tmp_path)
    assert listed["plugins.other.echo"]["name"] == "Other"
    assert listed["plugins.other.echo"]["parameters"] == [{"name": "Text", "type": "string"}]
    assert "plugins." + own in listed


def test_the_package_whose_code_a_type_names_takes_it_from_an_earlier_declaration(env, key_pair, capfd, tmp_path):
    # pkg_wolf came first with a definition of other.echo; pkg_other, whose
    # code it is, comes later and keeps its own; the catalogue lists pkg_other's.
    install(env, nodes_archive(env, key_pair, "p_wolf", "pkg_wolf", [{"type": "other.echo", "name": "Wolf"}]))
    capfd.readouterr()
    install(env, nodes_archive(env, key_pair, "p_other", "pkg_other", OTHER_NODES["nodes"], ["echo"]))
    assert "left out" not in capfd.readouterr().out
    assert json.loads((env.plugins / "pkg_other" / "nodes.json").read_text())["nodes"] == OTHER_NODES["nodes"]
    assert catalogue(env, tmp_path)["plugins.other.echo"]["name"] == "Other"
    assert "Leaving out the node type 'plugins.other.echo' of '%s'" % (env.plugins / "pkg_wolf" / "nodes.json") \
        in capfd.readouterr().out


def test_a_node_type_of_the_installations_own_package_stays_its(env, key_pair, tmp_path):
    make_package(env.root / "Quorvel" / "config" / "nodes_plugins", "pkg_other")
    (env.root / "Quorvel" / "config" / "nodes_plugins" / "pkg_other" / "nodes.json").write_text(json.dumps(OTHER_NODES))
    seen = install(env, nodes_archive(env, key_pair, "p_other", "pkg_other",
                                      [{"type": "other.echo", "name": "Mine"}, {"type": "other.more"}], ["echo"]))
    assert ("Installing Plugin", "pkg_other/nodes.json: the node type 'plugins.other.echo' is left out: it belongs "
            "to the package pkg_other of the installation, which declared it first.") in seen
    listed = catalogue(env, tmp_path)
    assert listed["plugins.other.echo"]["name"] == "Other" and "plugins.other.more" in listed


# ---- bounded reads -------------------------------------------------------------------------------

PEAK_MEMORY_CHILD = """
import sys
import Quorvel._quorvel  # registers the bound modules under their package names
from Quorvel.core.run_paths import RunLayout
from Quorvel.core.plugin_installer import PluginInstaller
root, data, temp, uv, what, source = sys.argv[1:7]
layout = RunLayout(root=root, user_data_path=data, temp_root=temp, uv_stand_in=uv, runtime_packaged=True,
                   search_path="")
installer = PluginInstaller(data + "/plugins", layout=layout)
try:
    if what == "install":
        installer.install(source)
        for text in installer.setup_failures:
            print("SETUP FAILED: " + text)
    else:
        installer.check_all_plugins_dependencies(lambda title, status: print("REPORT " + title + ": " + status))
        for package, summaries in installer.failed_setups:
            print("STANDS: " + package + ": " + summaries[0])
    print("DONE")
except Exception as error:
    print(type(error).__name__ + ": " + str(error))
# The peak of this process's own memory since it started. The rusage the
# parent gets counts the parent's own peak too (the child starts as a copy of
# it), so it would measure the test process.
with open("/proc/self/status") as status:
    print(next(line for line in status if line.startswith("VmHWM:")))
"""


def peak_memory(env, what, source):
    """(output, peak resident bytes) of a child process that runs one operation."""
    child = subprocess.run([sys.executable, "-c", PEAK_MEMORY_CHILD, str(env.root), str(env.data), str(env.temp),
                            str(env.uv), what, str(source)], env=dict(os.environ, **quarantine_off()),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.decode()
    assert child.returncode == 0, output
    peak = re.search(r"^VmHWM:\s+(\d+) kB$", output, re.MULTILINE)
    assert peak, output
    return output, int(peak.group(1)) * 1024


def write_sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def big_json_member(env, key_pair):
    archive = env.tmp / "incoming" / "big.zip"
    archive.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in package_entries("pkg_big").items():
            z.writestr(name, data)
        with z.open("pkg_big/external_libs/post_commands.json", "w", force_zip64=True) as member:
            member.write(b'{"pip_dependencies": [], "padding": "')
            for _ in range(500):
                member.write(b" " * (1 << 20))
            member.write(b'"}')
    sign(key_pair[0], archive)
    return "install", archive, "An entry of big.zip is too large: pkg_big/external_libs/post_commands.json (a JSON " \
                               "file larger than 4194304 bytes)"


def huge_signature(env, key_pair):
    archive = signed_archive(env, key_pair, "huge.zip")
    write_sparse(archive.parent / "huge.zip.sig", 1 << 30)
    return "install", archive, "SecurityError: Invalid Signature for huge.zip. The file may have been tampered with."


def huge_description_copied_by_hand(env, key_pair):
    libs = make_package(env.plugins, "pkg_by_hand", None) / "external_libs"
    write_sparse(libs / "post_commands.json", 500 << 20)
    return "start-up", libs, ("Failed to load dependency config: the file " + str(libs / "post_commands.json") +
                              " of pkg_by_hand cannot be read: post_commands.json is larger than 4 MiB")


@pytest.mark.parametrize("case", [big_json_member, huge_signature, huge_description_copied_by_hand])
def test_files_read_whole_are_bounded(env, key_pair, case):
    from Quorvel.core.plugin_installer import recorded_setup_failures

    statvfs = os.statvfs(env.tmp)
    assert statvfs.f_bavail * statvfs.f_frsize > 64 << 20, "needs some free disk for the archives"
    # What one small installation costs, as the bound's base.
    _, baseline = peak_memory(env, "install", signed_archive(env, key_pair, "small.zip", folder=env.tmp / "small"))
    what, source, message = case(env, key_pair)
    installed = digests(env.plugins)
    output, peak = peak_memory(env, what, source)
    assert message in output
    assert peak < baseline + (64 << 20), (peak, baseline)
    after = digests(env.plugins)
    record = after.pop(".setup_failures.json", None)
    assert after == installed
    # A description found at start-up that cannot be read is a failed step of
    # its package's setup, recorded as such.
    assert (record is not None) == (what == "start-up")
    if record:
        [summary] = recorded_setup_failures(env.plugins, "pkg_by_hand")
        assert summary.startswith("The install description external_libs/post_commands.json of pkg_by_hand cannot be "
                                  "read: post_commands.json is larger than 4 MiB"), summary
    for big in env.tmp.rglob("*"):
        if big.is_file() and big.stat().st_size > 1 << 20:
            big.unlink()


# ---- bad input --------------------------------------------------------------------------------

def not_signed(env, key_pair):
    archive = signed_archive(env, key_pair)
    os.unlink(str(archive) + ".sig")
    return archive, SecurityError, "Missing digital signature for 7f3a.zip. Installation aborted."


def signed_for_other_bytes(env, key_pair):
    archive = signed_archive(env, key_pair)
    other = make_archive(env.tmp / "other.zip", package_entries("pkg_other"))
    sign(key_pair[0], other, str(archive) + ".sig")
    return archive, SecurityError, "Invalid Signature for 7f3a.zip. The file may have been tampered with."


def no_package_folder(env, key_pair):
    archive = signed_archive(env, key_pair, entries={"scope_tools/demo_nodes.json": b"{}"})
    return archive, ValueError, "No plugin package (pkg_*) found in source."


def not_a_zip(env, key_pair):
    archive = env.tmp / "incoming" / "7f3a.ZIP"
    archive.parent.mkdir(parents=True)
    archive.write_bytes(b"data")
    return archive, ValueError, "7f3a.ZIP is not a plug-in archive"


def no_zip_at_all(env, key_pair):
    archive = env.tmp / "incoming" / "7f3a.zip"
    archive.parent.mkdir(parents=True)
    archive.write_bytes(b"this is not a zip")
    sign(key_pair[0], archive)
    return archive, ValueError, "7f3a.zip is not a readable zip archive: "


def missing(env, key_pair):
    return env.tmp / "gone.zip", FileNotFoundError, "Plugin source not found: " + str(env.tmp / "gone.zip")


def no_module_name(folder):
    """A package whose folder name (after pkg_) is no module name: its nodes could never run."""
    def case(env, key_pair):
        node = {"id": 1, "name": "Echo", "type": folder[len("pkg_"):] + ".echo", "parameters": [], "outputs": []}
        entries = package_entries(folder, {folder + "/demo_nodes.json": json.dumps(
            {"version": "1.0", "nodes": [node]}).encode(), folder + "/compiled/echo.py": b"VALUE = 1\n"})
        archive = signed_archive(env, key_pair, "named.zip", entries)
        return archive, ValueError, "Cannot install %r: its name is no module name, so its nodes could never run" % folder
    case.__name__ = "folder " + folder
    return case


@pytest.mark.parametrize("case", [not_signed, signed_for_other_bytes, no_package_folder, not_a_zip, no_zip_at_all,
                                  missing] + [no_module_name(f) for f in ("pkg_my-plugin", "pkg_\u00fcn\u00ef c\u00f6d\u00e9",
                                                                          "pkg_a.b", "pkg_")],
                         ids=lambda case: case.__name__)
def test_bad_sources_change_nothing(env, key_pair, downloads, case):
    installer = env.installer()
    make_package(env.plugins, "pkg_scope_tools", None)
    before = snapshot(env.plugins)
    source, error, message = case(env, key_pair)
    with pytest.raises(error) as raised:
        installer.install(source)
    assert str(raised.value).startswith(message), str(raised.value)
    assert snapshot(env.plugins) == before
    assert list(downloads.iterdir()) == []


# ---- unsafe archives --------------------------------------------------------------------------

UNSAFE = [
    ("../evil", b"x"),
    ("/abs/evil", b"x"),
    ("C:\\evil", b"x"),
    ("a/../../evil", b"x"),
    ("pkg_scope_tools/ssh", (os.path.expanduser("~/.ssh").encode(), 0o120777)),
    ("pkg_scope_tools/device", (b"", 0o020644)),
]


@pytest.mark.parametrize("name, content", UNSAFE, ids=[n for n, _ in UNSAFE])
def test_unsafe_entries_refuse_the_whole_archive(env, key_pair, downloads, name, content):
    # The unsafe entry comes last: nothing before it may be written either.
    entries = package_entries("pkg_scope_tools")
    entries[name] = content
    archive = signed_archive(env, key_pair, entries=entries)
    installer = env.installer()
    with pytest.raises(ValueError) as raised:
        installer.install(archive)
    assert str(raised.value).startswith("Unsafe entry in 7f3a.zip: " + name + " ("), str(raised.value)
    assert list(downloads.iterdir()) == [] and list(env.plugins.iterdir()) == []
    assert [p for p in env.tmp.rglob("*evil*")] == []


def test_an_archive_over_the_entry_cap_is_refused(env, key_pair, downloads):
    entries = {"pkg_scope_tools/f%05d" % i: b"" for i in range(20001)}
    archive = signed_archive(env, key_pair, entries=entries)
    with pytest.raises(ValueError, match=r"^Unsafe entry in 7f3a.zip: pkg_scope_tools/f20000 \(more than 20000 entries\)"):
        env.installer().install(archive)
    assert list(downloads.iterdir()) == [] and list(env.plugins.iterdir()) == []


def test_what_is_installed_is_what_was_verified(env, key_pair):
    archive = signed_archive(env, key_pair)
    swapped = make_archive(env.tmp / "swap.zip", package_entries("pkg_evil"))
    installer = env.installer()
    steps = []

    def swap(step, path):
        steps.append(step)
        if step == "verified":
            shutil.copy(swapped, archive)

    installer._set_test_hook(swap)
    installer.install(archive)
    assert "verified" in steps
    assert env.entries() == ["pkg_scope_tools"]
    assert archive.read_bytes() == swapped.read_bytes()


# ---- replacing an installed copy -----------------------------------------------------------------

def test_a_failed_copy_leaves_the_old_copy_and_a_locked_old_copy_becomes_trash(env, key_pair):
    installer = env.installer()
    installer.install(signed_archive(env, key_pair))
    old = snapshot(env.plugins)
    newer = package_entries("pkg_scope_tools", {"pkg_scope_tools/new.json": b'{"new": true}'})
    archive = signed_archive(env, key_pair, "7f3a.zip", newer, folder=env.tmp / "newer")

    copied = []

    def fail_half_way(step, path):
        if step == "copying":
            copied.append(path)
            if len(copied) == 2:
                raise OSError(28, "No space left on device")

    installer._set_test_hook(fail_half_way)
    with pytest.raises(OSError, match="No space left on device"):
        installer.install(archive)
    assert snapshot(env.plugins) == old

    def locked(step, path):
        if step == "removing_old":
            raise PermissionError(13, "Permission denied", str(path))

    installer._set_test_hook(locked)
    installer.install(archive)
    names = env.entries()
    assert len(names) == 2 and names[1] == "pkg_scope_tools"
    assert names[0].startswith("_trash_pkg_scope_tools_") and names[0][len("_trash_pkg_scope_tools_"):].isdigit()
    assert (env.plugins / "pkg_scope_tools" / "new.json").exists()
    assert snapshot(env.plugins / names[0]) == {k[len("pkg_scope_tools/"):]: v for k, v in old.items()
                                                if k.startswith("pkg_scope_tools/")}
    env.installer()  # the next installer's clean-up takes the trash away
    assert env.entries() == ["pkg_scope_tools"]


def test_folder_sources(env, key_pair, capfd):
    installer = env.installer()
    inside = make_package(env.plugins, "pkg_inside", None)
    for source in (env.plugins, inside, env.data):
        with pytest.raises(ValueError, match="lies inside the plug-in folder"):
            installer.install(source)
    outside = env.tmp / "src"
    make_package(outside, "pkg_folder", None, manifest={"id": "folder", "database_id": "forged"})
    seen = install(env, outside, installer=installer)
    assert "Verifying Security..." not in [s for _, s in seen]
    assert json.loads((env.plugins / "pkg_folder" / "folder.json").read_text()) == {"id": "folder"}
    assert "database_id dropped" in capfd.readouterr().out


def test_an_archive_whose_requirements_clash_is_refused(env, key_pair):
    make_package(env.plugins, "pkg_first", {"pip_dependencies": ["quorvel-clashing==1.0"]},
                 [("quorvel-clashing", "1.0")])
    before = snapshot(env.plugins)
    libs = "pkg_second/external_libs/"
    wheel = make_wheel(env.tmp / "w", "quorvel-clashing", "2.0")
    entries = package_entries("pkg_second", {
        libs + "post_commands.json": json.dumps({"pip_dependencies": ["quorvel-clashing==2.0"]}).encode(),
        libs + wheel.name: wheel.read_bytes()})
    archive = signed_archive(env, key_pair, "second.zip", entries)
    with pytest.raises(ValueError) as raised:
        env.installer().install(archive)
    assert str(raised.value) == ("Dependency Conflict: Cannot install 'second'. Its dependencies conflict with "
                                 "already installed plugins: first")
    assert snapshot(env.plugins) == before


def test_dependencies_and_post_install_commands_of_a_verified_archive(env, key_pair):
    wheel = make_wheel(env.tmp / "w", "quorvel-archived", "1.0")
    libs = "pkg_deps/external_libs/"
    entries = package_entries("pkg_deps", {
        libs + "post_commands.json": json.dumps({
            "pip_dependencies": ["./" + wheel.name],
            wheel.name: {"post_install": [["python", "-c", "open('post_install_ran', 'w').write('yes')"]]}}).encode(),
        libs + wheel.name: wheel.read_bytes()})
    seen = install(env, signed_archive(env, key_pair, "deps.zip", entries))
    assert env.has("quorvel-archived")
    assert (env.project / "post_install_ran").read_text() == "yes"
    statuses = [s for _, s in seen]
    assert statuses.index("Copying plugin files: pkg_deps...") < statuses.index(
        "Installing local file: " + wheel.name + "...") < statuses.index("Installation complete!")


FAILING_STEPS = [
    # (what fails, post_commands.json beside the wheel, the wheel's bytes or None for a good one, the step's
    # text, the start of what the package's card says)
    ("a post-install command exits 3",
     lambda wheel: {wheel: {"post_install": [
         ["python", "-c", "print('first line'); print('second line'); raise SystemExit(3)"],
         ["python", "-c", "open('second_ran', 'w')"]]}},
     None,
     "The post-install command ['python', '-c', \"print('first line'); print('second line'); raise SystemExit(3)\"]"
     " of quorvel_failing-1.0-py3-none-any.whl exited with status 3.\nIts output began:\n    first line\n"
     "    second line",
     "The post-install command of quorvel_failing-1.0-py3-none-any.whl exited with status 3."),
    ("a post-install command cannot start",
     lambda wheel: {wheel: {"post_install": [["/nonexistent/setup-tool"]]}},
     None,
     "The post-install command ['/nonexistent/setup-tool'] of quorvel_failing-1.0-py3-none-any.whl failed: ",
     "The post-install command of quorvel_failing-1.0-py3-none-any.whl failed: "),
    ("the wheel does not install",
     lambda wheel: {wheel: {"post_install": [["python", "-c", "open('second_ran', 'w')"]]}},
     b"not a zip archive",
     "The installation of quorvel_failing-1.0-py3-none-any.whl (uv pip install) exited with status ",
     "The installation of quorvel_failing-1.0-py3-none-any.whl (uv pip install) exited with status "),
]


@pytest.mark.parametrize("what, description, wheel_bytes, step, card", FAILING_STEPS,
                         ids=[r[0] for r in FAILING_STEPS])
def test_a_failed_setup_step_is_said_and_recorded_while_the_package_stays(env, key_pair, what, description,
                                                                           wheel_bytes, step, card):
    from Quorvel.core.plugin_installer import recorded_setup_failures

    wheel = make_wheel(env.tmp / "w", "quorvel-failing", "1.0")
    libs = "pkg_failing/external_libs/"
    entries = package_entries("pkg_failing", {
        libs + "post_commands.json": json.dumps(description(wheel.name)).encode(),
        libs + wheel.name: wheel_bytes if wheel_bytes is not None else wheel.read_bytes()})
    installer = env.installer()
    seen = install(env, signed_archive(env, key_pair, "failing.zip", entries), installer=installer)
    assert ("Installing Plugin", "Installation complete!") in seen
    assert (env.plugins / "pkg_failing" / "failing.json").exists()
    [text] = installer.setup_failures
    assert text.startswith(step), text
    assert not (env.project / "second_ran").exists()
    assert "--- PLUGIN INSTALLATION FAILED ---" in env.failure_log()
    [summary] = recorded_setup_failures(env.plugins, "pkg_failing")
    assert summary.startswith(card), summary

    # A copy whose setup goes through leaves nothing recorded, and so does an uninstall.
    fixed = package_entries("pkg_failing", {libs + "post_commands.json": b"{}", libs + wheel.name: wheel.read_bytes()})
    install(env, signed_archive(env, key_pair, "failing.zip", fixed), installer=installer)
    assert installer.setup_failures == []
    assert recorded_setup_failures(env.plugins, "pkg_failing") == []
    install(env, signed_archive(env, key_pair, "failing.zip", entries), installer=installer)
    assert len(recorded_setup_failures(env.plugins, "pkg_failing")) == 1
    installer.uninstall(env.plugins / "pkg_failing")
    assert recorded_setup_failures(env.plugins, "pkg_failing") == []


def test_setup_failures_of_two_packages_are_kept_apart(env, key_pair):
    from Quorvel.core.plugin_installer import recorded_setup_failures

    installer = env.installer()
    for package, code in (("pkg_one", 4), ("pkg_two", 5)):
        wheel = make_wheel(env.tmp / package, "quorvel-" + package.replace("_", "-"), "1.0")
        libs = package + "/external_libs/"
        entries = package_entries(package, {
            libs + "post_commands.json": json.dumps(
                {wheel.name: {"post_install": [["python", "-c", "raise SystemExit(%d)" % code]]}}).encode(),
            libs + wheel.name: wheel.read_bytes()})
        install(env, signed_archive(env, key_pair, package + ".zip", entries), installer=installer)
    assert [s.endswith("exited with status 4.") for s in recorded_setup_failures(env.plugins, "pkg_one")] == [True]
    assert [s.endswith("exited with status 5.") for s in recorded_setup_failures(env.plugins, "pkg_two")] == [True]
    installer.uninstall(env.plugins / "pkg_one")
    assert recorded_setup_failures(env.plugins, "pkg_one") == []
    assert len(recorded_setup_failures(env.plugins, "pkg_two")) == 1


def setup_archive(env, key_pair, name, description, wheel_bytes=None):
    """<name>.zip holding pkg_<name> with a wheel and `description` as its
    post_commands.json (a dict of wheel file name -> its entry, built by a
    function of the wheel's name; or bytes, as they are)."""
    wheel = make_wheel(env.tmp / ("w_" + name), "quorvel-" + name.replace("_", "-"), "1.0")
    libs = "pkg_%s/external_libs/" % name
    text = description(wheel.name) if callable(description) else description
    entries = package_entries("pkg_" + name, {
        libs + "post_commands.json": text if isinstance(text, bytes) else json.dumps(text).encode(),
        libs + wheel.name: wheel_bytes if wheel_bytes is not None else wheel.read_bytes()})
    return signed_archive(env, key_pair, name + ".zip", entries), wheel.name


def printing(script):
    """A post-install entry whose one command runs `script` and exits 1."""
    return lambda wheel: {wheel: {"post_install": [["python", "-c", script + "\nraise SystemExit(1)"]]}}


WORD = "import sys\nsys.stdout.write('w' * %d)\nsys.stdout.flush()"
MIB_LINES = "import sys\nblock = ('x' * 1023 + '\\n') * 1024\nfor _ in range(200): sys.stdout.write(block)"
MIB_UNENDED = "import sys\nblock = 'u' * (1 << 20)\nfor _ in range(200): sys.stdout.write(block)"

OUTPUT_SHAPES = [
    # (name, what the failing post-install command prints, the start of the first output line the box shows)
    ("a word of 10 KiB", WORD % (10 << 10), "w" * 200),
    ("a word of 30 KiB", WORD % (30 << 10), "w" * 200),
    ("a word of 1 MiB", WORD % (1 << 20), "w" * 200),
    ("200 MiB in lines of 1 KiB", MIB_LINES, "x" * 200),
    ("200 MiB without a line end", MIB_UNENDED, "u" * 200),
]


@pytest.mark.parametrize("name, script, first", OUTPUT_SHAPES, ids=[r[0] for r in OUTPUT_SHAPES])
def test_what_a_failing_setup_prints_is_bounded_whatever_its_shape(env, key_pair, name, script, first):
    # What one small installation costs, as the bound's base.
    _, baseline = peak_memory(env, "install", signed_archive(env, key_pair, "small.zip", folder=env.tmp / "small"))
    archive, wheel = setup_archive(env, key_pair, "loud", printing(script))
    output, peak = peak_memory(env, "install", archive)
    assert "DONE" in output, output[-4000:]
    assert peak < baseline + (64 << 20), (peak, baseline)
    failure = output[output.index("SETUP FAILED: "):output.index("DONE")]
    assert failure.startswith("SETUP FAILED: The post-install command ['python', '-c', ")
    assert "of " + wheel + " exited with status 1.\nIts output began:\n    " + first in failure
    assert len(failure) < 8000, len(failure)
    log = env.failure_log()
    assert len(log) < 256 << 10 and "exit status 1" in log
    # The next two starts do not run it again, and say which package failed.
    for _ in range(2):
        output, _ = peak_memory(env, "start-up", env.plugins)
        assert "REPORT Startup: The setup of pkg_loud failed before: not tried again" in output, output[-4000:]
        assert "Installing dependencies for pkg_loud" not in output
        assert "STANDS: pkg_loud: The post-install command of " + wheel + " exited with status 1." in output


CANNOT_RUN = [
    # (what, post_commands.json, the start of the failed step, the start of its summary on the card)
    ("a cut install description", b'{"pip_dependencies": ["quorvel-x"], "quorvel',
     "The install description external_libs/post_commands.json of pkg_odd cannot be read: ",
     "The install description external_libs/post_commands.json of pkg_odd cannot be read: "),
    ("an install description that is no object", b"[1, 2]",
     "The install description external_libs/post_commands.json of pkg_odd cannot be read: post_commands.json is not "
     "a JSON object", "The install description external_libs/post_commands.json of pkg_odd cannot be read: "),
    ("a requirement list that is no list", {"pip_dependencies": "quorvel-x>=1"},
     "The dependency list of pkg_odd failed: nothing of it was installed: pip_dependencies is not a list of texts",
     "The dependency list of pkg_odd failed: "),
    ("a requirement list too long", {"pip_dependencies": ["quorvel-x%d" % k for k in range(1001)]},
     "The dependency list of pkg_odd failed: nothing of it was installed: pip_dependencies lists 1001 entries; at "
     "most 1000 are taken", "The dependency list of pkg_odd failed: "),
    ("a post-install list that is no list", lambda wheel: {wheel: {"post_install": "python -c 1"}},
     "The post-install commands of quorvel_odd-1.0-py3-none-any.whl failed: post_install of "
     "quorvel_odd-1.0-py3-none-any.whl is not a list of commands", "The post-install commands of "),
    ("a post-install list too long", lambda wheel: {wheel: {"post_install": [["python", "-c", "1"]] * 101}},
     "The post-install commands of quorvel_odd-1.0-py3-none-any.whl failed: post_install of "
     "quorvel_odd-1.0-py3-none-any.whl lists 101 commands; at most 100 are run", "The post-install commands of "),
    ("a post-install argument too long", lambda wheel: {wheel: {"post_install": [["python", "-c", "#" * (65 << 10)]]}},
     "The post-install commands of quorvel_odd-1.0-py3-none-any.whl failed: a post_install command of "
     "quorvel_odd-1.0-py3-none-any.whl has an argument longer than 65536 bytes", "The post-install commands of "),
]


@pytest.mark.parametrize("what, description, step, card", CANNOT_RUN, ids=[r[0] for r in CANNOT_RUN])
def test_a_setup_step_that_cannot_run_is_a_failed_step_of_the_installed_package(env, key_pair, what, description,
                                                                                step, card):
    from Quorvel.core.plugin_installer import recorded_setup_failures

    archive, _ = setup_archive(env, key_pair, "odd", description)
    installer = env.installer()
    seen = install(env, archive, installer=installer)
    assert ("Installing Plugin", "Installation complete!") in seen
    assert (env.plugins / "pkg_odd" / "odd.json").exists()
    [text] = installer.setup_failures
    assert text.startswith(step), text
    [summary] = recorded_setup_failures(env.plugins, "pkg_odd")
    assert summary.startswith(card), summary
    assert "pkg_odd" in env.failure_log()
    # The next start runs nothing of it and names it.
    env.clear_calls()
    reports = reports_of(installer)
    assert "Startup: The setup of pkg_odd failed before: not tried again" in reports, reports
    assert installs(env) == []
    assert [package for package, _ in installer.failed_setups] == ["pkg_odd"]


def broken_wheel_package(env, name):
    """pkg_<name> in the plug-in root whose one archive pip cannot install."""
    libs = make_package(env.plugins, "pkg_" + name, None) / "external_libs"
    (libs / ("quorvel_%s-1.0-py3-none-any.whl" % name)).write_bytes(b"not a zip archive")
    return libs


def tried(env):
    """The packages whose archives the uv calls since the last clear_calls tried to install."""
    return sorted(Path(argv[2]).parent.parent.name for argv in env.argvs("pip", "install"))


def test_a_failed_setup_is_run_again_only_by_a_retry_never_at_a_start(env):
    first, second = broken_wheel_package(env, "first"), broken_wheel_package(env, "second")
    installer = env.installer()
    reports_of(installer)
    assert tried(env) == ["pkg_first", "pkg_second"]
    assert sorted(p for p, _ in installer.failed_setups) == ["pkg_first", "pkg_second"]
    assert installer.changed_since_failure == []
    # Starts run none of them and name both: as they were, after a new copy
    # of one package (named as changed), after a new environment (both).
    for changes, changed in ((lambda: None, []), (lambda: None, []),
                             (lambda: (first / "post_commands.json").write_text('{"x": 1}'), ["pkg_first"]),
                             (lambda: shutil.rmtree(env.project / ".venv"), ["pkg_first", "pkg_second"])):
        changes()
        env.clear_calls()
        fresh = env.installer()
        reports = reports_of(fresh)
        assert tried(env) == [], env.calls()
        for package in ("pkg_first", "pkg_second"):
            assert "Startup: The setup of %s failed before: not tried again" % package in reports
        assert sorted(p for p, _ in fresh.failed_setups) == ["pkg_first", "pkg_second"]
        assert sorted(fresh.changed_since_failure) == changed
    # Retry asks for it; a package gone leaves the record with it.
    env.clear_calls()
    installer.retry_setup(env.plugins / "pkg_second")
    assert tried(env) == ["pkg_second"]
    assert len(installer.setup_failures) == 1
    shutil.rmtree(env.plugins / "pkg_first")
    reports_of(installer)
    assert [p for p, _ in installer.failed_setups] == ["pkg_second"]
    # A retry that goes through leaves nothing recorded.
    make_wheel(second, "quorvel-second", "1.0")
    installer.retry_setup(env.plugins / "pkg_second")
    assert installer.setup_failures == []
    reports_of(installer)
    assert installer.failed_setups == []
    for outside in (env.tmp, env.plugins, second, env.tmp / "pkg_absent"):
        with pytest.raises(ValueError, match="^Cannot set up "):
            installer.retry_setup(outside)


HOLDING = ("import os, subprocess, sys, time\n"
           "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(300)'])\n"
           # A grandchild that left the tree: its parent gone, a session of its own.
           "read, write = os.pipe()\n"
           "if os.fork() == 0:\n"
           "    os.setsid()\n"
           "    if os.fork() == 0:\n"
           "        os.write(write, str(os.getpid()).encode())\n"
           "        time.sleep(300)\n"
           "    os._exit(0)\n"
           "os.close(write)\n"
           "detached = os.read(read, 20).decode()\n"
           "open(%r, 'w').write('%%d %%d %%s' %% (os.getpid(), child.pid, detached))\n"
           "time.sleep(300)")


def wait_gone(pids):
    """True once none of `pids` runs (killed, a process still takes its moment to go)."""
    deadline = time.monotonic() + 30
    while any(pid_alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not any(pid_alive(p) for p in pids)


def test_a_cancel_ends_the_setup_command_with_all_it_started(env, key_pair):
    pids = env.tmp / "holding.pids"
    archive, wheel = setup_archive(env, key_pair, "held", lambda w: {w: {"post_install": [
        ["python", "-c", HOLDING % str(pids)], ["python", "-c", "open('second_ran', 'w')"]]}})
    installer = env.installer()
    seen = install(env, archive, installer=installer, cancelled=lambda: pids.exists() and pids.read_text() != "")
    started = [int(p) for p in pids.read_text().split()]
    assert len(started) == 3
    assert wait_gone(started)
    [text] = installer.setup_failures
    assert text.startswith("The post-install command ['python', '-c', "), text
    assert text.endswith(" of %s failed: cancelled before it ended" % wheel), text
    assert ("Installing Plugin", "Setup cancelled.") in seen
    assert not (env.project / "second_ran").exists()
    assert (env.plugins / "pkg_held" / "held.json").exists()


def test_a_setup_command_ends_when_the_process_installing_is_killed_outright(env, key_pair):
    """The process that installs (the editor) killed with no chance to end
    anything itself: the setup command and all it started, the detached
    grandchild too, go with it."""
    pids = env.tmp / "holding.pids"
    archive, _ = setup_archive(env, key_pair, "orphaned", lambda w: {w: {"post_install": [
        ["python", "-c", HOLDING % str(pids)]]}})
    installing = subprocess.Popen([sys.executable, "-c", PEAK_MEMORY_CHILD, str(env.root), str(env.data),
                                   str(env.temp), str(env.uv), "install", str(archive)],
                                  env=dict(os.environ, **quarantine_off()), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while not (pids.exists() and pids.read_text() != "") and installing.poll() is None and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        started = [int(p) for p in pids.read_text().split()] if pids.exists() else []
        assert len(started) == 3, (started, installing.poll())
    finally:
        installing.kill()
        installing.wait()
    assert wait_gone(started)


# What a post-install command leaves running when it ends: a child that
# holds its output, a grandchild that left the tree for a session of its own.
LEAVES = {
    "a child holding the output": (
        "import subprocess, sys\n"
        "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(300)'])\n"
        "open(%(pids)r, 'w').write(str(child.pid))\n"),
    "a detached grandchild": (
        "import os, sys, time\n"
        "read, write = os.pipe()\n"
        "if os.fork() == 0:\n"
        "    os.setsid()\n"
        "    if os.fork() == 0:\n"
        "        os.write(write, str(os.getpid()).encode())\n"
        "        time.sleep(300)\n"
        "    os._exit(0)\n"
        "os.close(write)\n"
        "open(%(pids)r, 'w').write(os.read(read, 20).decode())\n"),
}
# How the command itself ends, and what the setup then says of it (None: it went through).
ENDINGS = [
    ("print('set up')", None),
    ("print('no licence'); raise SystemExit(1)", "exited with status 1."),
    ("import os, signal; print('bye'); os.kill(os.getpid(), signal.SIGKILL)", "was ended by signal 9 (SIGKILL)."),
]


@pytest.mark.parametrize("leaves", sorted(LEAVES))
@pytest.mark.parametrize("ending, said", ENDINGS)
def test_a_setup_step_ends_with_its_command_and_ends_what_it_left(env, key_pair, leaves, ending, said):
    pids = env.tmp / "left.pids"
    script = LEAVES[leaves] % {"pids": str(pids)} + ending
    archive, wheel = setup_archive(env, key_pair, "leaver", lambda w: {w: {"post_install": [["python", "-c", script]]}})
    # A command that waited on what it left would end by this time-out instead.
    installer = env.installer(post_install_timeout=90)
    install(env, archive, installer=installer)
    left = [int(p) for p in pids.read_text().split()]
    assert wait_gone(left)
    if said is None:
        assert installer.setup_failures == []
        return
    [text] = installer.setup_failures
    assert text.startswith("The post-install command ['python', '-c', "), text
    headline = text.split("\n")[0]
    assert headline.endswith(" of %s %s" % (wheel, said)), headline


def test_a_cancel_before_the_copy_changes_nothing(env, key_pair):
    archive, _ = setup_archive(env, key_pair, "early", {"pip_dependencies": ["quorvel-early"]})
    before = snapshot(env.plugins)
    with pytest.raises(RuntimeError, match="^Cancelled before anything was installed.$"):
        env.installer().install(archive, cancelled=lambda: True)
    assert snapshot(env.plugins) == before


def test_a_package_with_dependencies_fails_before_the_copy_when_there_is_no_uv(env, key_pair, downloads):
    env.layout.uv_stand_in = None
    installer = env.installer()
    entries = package_entries("pkg_deps", {"pkg_deps/external_libs/post_commands.json": b'{"pip_dependencies": []}'})
    with pytest.raises(FileNotFoundError, match="^Could not find 'uv'. Please ensure it is installed.$"):
        installer.install(signed_archive(env, key_pair, "deps.zip", entries))
    assert list(env.plugins.iterdir()) == [] and list(downloads.iterdir()) == []


# ---- local copies ------------------------------------------------------------------------------

def test_download_plugin_copies_an_archive_and_its_signature(env, key_pair, downloads):
    archive = signed_archive(env, key_pair, "my-plugin_1.0.zip")
    os.utime(archive, (1_600_000_000, 1_600_000_000))
    seen = []
    copy = env.installer().download_plugin(archive, lambda t, s: seen.append((t, s)))
    assert copy == downloads / "my-plugin_1.0.zip"
    assert copy.read_bytes() == archive.read_bytes() and int(copy.stat().st_mtime) == 1_600_000_000
    assert (downloads / "my-plugin_1.0.zip.sig").read_bytes() == (archive.parent / "my-plugin_1.0.zip.sig").read_bytes()
    assert seen == [("Downloading Plugin", "Starting download..."),
                    ("Downloading Plugin", "Copying to my-plugin_1.0.zip..."),
                    ("Downloading Plugin", "Download complete!")]
    assert sorted(p.name for p in downloads.iterdir()) == ["my-plugin_1.0.zip", "my-plugin_1.0.zip.sig"]


def test_download_plugin_refuses_what_is_not_a_plug_in_archive(env, downloads):
    installer = env.installer()
    for name in ("bad name!.zip", "x.tar", "..zip"):
        source = env.tmp / name
        source.write_bytes(b"x")
        with pytest.raises(ValueError, match="is not a plug-in archive"):
            installer.download_plugin(source)
    folder = env.tmp / "folder.zip"
    folder.mkdir()
    with pytest.raises(ValueError, match="is not a plug-in archive"):
        installer.download_plugin(folder)
    with pytest.raises(FileNotFoundError, match="^Plugin source not found: "):
        installer.download_plugin(env.tmp / "absent.zip")
    assert list(downloads.iterdir()) == []


# ---- uninstall ------------------------------------------------------------------------------------

def test_uninstall_refuses_everything_but_a_package_of_the_root(env):
    installer = env.installer()
    home = env.tmp / "home"
    (home / ".ssh").mkdir(parents=True)
    (home / ".ssh" / "id").write_text("secret")
    (env.plugins / "pkg_home").symlink_to(home, target_is_directory=True)
    outside = make_package(env.tmp / "elsewhere", "pkg_outside", None)
    make_package(env.plugins, "pkg_kept", None)
    before = snapshot(env.tmp)
    for target in ("", ".", "..", env.data, env.plugins, env.plugins / "pkg_home", outside,
                   env.plugins / "pkg_kept" / "external_libs"):
        with pytest.raises(ValueError, match="^Refusing to uninstall "):
            installer.uninstall(target)
    assert snapshot(env.tmp) == before


def test_uninstall_removes_the_package(env, capfd):
    installer = env.installer()
    package = make_package(env.plugins, "pkg_gone", {"pip_dependencies": []})
    installer.uninstall(package)
    assert not package.exists()
    installer.uninstall(package)
    out = capfd.readouterr().out
    assert "[PLUGIN INSTALLER] Plugin directory deleted: " + str(package) in out
    assert "[PLUGIN INSTALLER] Plugin directory not found: " + str(package) in out


def test_trash_names():
    from Quorvel.core.plugin_installer import PluginInstaller

    assert PluginInstaller.trash_name("pkg_a", 1700000000) == "_trash_pkg_a_1700000000"


# ---- secrets in what commands print --------------------------------------------------------------

# (a line a command prints, the secret in it); every form the blanking knows.
SECRET_LINES = [
    ("password=hunter2", "hunter2"),
    ("token: abc123xyz", "abc123xyz"),
    ("Authorization: Bearer sekrit-bearer-77", "sekrit-bearer-77"),
    ("fetching https://alice:pa55word@example.invalid/x", "pa55word"),
    ("API_KEY='k3y-quoted'", "k3y-quoted"),
    ('"secret": "s3cr3t-json"', "s3cr3t-json"),
    ("PASSWD = hunter4", "hunter4"),
    ("api-key:key-99 next", "key-99"),
]


def secret_output(last):
    """Python that prints the table, line by line, then `last` without a line
    end. The secrets travel encoded: what is judged is what the command
    prints, not the command's own text, which the log names too."""
    text = "".join(line + "\n" for line, _ in SECRET_LINES) + last
    return ("import base64, sys\nsys.stdout.write(base64.b64decode(%r).decode())\nsys.stdout.flush()\n"
            % base64.b64encode(text.encode()).decode())


def test_secrets_are_blanked_where_output_is_collected_on_every_surface(env, key_pair, capfd):
    """The uv that installs the archive and the post-install command both
    print every secret form (the last one on a line without an end): what
    the progress reports, standard output, the setup failure's text (the
    box), the record (the card and the start-up notice), the start-up
    check's names and the failure log hold is the blanked form only."""
    secrets = [secret for _, secret in SECRET_LINES] + ["unended-s3cret"]
    # A uv that prints them as it installs, then does its work.
    printing_uv = env.tmp / "bin" / "printing-uv"
    printing_uv.write_text("#!/usr/bin/python3\nimport os, sys\n" + secret_output("token=unended-s3cret\n") +
                           "os.execv(%r, [%r] + sys.argv[1:])\n" % (str(env.uv), str(env.uv)))
    printing_uv.chmod(0o755)
    env.layout.uv_stand_in = printing_uv
    archive, wheel = setup_archive(env, key_pair, "secretive", lambda w: {w: {"post_install": [
        ["python", "-c", secret_output("password=unended-s3cret") + "raise SystemExit(1)"]]}})
    installer = env.installer()
    seen = install(env, archive, installer=installer)
    reports = [status for _, status in seen]
    [failure] = installer.setup_failures
    record = (env.plugins / ".setup_failures.json").read_text()
    log = env.failure_log()
    check = env.installer()
    reports_of(check)
    [(package, summaries)] = check.failed_setups
    out = capfd.readouterr().out
    surfaces = {"progress reports": "\n".join(reports), "standard output": out, "the failure's text": failure,
                "the record": record, "the failure log": log, "the start-up names": "\n".join(summaries)}
    for name, text in surfaces.items():
        for secret in secrets:
            assert secret not in text, (name, secret, text[:3000])
    # What was printed is there, blanked: each form keeps its name.
    assert "password=***" in failure and "Its output began:" in failure, failure
    assert "[UV] Authorization: *** ***" in out and "[UV] fetching https://***@example.invalid/x" in out, out[-3000:]
    assert "password=***" in log and "API_KEY=***" in log, log
    assert any(r == "token=***" for r in reports), reports
