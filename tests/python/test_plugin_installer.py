"""The plug-in installer as a script uses it (Quorvel.core.plugin_installer):
the private environment, the start-up dependency check, requirement entries,
removal, the lock, time-outs, post-install commands, trash and failure log.

Every test works on a run layout of its own with a real environment made by
the uv stand-in (Debian's python3, system site packages) and wheels written
here; a recording uv in front of the stand-in shows the argument lists."""
import json
import os
import subprocess
import sys
import threading
import time

import pytest

from plugin_fixtures import Env, make_package, make_wheel
from Quorvel.core.plugin_installer import PluginInstaller, log_plugin_install_error

EMBEDDED = "%d.%d.%d" % sys.version_info[:3]


@pytest.fixture
def env(tmp_path):
    return Env(tmp_path)


def reports_of(installer):
    seen = []
    installer.check_all_plugins_dependencies(lambda title, status: seen.append(title + ": " + status))
    return seen


def installs(env):
    """uv commands that install something."""
    return env.argvs("add") + env.argvs("pip", "install")


# ---- the environment ------------------------------------------------------------------------

def test_construction_makes_the_folders_and_keeps_requirements_plug_ins_added(env):
    env.installer()
    assert env.plugins.is_dir() and (env.data / "downloaded_plugins").is_dir()
    project_file = env.project / "pyproject.toml"
    assert '"numpy"' in project_file.read_text()

    libs = make_package(env.plugins, "pkg_adds", {"pip_dependencies": ["quorvel-kept>=1.0"]},
                        [("quorvel-kept", "1.0")]) / "external_libs"
    installer = env.installer()
    installer._install_dependencies_to_uv(libs)
    assert '"quorvel-kept>=1.0"' in project_file.read_text()

    # A new installer merges the installation's file in: what uv add
    # recorded stays, a requirement new in the installation arrives.
    template = env.root / "Quorvel" / "utils" / "uv" / "pyproject.toml"
    template.write_text(template.read_text().replace('"numpy",', '"numpy",\n    "packaging",'))
    env.installer()
    text = project_file.read_text()
    assert '"quorvel-kept>=1.0"' in text and '"packaging"' in text and '"numpy"' in text


def test_source_tree_environment_is_not_synchronised(tmp_path, capfd):
    env = Env(tmp_path, packaged=False)
    env.installer()
    assert "Dev mode: skipping uv project file sync (already in source tree)" in capfd.readouterr().out
    assert env.project == env.root / "Quorvel" / "utils" / "uv"


@pytest.mark.parametrize("reported, rebuilt", [("3.13.9", True), (EMBEDDED, False)])
def test_an_interpreter_of_another_version_is_rebuilt(env, reported, rebuilt, capfd):
    fake = env.python
    fake.parent.mkdir(parents=True)
    script = "#!/bin/sh\necho %s\n" % reported
    fake.write_text(script)
    fake.chmod(0o755)
    installer = env.installer()
    assert installer._get_or_create_venv_python() == fake
    out = capfd.readouterr().out
    if rebuilt:
        assert ("Python version mismatch: venv has 3.13.9, expected %s. Recreating venv..." % EMBEDDED) in out
        version = subprocess.run([str(fake), "-c", "import sys; print(sys.version_info[:3])"],
                                 capture_output=True, text=True, check=True).stdout
        assert version.strip() == str(sys.version_info[:3])
        assert len(env.argvs("venv")) == 1 and env.argvs("venv")[0][-1] == EMBEDDED
    else:
        assert fake.read_text() == script
        assert env.argvs("venv") == []


def test_no_uv_means_no_check_and_nothing_else(tmp_path, capfd):
    env = Env(tmp_path)
    env.layout.uv_stand_in = None
    installer = env.installer()
    assert reports_of(installer) == ["Startup: Checking environment..."]
    assert ("[PLUGIN INSTALLER] Cannot check dependencies: Could not find 'uv'. Please ensure it is installed."
            in capfd.readouterr().out)
    with pytest.raises(FileNotFoundError, match="Could not find 'uv'"):
        installer._get_uv_executable()


def test_command_output_is_streamed_line_by_line(env, capfd):
    installer = env.installer()
    seen = []
    code, output = installer._run_command_with_progress(
        ["/bin/sh", "-c", "echo a; echo; echo '  b  ' >&2; exit 2"], str(env.tmp), dict(os.environ),
        lambda title, status: seen.append((title, status)), "Title")
    assert (code, output) == (2, "a\nb")
    assert seen == [("Title", "a"), ("Title", "b")]
    assert "[UV] a\n[UV] b\n" in capfd.readouterr().out


# ---- the start-up check ----------------------------------------------------------------------

def wheel_only(root):
    make_package(root, "pkg_wheel", None, [("quorvel-wheel-only", "1.0")])


def registry_from_own_archives(root):
    make_package(root, "pkg_registry", {"pip_dependencies": ["quorvel-from-registry>=1.0"]},
                 [("quorvel-from-registry", "1.0")])


def clashing_pair(root):
    make_package(root, "pkg_clash_a", {"pip_dependencies": ["quorvel-clash==1.0"]}, [("quorvel-clash", "1.0")])
    make_package(root, "pkg_clash_b", {"pip_dependencies": ["quorvel-clash==2.0"]}, [("quorvel-clash", "2.0")])


def not_json(root):
    make_package(root, "pkg_broken", "{ not json")


def file_named_external_libs(root):
    (root / "pkg_file").mkdir(parents=True)
    (root / "pkg_file" / "external_libs").write_text("not a folder")


STARTUP_CASES = [
    # fixture, distributions installed, reports, printed, warning expected
    (wheel_only, ["quorvel-wheel-only"],
     ["Startup: Checking dependencies for pkg_wheel...", "Startup: Installing dependencies for pkg_wheel...",
      "Installing Dependencies: Installing local file: quorvel_wheel_only-1.0-py3-none-any.whl..."],
     ["Successfully installed quorvel_wheel_only-1.0-py3-none-any.whl"], False),
    (registry_from_own_archives, ["quorvel-from-registry"],
     ["Startup: Installing dependencies for pkg_registry...",
      "Installing Dependencies: Resolving packages: quorvel-from-registry>=1.0..."],
     ["Adding PyPI packages to project: ['quorvel-from-registry>=1.0']"], False),
    (clashing_pair, ["quorvel-clash"],
     ["Startup: Warning: Plugins have conflicting dependencies.", "Startup: Checking dependencies for pkg_clash_b..."],
     ["WARNING: Global dependency conflict detected in current environment:"], True),
    (not_json, [], ["Startup: Checking dependencies for pkg_broken..."],
     ["[PLUGIN INSTALLER] Failed to load dependency config: "], False),
    (file_named_external_libs, [], [], [], False),
]


@pytest.mark.parametrize("fixture, installed, reports, printed, warned", STARTUP_CASES,
                         ids=[c[0].__name__ for c in STARTUP_CASES])
def test_startup_check(env, capfd, fixture, installed, reports, printed, warned):
    fixture(env.plugins)
    installer = env.installer()
    seen = reports_of(installer)
    out = capfd.readouterr().out
    assert seen[0] == "Startup: Checking environment..."
    for report in reports:
        assert report in seen, seen
    for line in printed:
        assert line in out, out
    assert ("Startup: Warning: Plugins have conflicting dependencies." in seen) == warned
    assert "Checking dependencies for pkg_file" not in " ".join(seen)
    for distribution in installed:
        assert env.has(distribution)
    if not installed:
        assert installs(env) == []
    # Everything is there now: a second check installs nothing.
    env.clear_calls()
    reports_of(installer)
    assert installs(env) == []


def test_a_shipped_package_is_checked_after_the_installed_ones(env):
    make_package(env.root / "Quorvel" / "config" / "nodes_default", "pkg_shipped", None, [("quorvel-shipped", "1.0")])
    wheel_only(env.plugins)
    seen = reports_of(env.installer())
    checks = [s for s in seen if s.startswith("Startup: Checking dependencies for")]
    assert checks == ["Startup: Checking dependencies for pkg_wheel...",
                      "Startup: Checking dependencies for pkg_shipped..."]
    assert env.has("quorvel-shipped")


# ---- requirement entries ---------------------------------------------------------------------

ACCEPTED = ["numpy>=1.21", "Requests[socks]>=2; python_version>'3'", "./dep-1.0-py3-none-any.whl"]
REFUSED = ["-e .", "--index-url=x", "numpy\n-r /etc/passwd", "../outside.whl", "git+https://example.org/x.git"]


def recorded_text(env):
    return json.dumps(env.calls())


@pytest.mark.parametrize("entry", ACCEPTED)
def test_accepted_entries_reach_uv(env, entry):
    libs = make_package(env.plugins, "pkg_entry", {"pip_dependencies": [entry]}) / "external_libs"
    make_wheel(libs, "dep", "1.0")
    env.installer()._install_dependencies_to_uv(libs)
    (add,) = env.argvs("add")
    expected = str(libs / "dep-1.0-py3-none-any.whl") if entry.startswith("./") else entry
    assert add[1] == expected


@pytest.mark.parametrize("entry", REFUSED)
def test_refused_entries_never_reach_uv_or_a_requirements_file(env, capfd, entry):
    (env.tmp / "outside.whl").write_text("")
    make_package(env.plugins, "pkg_other", {"pip_dependencies": ["numpy>=1.0"]})
    libs = make_package(env.plugins, "pkg_bad", {"pip_dependencies": ["numpy>=1.0", entry]},
                        [("quorvel-bad-dep", "1.0")]) / "external_libs"
    installer = env.installer()
    seen = []
    installer._install_dependencies_to_uv(libs, lambda t, s: seen.append(s))
    with pytest.raises(ValueError, match="Invalid requirement entry"):
        installer.check_dependency_conflicts(["numpy", entry])
    startup = reports_of(installer)

    needle = entry.strip().split("\n")[-1]
    assert needle not in recorded_text(env)
    assert env.argvs("add") == [] and env.argvs("pip", "install") == []  # nothing of that package
    refusals = [s for s in startup if s.startswith("Startup: Refused the dependencies of pkg_bad: ")]
    assert len(refusals) == 1 and repr(entry) in refusals[0], startup
    assert any(s.startswith("Refused the dependencies of pkg_bad") for s in seen)
    assert "Invalid requirement entry" in env.failure_log() and "pkg_bad" in env.failure_log()
    # The package whose entries are sound is still checked and resolved.
    assert any("numpy>=1.0" in c["files"].get(c["argv"][2], "") for c in env.calls() if c["argv"][:2] == ["pip", "compile"])
    assert "Refused the dependencies of pkg_bad" in capfd.readouterr().out


def test_conflict_check_resolves_with_the_archives_packages_carry(env):
    make_package(env.plugins, "pkg_old", {"pip_dependencies": ["quorvel-carried==1.0"]}, [("quorvel-carried", "1.0")])
    new_libs = env.tmp / "new" / "external_libs"
    make_wheel(new_libs, "quorvel-carried", "2.0")
    installer = env.installer()
    assert installer.check_dependency_conflicts(["quorvel-carried>=1.0", "./x.whl"], "new", [new_libs]) == []
    (compile_call,) = [c for c in env.calls() if c["argv"][:2] == ["pip", "compile"]]
    assert list(compile_call["files"].values()) == ["quorvel-carried>=1.0\nquorvel-carried==1.0\n"]
    assert installer.check_dependency_conflicts(["quorvel-carried==2.0"], "new", [new_libs]) == ["old"]
    assert installer.check_dependency_conflicts(["quorvel-carried==2.0"], "old", [new_libs]) == []
    # No temporary requirements file is left behind.
    assert [p for p in env.temp.iterdir() if p.name.startswith("quorvel-requirements")] == []


# ---- removal ------------------------------------------------------------------------------

def test_removal_keeps_what_another_package_lists_in_one_uv_remove(tmp_path, capfd):
    env = Env(tmp_path, forward=False)
    installer = env.installer()
    (env.project / "pyproject.toml").write_text(
        '[project]\nname = "rt"\ndependencies = [\n    "numpy",\n    "NumPy>=1.26",\n    "requests==2.31",\n'
        '    "my_tool",\n]\n')
    gone = make_package(env.plugins, "pkg_gone", {"pip_dependencies": ["NumPy>=1.26", "requests==2.31", "my_tool"]})
    make_package(env.plugins, "pkg_stays", {"pip_dependencies": ["numpy~=1.26", "My-Tool"]})
    installer._uninstall_dependencies_from_uv(gone / "external_libs", gone)
    assert env.argvs("remove") == [["remove", "requests"]]
    out = capfd.readouterr().out
    assert "Keeping shared dependency: numpy" in out and "Keeping shared dependency: my-tool" in out
    assert "Removing unused dependencies: ['requests']" in out


def test_removal_passes_only_names_the_project_records(tmp_path):
    env = Env(tmp_path, forward=False)
    installer = env.installer()
    gone = make_package(env.plugins, "pkg_gone", {"pip_dependencies": ["numpy", "never-added", "Shared"]})
    make_package(env.plugins, "pkg_other", {"pip_dependencies": ["shared>=1"]})
    installer._uninstall_dependencies_from_uv(gone / "external_libs", gone)
    assert env.argvs("remove") == [["remove", "numpy"]]
    assert installer._get_all_active_dependencies(gone) == {"shared"}
    assert installer._get_all_active_dependencies() == {"numpy", "never-added", "shared"}


# ---- the lock ---------------------------------------------------------------------------------

def test_two_installers_on_two_threads_both_record_their_requirements(env):
    first = make_package(env.plugins, "pkg_one", {"pip_dependencies": ["quorvel-thread-one"]},
                         [("quorvel-thread-one", "1.0")])
    second = make_package(env.plugins, "pkg_two", {"pip_dependencies": ["quorvel-thread-two"]},
                          [("quorvel-thread-two", "1.0")])
    a, b = env.installer(), env.installer()
    a._get_or_create_venv_python()
    errors = []

    def run(installer, package):
        try:
            installer._install_dependencies_to_uv(package / "external_libs")
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(a, first)), threading.Thread(target=run, args=(b, second))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)
    assert errors == []
    text = (env.project / "pyproject.toml").read_text()
    assert '"quorvel-thread-one"' in text and '"quorvel-thread-two"' in text


# ---- time-outs --------------------------------------------------------------------------------

def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is dead for us.
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().split(") ")[1][0] != "Z"


def test_a_uv_that_never_exits_is_killed_and_the_check_goes_on(tmp_path, capfd):
    env = Env(tmp_path, hang=["add"])
    make_package(env.plugins, "pkg_a_hangs", {"pip_dependencies": ["quorvel-hang"]}, [("quorvel-hang", "1.0")])
    make_package(env.plugins, "pkg_b_after", None, [("quorvel-after", "1.0")])
    # Long enough for any real install on a busy machine, short for a test.
    installer = env.installer(command_timeout=30)
    installer._get_or_create_venv_python()
    started = time.monotonic()
    reports_of(installer)
    assert time.monotonic() - started < 300
    log = env.failure_log()
    assert "timed out after 30 seconds" in log and "'add', 'quorvel-hang'" in log
    hung = [int(p) for p in (env.tmp / "uv-calls.jsonl.hung").read_text().split()]
    assert hung and not any(pid_alive(p) for p in hung)
    # The next package was still checked and installed.
    assert env.has("quorvel-after")
    assert "[PLUGIN INSTALLER ERROR] Details written to " in capfd.readouterr().out


# ---- post-install commands ------------------------------------------------------------------

def post_install(marker, code=0):
    return [["python", "-c", "import sys; open(%r, 'w').write('ran'); print('said before failing'); sys.exit(%d)"
             % (marker, code)]]


@pytest.mark.parametrize("manifest, runs", [({"id": "verified", "database_id": "7f3a"}, True),
                                            (None, False), ({"id": "no_database_id"}, False)])
def test_post_install_commands_run_only_for_verified_packages(env, capfd, manifest, runs):
    name = "verified" if manifest and "database_id" in manifest else "handmade"
    wheel = "quorvel_post-1.0-py3-none-any.whl"
    libs = make_package(env.plugins, "pkg_" + name, {wheel: {"post_install": post_install("marker")}},
                        [("quorvel-post", "1.0")], manifest) / "external_libs"
    env.installer()._install_dependencies_to_uv(libs)
    assert (env.project / "marker").exists() == runs
    if not runs:
        assert ("Not running the post-install commands of %s: pkg_%s was not installed from a verified archive"
                % (wheel, name)) in capfd.readouterr().out


def test_a_failing_post_install_command_leaves_its_output_in_the_log(env):
    wheel = "quorvel_post-1.0-py3-none-any.whl"
    libs = make_package(env.plugins, "pkg_failing", {wheel: {"post_install": post_install("m", code=3)}},
                        [("quorvel-post", "1.0")], {"database_id": "x"}) / "external_libs"
    seen = []
    env.installer()._install_dependencies_to_uv(libs, lambda t, s: seen.append((t, s)))
    log = env.failure_log()
    assert "said before failing" in log and "returned non-zero exit status 3" in log
    assert ("Post-Install", "Running setup for " + wheel + "...") in seen
    assert env.has("quorvel-post")


def test_shipped_packages_run_their_post_install_commands(env):
    wheel = "quorvel_post-1.0-py3-none-any.whl"
    shipped = env.root / "Quorvel" / "config" / "nodes_plugins"
    libs = make_package(shipped, "pkg_shipped", {wheel: {"post_install": post_install("shipped")}},
                        [("quorvel-post", "1.0")]) / "external_libs"
    env.installer()._install_dependencies_to_uv(libs)
    assert (env.project / "shipped").exists()


# ---- trash and failure log -----------------------------------------------------------------

def test_cleanup_trash_deletes_only_trash_folders_and_never_enters_a_link(env, capfd):
    env.plugins.mkdir(parents=True)
    (env.plugins / "_trash_pkg_a_1700000000" / "sub").mkdir(parents=True)
    (env.plugins / "_trash_file").write_text("kept")
    (env.plugins / "trash_pkg_b").mkdir()
    outside = env.tmp / "precious"
    (outside / "inner").mkdir(parents=True)
    (outside / "inner" / "data.txt").write_text("mine")
    (env.plugins / "_trash_link").symlink_to(outside, target_is_directory=True)
    env.installer()
    assert sorted(p.name for p in env.plugins.iterdir()) == ["_trash_file", "trash_pkg_b"]
    assert (outside / "inner" / "data.txt").read_text() == "mine"
    out = capfd.readouterr().out
    assert "[PLUGIN INSTALLER] Cleaned up trash folder: _trash_pkg_a_1700000000" in out


def test_failure_log_sections_and_no_secrets(capfd):
    from Quorvel.config.constants import USER_DATA_PATH

    log = USER_DATA_PATH / "installation_plugin" / "log"
    log_plugin_install_error()
    assert log.read_text() == "--- PLUGIN INSTALLATION FAILED ---\n\n"
    log_plugin_install_error(stderr="only error")
    assert log.read_text() == "--- PLUGIN INSTALLATION FAILED ---\n\n--- STDERR ---\nonly error"
    try:
        raise RuntimeError("broken at https://user:hunter2@example.org/simple token=abc123")
    except RuntimeError as error:
        log_plugin_install_error(stdout="out\n", exception=error)
    text = log.read_text()
    assert text.startswith("--- PLUGIN INSTALLATION FAILED ---\n\n--- EXCEPTION ---\nRuntimeError: broken at ")
    assert "--- TRACEBACK ---\nTraceback (most recent call last):" in text
    assert "--- STDOUT ---\nout\n\n\n" in text
    assert "hunter2" not in text and "abc123" not in text
    assert "[PLUGIN INSTALLER ERROR] Details written to " + str(log) in capfd.readouterr().out
    assert oct(log.stat().st_mode & 0o777) == "0o600"
