"""The plug-in installer as a script uses it (Quorvel.core.plugin_installer):
the private environment, requirement entries, the conflict check, removal,
the lock, trash and failure log (the start-up check has a file of its own).

Every test works on a run layout of its own with a real environment made by
the uv stand-in (Debian's python3, system site packages) and wheels written
here; a recording uv in front of the stand-in shows the argument lists."""
import json
import os
import subprocess
import sys
import threading

import pytest

from plugin_fixtures import Env, env, make_package, make_wheel, reports_of  # noqa: F401 (env: fixture)
from Quorvel.core.plugin_installer import log_plugin_install_error

EMBEDDED = "%d.%d.%d" % sys.version_info[:3]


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
    startup = reports_of(installer)
    # Refused once, the next start does not try it again.
    again = reports_of(installer)
    seen = []
    installer._install_dependencies_to_uv(libs, lambda t, s: seen.append(s))
    with pytest.raises(ValueError, match="Invalid requirement entry"):
        installer.check_dependency_conflicts(["numpy", entry])

    needle = entry.strip().split("\n")[-1]
    assert needle not in recorded_text(env)
    assert env.argvs("add") == [] and env.argvs("pip", "install") == []  # nothing of that package
    refusals = [s for s in startup if s.startswith("Startup: Refused the dependencies of pkg_bad: ")]
    assert len(refusals) == 1 and repr(entry) in refusals[0], startup
    assert "Startup: The setup of pkg_bad failed before: not tried again" in again, again
    assert not any(s.startswith("Startup: Refused") for s in again), again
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
