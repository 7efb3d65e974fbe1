"""A start of the real editor with an oversized JSON file in an installed
plug-in's folder (a node definition file, a translations file and an
install description of 500 MB each, put there by hand, not through an
archive) and an oversized owners record beside the packages: each is named
by its path (per read) and skipped before it is read, the package's other definitions are listed,
and the start's peak memory stays as close to that of the same start without
the files as reading one whole would not."""
import sys
from pathlib import Path

from editor_harness import Editor
from packaged_install import user_data

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from sanitizer_support import quarantine_off  # noqa: E402

HUGE = 500 * 1024 * 1024
# Peak resident memory of the whole start, above that of the same start
# without the oversized files, measured alike (the sanitizer build's runtime
# and shadow make every start several hundred megabytes larger, and its
# quarantine, off here, would keep what a start freed). Reading one of the
# files whole would take 500 MB more.
PEAK_ABOVE_PLAIN_START = 100 * 1024 * 1024


def sparse(path, size, head=b""):
    """A file of `size` bytes that takes no disk space beyond `head`."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        out.write(head)
        out.truncate(size)
    return path


def peak_resident_bytes(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


def plugin_home(tmp_path, name):
    """A HOME whose installed plug-in has a sound definition file."""
    home = tmp_path / name
    package = user_data(home) / "plugins" / "pkg_big"
    package.mkdir(parents=True)
    (package / "sound_nodes.json").write_text('{"version": "1.2.0", "nodes": [{"type": "big.ok", "name": "OK"}]}')
    return home, package


def started(home):
    """The editor's peak resident memory once started in `home`, its node
    types listed, and the editor (stopped)."""
    editor = Editor(home, environment=quarantine_off()).start()
    try:
        peak = peak_resident_bytes(editor.process.pid)
        listed = editor.ok("GET", "/api/nodes/list_types")
    finally:
        editor.stop()
    return peak, listed, editor


def test_oversized_plugin_json_files_are_named_and_skipped_at_start_up(tmp_path):
    plain_home, _ = plugin_home(tmp_path, "plain")
    home, package = plugin_home(tmp_path, "home")
    definitions = sparse(package / "huge_nodes.json", HUGE, b'{"version": "1.0.0", "nodes": [')
    translations = sparse(package / "locales" / "en.json", HUGE, b'{"nodes": {')
    description = sparse(package / "external_libs" / "post_commands.json", HUGE, b'{"pip_dependencies": [')
    owners = sparse(package.parent / ".package_owners.json", HUGE, b'{"pkg_big": "')

    plain_peak, _, _ = started(plain_home)
    peak, listed, editor = started(home)
    output = editor.output()
    assert peak - plain_peak < PEAK_ABOVE_PLAIN_START, "peak resident memory %d MiB, %d MiB without the files" % (
        peak >> 20, plain_peak >> 20)
    # A source-tree start builds the catalogue twice (the data store's set-up
    # and the start-up step): one line each.
    lines = [line for line in output.splitlines() if str(definitions) in line]
    assert lines and all("too large" in line and line.endswith("Skipping.") for line in lines), output
    lines = [line for line in output.splitlines() if str(translations) in line]
    assert len(lines) == 1 and "too large" in lines[0], output
    assert "plugins.big.ok" in str(listed), listed
    # The install description and the owners record: each named by its path
    # (the description with its package) where it is read.
    lines = [line for line in output.splitlines() if str(description) in line]
    assert lines and all("of pkg_big cannot be read" in line for line in lines), output
    lines = [line for line in output.splitlines() if str(owners) in line]
    assert lines and all("the owners record" in line for line in lines), output
