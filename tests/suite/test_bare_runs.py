"""Every program the suite builds, started by hand as a developer would:
none of the variables CTest gives it, in an empty folder, with a home
folder of its own or none. Each ends with status 0 or 1, by its own
verdict, and says what it lacks when it fails; none ends by a signal.

The programs are those of the build's list (tests/CMakeLists.txt writes
every executable it makes, with the Qt 5 ones, to test-programs.txt)."""
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

BUILD = Path(os.environ["QUORVEL_BUILD_DIR"])
PROGRAMS = [Path(line) for line in (BUILD / "test-programs.txt").read_text().split("\n") if line]
# What a shell has that is no setting of CTest's (the sanitizer build's
# options are the run's: without them its reports would go to the terminal).
KEPT = ("PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
# A hang is a failure too; generous, for the sanitizer build on a busy machine.
LIMIT = 900


def run_bare(program, folder, with_home):
    env = {name: os.environ[name] for name in KEPT if name in os.environ}
    if with_home:
        env["HOME"] = str(folder / "home")
        (folder / "home").mkdir(parents=True)
    (folder / "here").mkdir(parents=True)
    try:
        done = subprocess.run([str(program)], cwd=folder / "here", env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=LIMIT)
    except subprocess.TimeoutExpired as hung:
        return program, None, (hung.stdout or b"").decode(errors="replace")
    return program, done.returncode, done.stdout.decode(errors="replace")


def test_the_list_holds_every_kind_of_test_program():
    names = {program.name for program in PROGRAMS}
    for prefix in ("test_", "qt_", "qt5_"):
        assert any(name.startswith(prefix) for name in names), sorted(names)
    for program in PROGRAMS:
        assert os.access(program, os.X_OK), program


@pytest.mark.parametrize("with_home", [True, False], ids=["own home", "no home"])
def test_each_program_run_bare_ends_by_its_own_verdict(tmp_path, with_home):
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda item: run_bare(item[1], tmp_path / str(item[0]), with_home),
                                enumerate(PROGRAMS)))
    wrong = []
    for program, status, output in results:
        tail = "\n".join(output.splitlines()[-15:])
        if status is None:
            wrong.append("%s did not end within %d s:\n%s" % (program.name, LIMIT, tail))
        elif status not in (0, 1):
            how = "by signal %d" % -status if status < 0 else "with status %d" % status
            wrong.append("%s ended %s:\n%s" % (program.name, how, tail))
        elif status == 1 and "not set:" not in output and "usage:" not in output:
            wrong.append("%s failed without naming what it lacks:\n%s" % (program.name, tail))
        elif status == 1 and "not set:" in output and not with_home and "HOME" not in output:
            wrong.append("%s did not name HOME among what it lacks:\n%s" % (program.name, tail))
    assert not wrong, "\n\n".join(wrong)
