#!/usr/bin/env python3
"""Runs a command with the fake web service up for its whole life.

    /usr/bin/python3 tests/fakes/run_with_fake_service.py CMD [ARGS...]

The command sees QUORVEL_BASE_URL (so the program's API base address is the
fake's address + "/api") and QUORVEL_FAKE_SERVICE_URL (for the control
requests under /__fake__/). The exit status is the command's.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_web_service import FakeWebService  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with FakeWebService() as fake:
        env = dict(os.environ, QUORVEL_BASE_URL=fake.url, QUORVEL_FAKE_SERVICE_URL=fake.url)
        sys.exit(subprocess.call(sys.argv[1:], env=env))


if __name__ == "__main__":
    main()
