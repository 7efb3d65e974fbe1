"""The uv stand-in: every command the run controller and the plug-in
installer give uv, against Debian's python3 and pip, offline."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from plugin_fixtures import make_wheel

UV = Path(os.environ.get("QUORVEL_BUILD_DIR", "build")) / "bin" / "quorvel-uv"


def uv(*args, cwd, check=False, **kw):
    result = subprocess.run([str(UV), *map(str, args)], cwd=cwd, capture_output=True, text=True, **kw)
    if check:
        assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def project(tmp_path):
    (tmp_path / "pyproject.toml").write_text(
        '[project]\nname = "rt"\nrequires-python = ">=3.11"\ndependencies = [\n    "numpy",\n]\n')
    return tmp_path


def venv_python(folder):
    return folder / ".venv" / "bin" / "python"


def test_sync_makes_an_environment_that_sees_system_packages(project):
    uv("sync", "--python", "3.13", cwd=project, check=True)
    out = subprocess.run([str(venv_python(project)), "-c", "import sys, numpy; print(sys.prefix)"],
                         capture_output=True, text=True, check=True).stdout.strip()
    assert Path(out) == project / ".venv"


def test_sync_fails_for_a_requirement_that_cannot_be_had(project):
    (project / "pyproject.toml").write_text('[project]\ndependencies = ["no-such-package-for-quorvel"]\n')
    result = uv("sync", "--python", "3.13", cwd=project)
    assert result.returncode != 0


def test_commands_need_a_project_file(tmp_path):
    for args in (["sync"], ["add", "x"], ["remove", "x"]):
        result = uv(*args, cwd=tmp_path)
        assert result.returncode == 2
        assert "No `pyproject.toml` found" in result.stderr


def test_run_passes_exit_codes_signals_and_the_process_through(project):
    uv("venv", cwd=project, check=True)
    script = project / "script.py"
    script.write_text("import os, sys\nprint(os.getpid(), sys.prefix, flush=True)\nsys.exit(int(sys.argv[1]))\n")
    proc = subprocess.Popen([str(UV), "run", "--python", str(venv_python(project)), str(script), "7"],
                            cwd=project, stdout=subprocess.PIPE, text=True)
    out, _ = proc.communicate()
    pid, prefix = out.split()
    assert proc.returncode == 7
    assert int(pid) == proc.pid  # the interpreter replaced the stand-in
    assert Path(prefix) == project / ".venv"

    script.write_text("import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n")
    assert uv("run", script, cwd=project).returncode == -signal.SIGTERM


def test_run_module_and_missing_interpreter(project):
    result = uv("run", "-m", "json.tool", "--help", cwd=project)
    assert result.returncode == 0 and "usage" in result.stdout.lower()
    result = uv("run", "--python", project / "missing" / "python", "x.py", cwd=project)
    assert result.returncode == 2
    assert "No interpreter found" in result.stderr


def test_run_pip_install_stays_offline(project):
    uv("venv", cwd=project, check=True)
    env = dict(os.environ, PIP_FIND_LINKS="")
    result = uv("run", "-m", "pip", "install", "nuitka-not-here-for-quorvel", cwd=project, env=env, timeout=120)
    assert result.returncode != 0
    assert "Could not find a version" in result.stderr or "No matching distribution" in result.stderr


def test_pip_install_show_and_compile(project, tmp_path_factory):
    libs = tmp_path_factory.mktemp("external_libs")
    wheel = make_wheel(libs, "quorvel-demo-pkg", "1.0")
    uv("venv", project / ".venv", "--python", "3.13.9", cwd=project, check=True)
    python = venv_python(project)

    assert uv("pip", "show", "quorvel-demo-pkg", "--python", python, cwd=project).returncode != 0
    uv("pip", "install", wheel, "--python", python, cwd=project, check=True)
    assert uv("pip", "show", "quorvel-demo-pkg", "--python", python, cwd=project).returncode == 0
    value = subprocess.run([str(python), "-c", "import quorvel_demo_pkg; print(quorvel_demo_pkg.VALUE)"],
                           capture_output=True, text=True, check=True).stdout.strip()
    assert value == "1.0"

    reqs = project / "reqs.txt"
    reqs.write_text("numpy\nquorvel-demo-pkg==1.0\n")
    assert uv("pip", "compile", reqs, "--python", python, cwd=project).returncode == 0
    reqs.write_text("quorvel-demo-pkg==9.9\n")
    assert uv("pip", "compile", reqs, "--python", python, cwd=project).returncode != 0


def test_add_records_and_installs_remove_drops(project, tmp_path_factory):
    libs = tmp_path_factory.mktemp("links")
    make_wheel(libs, "quorvel-added", "2.0")
    env = dict(os.environ, UV_FIND_LINKS=str(libs))
    uv("add", "quorvel-added>=2", cwd=project, env=env, check=True)
    text = (project / "pyproject.toml").read_text()
    assert text.endswith('dependencies = [\n    "numpy",\n    "quorvel-added>=2",\n]\n')
    assert uv("pip", "show", "quorvel-added", "--python", venv_python(project), cwd=project).returncode == 0

    # A failed add leaves the project file as it was.
    assert uv("add", "no-such-package-for-quorvel", cwd=project, env=env).returncode != 0
    assert (project / "pyproject.toml").read_text() == text

    uv("remove", "quorvel-added", cwd=project, check=True)
    assert '"quorvel-added' not in (project / "pyproject.toml").read_text()
    assert uv("pip", "show", "quorvel-added", "--python", venv_python(project), cwd=project).returncode != 0
    assert uv("remove", "quorvel-added", cwd=project).returncode == 2
