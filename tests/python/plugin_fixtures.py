"""What the plug-in tests share: small wheels, node package folders, a run
layout of their own under a temporary folder (never the repository's
environment), and a uv that records every argument list it gets before it
hands over to the stand-in (or answers by itself)."""
import json
import os
import stat
import subprocess
import zipfile
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", "build"))
UV_STAND_IN = BUILD / "bin" / "quorvel-uv"


def make_wheel(folder, name, version="1.0"):
    """A minimal pure-Python wheel: one module with VALUE = version."""
    dist = name.replace("-", "_")
    path = Path(folder) / f"{dist}-{version}-py3-none-any.whl"
    info = f"{dist}-{version}.dist-info"
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(f"{dist}.py", f"VALUE = {version!r}\n")
        z.writestr(f"{info}/METADATA", f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n")
        z.writestr(f"{info}/WHEEL", "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
        z.writestr(f"{info}/RECORD", "")
    return path


def make_package(root, name, description=None, wheels=(), manifest=None):
    """pkg_<name> under `root`, with external_libs holding `wheels`
    ((distribution, version) pairs) and post_commands.json (`description`:
    a dict written as JSON, a str written as it is, None for no file)."""
    package = Path(root) / name
    libs = package / "external_libs"
    libs.mkdir(parents=True, exist_ok=True)
    for dist, version in wheels:
        make_wheel(libs, dist, version)
    if isinstance(description, str):
        (libs / "post_commands.json").write_text(description)
    elif description is not None:
        (libs / "post_commands.json").write_text(json.dumps(description))
    if manifest is not None:
        (package / (name[len("pkg_"):] + ".json")).write_text(json.dumps(manifest))
    return package


RECORDER = """#!/usr/bin/python3
import json, os, sys, time
args = sys.argv[1:]
files = {a: open(a).read() for a in args if a.endswith(".txt") and os.path.isfile(a)}
with open(%(log)r, "a") as log:
    log.write(json.dumps({"argv": args, "files": files}) + "\\n")
hang = %(hang)r
if hang and args[:len(hang)] == hang:
    with open(%(log)r + ".hung", "a") as out:
        out.write(str(os.getpid()) + "\\n")
    time.sleep(1000)
if %(real)r:
    os.execv(%(real)r, [%(real)r] + args)
sys.exit(0)
"""


class Env:
    """A run layout under `tmp`: installation root (with the uv project
    templates), user data folder, temporary folder and a recording uv."""

    def __init__(self, tmp, packaged=True, forward=True, hang=None):
        from Quorvel.core.run_paths import RunLayout

        self.tmp = Path(tmp)
        self.root = self.tmp / "root"
        self.data = self.tmp / "data"
        self.temp = self.tmp / "tmp"
        for folder in (self.root / "Quorvel" / "utils" / "uv", self.data, self.temp):
            folder.mkdir(parents=True, exist_ok=True)
        (self.root / "Quorvel" / "utils" / "uv" / "pyproject.toml").write_text(
            '[project]\nname = "rt"\nrequires-python = ">=3.11"\ndependencies = [\n    "numpy",\n]\n')
        self.log = self.tmp / "uv-calls.jsonl"
        self.uv = self.tmp / "bin" / "uv"
        self.uv.parent.mkdir()
        self.uv.write_text(RECORDER % {"log": str(self.log), "hang": hang or [],
                                       "real": str(UV_STAND_IN.resolve()) if forward else ""})
        self.uv.chmod(self.uv.stat().st_mode | stat.S_IXUSR)
        self.layout = RunLayout(root=self.root, user_data_path=self.data, temp_root=self.temp,
                                uv_stand_in=self.uv, runtime_packaged=packaged, search_path="")
        self.plugins = self.data / "plugins"

    @property
    def project(self):
        return self.layout.uv_project_path()

    @property
    def python(self):
        return self.project / ".venv" / "bin" / "python"

    def entries(self):
        """The names in the plug-in root but the installer's records (which lie there too)."""
        records = (".package_owners.json", ".setup_failures.json")
        return sorted(p.name for p in self.plugins.iterdir() if p.name not in records) \
            if self.plugins.exists() else []

    def owners(self):
        """The owners record: package folder -> plug-in id."""
        path = self.plugins / ".package_owners.json"
        return json.loads(path.read_text()) if path.exists() else {}

    def installer(self, **kw):
        from Quorvel.core.plugin_installer import PluginInstaller

        return PluginInstaller(self.plugins, layout=self.layout, **kw)

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def argvs(self, *prefix):
        return [c["argv"] for c in self.calls() if c["argv"][:len(prefix)] == list(prefix)]

    def clear_calls(self):
        if self.log.exists():
            self.log.unlink()

    def failure_log(self):
        path = self.data / "installation_plugin" / "log"
        return path.read_text() if path.exists() else ""

    def has(self, distribution):
        return subprocess.run([str(self.python), "-m", "pip", "show", distribution],
                              capture_output=True).returncode == 0


@pytest.fixture
def env(tmp_path):
    return Env(tmp_path)


def reports_of(installer):
    seen = []
    installer.check_all_plugins_dependencies(lambda title, status: seen.append(title + ": " + status))
    return seen


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is dead for us.
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().split(") ")[1][0] != "Z"


def installs(env):
    """uv commands that install something."""
    return env.argvs("add") + env.argvs("pip", "install")


# ---- signed archives ---------------------------------------------------------------------------

def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


def make_key_pair(folder, bits=2048):
    """(private key, public key) PEM files made by openssl."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    private, public = folder / ("private_%d.pem" % bits), folder / ("public_%d.pem" % bits)
    openssl("genrsa", "-out", private, bits)
    openssl("rsa", "-in", private, "-pubout", "-out", public)
    return private, public


def sign(private_key, archive, signature=None):
    """The detached signature the maker's service ships: openssl dgst -sha256 -sign."""
    signature = Path(signature or str(archive) + ".sig")
    openssl("dgst", "-sha256", "-sign", private_key, "-out", signature, archive)
    return signature


def make_archive(path, entries):
    """A zip written entry by entry: name -> bytes, or (bytes, unix mode)."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        for name, content in entries.items():
            data, mode = content if isinstance(content, tuple) else (content, 0o100644)
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, data)
    return path


def package_entries(folder="pkg_demo", extra=None):
    """The entries of a small node package archive."""
    entries = {folder + "/demo_nodes.json": b'{"version": "1.0", "nodes": []}',
               folder + "/locales/en.json": b"{}"}
    entries.update(extra or {})
    return entries
