"""The plug-in installer's start-up dependency check, its time-outs and
post-install commands, through Quorvel.core.plugin_installer, on a run
layout of the test's own with a real environment made by the uv stand-in
and wheels written here."""
import os
import shutil
import subprocess
import time

import pytest

from plugin_fixtures import (Env, env, installs, make_archive, make_key_pair, make_package,  # noqa: F401 (env: fixture)
                             pid_alive, reports_of, sign)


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
    assert ("Global dependency conflict" in out) == warned
    assert "Checking dependencies for pkg_file" not in " ".join(seen)
    for distribution in installed:
        assert env.has(distribution)
    if not installed:
        assert installs(env) == []
    # Everything is there now: a second check installs nothing.
    env.clear_calls()
    reports_of(installer)
    assert installs(env) == []


def test_an_absent_requirement_is_said_not_installed_never_a_conflict(env, capfd):
    # Nothing carries it and nothing has it: at the first start and at the
    # next (where its failed setup is not tried again) it is named as what
    # it is; a clash beside it is still a conflict.
    make_package(env.plugins, "pkg_absent", {"pip_dependencies": ["quorvel-found-nowhere>=1.0"]})
    for start in range(2):
        seen = reports_of(env.installer())
        out = capfd.readouterr().out
        assert "[PLUGIN INSTALLER] Not installed, and nothing to install it from: quorvel-found-nowhere>=1.0" in out, out
        assert "Global dependency conflict" not in out, out
        assert "Startup: Warning: Plugins have conflicting dependencies." not in seen
    clashing_pair(env.plugins)
    seen = reports_of(env.installer())
    out = capfd.readouterr().out
    assert "WARNING: Global dependency conflict detected in current environment:" in out, out
    assert "Startup: Warning: Plugins have conflicting dependencies." in seen


def test_a_shipped_package_is_checked_after_the_installed_ones(env):
    make_package(env.root / "Quorvel" / "config" / "nodes_default", "pkg_shipped", None, [("quorvel-shipped", "1.0")])
    wheel_only(env.plugins)
    seen = reports_of(env.installer())
    checks = [s for s in seen if s.startswith("Startup: Checking dependencies for")]
    assert checks == ["Startup: Checking dependencies for pkg_wheel...",
                      "Startup: Checking dependencies for pkg_shipped..."]
    assert env.has("quorvel-shipped")


# ---- time-outs --------------------------------------------------------------------------------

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


@pytest.fixture(scope="module")
def key_pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("keys"))


def install_signed(env, key_pair, archive_name, package, description, wheels):
    """Installs pkg_<package> from a signed <archive_name>, as the store does."""
    source = make_package(env.tmp / "source", package, description, wheels)
    entries = {str(p.relative_to(source.parent)): p.read_bytes() for p in source.rglob("*") if p.is_file()}
    archive = make_archive(env.tmp / "incoming" / archive_name, entries)
    sign(key_pair[0], archive)
    (env.root / "keys").mkdir(exist_ok=True)
    shutil.copy(key_pair[1], env.root / "keys" / "public_key.pem")
    env.installer().install(archive)
    return env.plugins / package / "external_libs"


WHEEL = "quorvel_post-1.0-py3-none-any.whl"


def test_post_install_commands_run_only_for_packages_the_installer_recorded(env, key_pair, capfd):
    # Installed from a signed archive: the installer recorded it, so its
    # commands run at the installation and whenever its dependencies go in.
    libs = install_signed(env, key_pair, "7f3a.zip", "pkg_verified", {WHEEL: {"post_install": post_install("marker")}},
                          [("quorvel-post", "1.0")])
    assert (env.project / "marker").exists()
    (env.project / "marker").unlink()
    env.installer()._install_dependencies_to_uv(libs)
    assert (env.project / "marker").exists()
    # Copied by hand, whatever its manifest claims: never at start-up nor later.
    for name, manifest in [("pkg_forged", {"id": "forged", "database_id": "7f3a"}),
                           ("pkg_claims", {"database_id": "verified"}), ("pkg_plain", None),
                           ("pkg_no_database_id", {"id": "no_database_id"})]:
        marker = name + "_marker"
        libs = make_package(env.plugins, name, {WHEEL: {"post_install": post_install(marker)}},
                            [("quorvel-post", "1.0")], manifest) / "external_libs"
        subprocess.run([str(env.python), "-m", "pip", "uninstall", "-y", "quorvel-post"], capture_output=True)
        reports_of(env.installer())
        assert env.has("quorvel-post"), name
        env.installer()._install_dependencies_to_uv(libs)
        assert not (env.project / marker).exists(), name
        assert ("Not running the post-install commands of %s: %s was not installed from a verified archive"
                % (WHEEL, name)) in capfd.readouterr().out


def test_a_failing_post_install_command_leaves_its_output_in_the_log(env):
    shipped = env.root / "Quorvel" / "config" / "nodes_plugins"
    libs = make_package(shipped, "pkg_failing", {WHEEL: {"post_install": post_install("m", code=3)}},
                        [("quorvel-post", "1.0")]) / "external_libs"
    seen = []
    env.installer()._install_dependencies_to_uv(libs, lambda t, s: seen.append((t, s)))
    log = env.failure_log()
    assert "said before failing" in log and "returned non-zero exit status 3" in log
    assert ("Post-Install", "Running setup for " + WHEEL + "...") in seen
    assert env.has("quorvel-post")


def test_shipped_packages_run_their_post_install_commands(env):
    wheel = "quorvel_post-1.0-py3-none-any.whl"
    shipped = env.root / "Quorvel" / "config" / "nodes_plugins"
    libs = make_package(shipped, "pkg_shipped", {wheel: {"post_install": post_install("shipped")}},
                        [("quorvel-post", "1.0")]) / "external_libs"
    env.installer()._install_dependencies_to_uv(libs)
    assert (env.project / "shipped").exists()


