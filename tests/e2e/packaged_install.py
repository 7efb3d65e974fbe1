"""A packaged installation of the build, made with `cmake --install` into a
folder of the test's own: the program then keeps its private environment
and plug-ins under the (private) HOME, never in the repository."""
import json
import os
import socket
import subprocess
from pathlib import Path

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(__file__).resolve().parents[2]


def install_packaged(prefix):
    prefix = Path(prefix)
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    assert (prefix / "quorvel.packaged").exists()
    return prefix


def write_settings(home, **sections):
    """The settings file of an editor started with HOME=`home`: the shipped
    one with `sections` replaced."""
    shipped = SOURCE / "Quorvel" / "config" / "project_configuration" / "app.config.json"
    config = json.loads(shipped.read_text())
    config.update(sections)
    folder = Path(home) / "settings"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "app.config.json").write_text(json.dumps(config, indent=2))


def user_data(home):
    return Path(home) / ".local" / "share" / "Harvolinde"


def free_port():
    """A loopback port nobody listens on now (a packaged editor prints
    nothing, so it cannot announce the one it took)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
