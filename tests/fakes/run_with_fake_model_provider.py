#!/usr/bin/env python3
"""Runs a command with the fake model services up for its whole life.

    /usr/bin/python3 tests/fakes/run_with_fake_model_provider.py CMD [ARGS...]

The command sees QUORVEL_FAKE_MODEL_URL, the fake's address, and a settings
folder of its own (QUORVEL_SETTINGS_DIR), so that several such commands can
point their settings at their own fakes at once. The exit status is the
command's.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_model_provider import FakeModelProvider  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with FakeModelProvider() as fake, tempfile.TemporaryDirectory(prefix="fake-model-settings-") as settings:
        env = dict(os.environ, QUORVEL_FAKE_MODEL_URL=fake.url, QUORVEL_SETTINGS_DIR=settings)
        status = subprocess.call(sys.argv[1:], env=env)
    sys.exit(status)


if __name__ == "__main__":
    main()
