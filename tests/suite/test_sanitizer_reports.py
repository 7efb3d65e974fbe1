"""The sanitizer run (scripts/sanitize) counts every report of every kind:
a program and an instrumented interpreter built and started with the run's
own settings (scripts/sanitize_common) make an UndefinedBehaviorSanitizer
report and an AddressSanitizer one, their exits unchecked as a child's
are, and the run's verdict on its reports (scripts/sanitizer_reports)
fails on each, naming its error and first frames; a clean run passes."""
import os
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ["QUORVEL_SOURCE_DIR"])
PROBE = Path(__file__).resolve().parent / "sanitizer_probe.cpp"
REPORTS = SOURCE / "scripts" / "sanitizer_reports"


def plain_environment(**extra):
    """A child's environment without the run's own sanitizer settings (the
    suite may run under scripts/sanitize, whose reports are its own)."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_PRELOAD")}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    """The probe built as scripts/sanitize builds the suite: its flags, its
    link words and the library it links and preloads."""
    folder = tmp_path_factory.mktemp("probe")
    script = ('source_root="$1"; source "$1/scripts/sanitize_common"; '
              'library="$(build_ubsan_report_path "$2")"; '
              'printf "%s\\n" "$sanitizer_flags" "$(sanitizer_link_words "$library")" '
              '"$(sanitizer_preload "$library")"')
    settings = subprocess.run(["bash", "-c", script, "settings", str(SOURCE), str(folder)], env=plain_environment(),
                              check=True, capture_output=True, text=True).stdout.splitlines()
    flags, link_words, preload = settings[0].split(), settings[1], settings[2]
    library = folder / "libsanitizer_probe.so"
    program = folder / "sanitizer_probe"
    common = ["g++", "-g", "-O1"] + flags
    subprocess.run(common + ["-shared", "-fPIC", str(PROBE), "-o", str(library)], check=True, env=plain_environment())
    subprocess.run(common + ["-DSANITIZER_PROBE_PROGRAM", str(PROBE), "-o", str(program), link_words],
                   check=True, env=plain_environment())
    return {"program": program, "library": library, "preload": preload}


def options(logs):
    """The run's options for folder `logs` (export_sanitizer_options)."""
    script = 'source_root="$1"; source "$1/scripts/sanitize_common"; export_sanitizer_options "$2"; ' \
             'printf "%s\\n" "$ASAN_OPTIONS" "$UBSAN_OPTIONS"'
    asan, ubsan = subprocess.run(["bash", "-c", script, "options", str(SOURCE), str(logs)], env=plain_environment(),
                                 check=True, capture_output=True, text=True).stdout.splitlines()
    return {"ASAN_OPTIONS": asan, "UBSAN_OPTIONS": ubsan}


def start_program(probe, fault, env):
    return subprocess.run([str(probe["program"]), fault], env=env, capture_output=True, text=True)


def start_interpreter(probe, fault, env):
    # As the suite's interpreters load the instrumented modules: the
    # runtimes and the report-path library preloaded.
    call = {"overflow": "probe_overflow(1)", "freed": "probe_freed(1)", "clean": "probe_overflow(0)"}[fault]
    code = "import ctypes; ctypes.CDLL(%r).%s" % (str(probe["library"]), call)
    return subprocess.run(["/usr/bin/python3", "-c", code], env=dict(env, LD_PRELOAD=probe["preload"]),
                          capture_output=True, text=True)


UBSAN = ("runtime error: signed integer overflow", "probe_overflow", "sanitizer_probe.cpp:9")
ASAN = ("ERROR: AddressSanitizer: heap-use-after-free", "probe_freed", "sanitizer_probe.cpp:16")

CASES = [
    # (name, starts, how many reports, texts the verdict shows)
    ("an overflow in a program", [(start_program, "overflow")], 1, UBSAN),
    ("a use after free in a program", [(start_program, "freed")], 1, ASAN),
    ("an overflow in an interpreter", [(start_interpreter, "overflow")], 1, UBSAN),
    ("a use after free in an interpreter", [(start_interpreter, "freed")], 1, ASAN),
    ("both, one after the other", [(start_program, "overflow"), (start_interpreter, "freed")], 2, UBSAN + ASAN),
    ("a clean program and interpreter", [(start_program, "clean"), (start_interpreter, "clean")], 0, ()),
]


@pytest.mark.parametrize("name, starts, count, texts", CASES, ids=[case[0] for case in CASES])
def test_every_report_is_counted_and_fails_the_run(probe, tmp_path, name, starts, count, texts):
    logs = tmp_path / "sanitizer-logs"
    logs.mkdir()
    env = plain_environment(**options(logs))
    for start, fault in starts:
        done = start(probe, fault, env)
        # What the process said goes to the log, not to its standard error.
        if fault != "clean":
            assert done.returncode != 0, done
            assert "runtime error" not in done.stderr and "ERROR: AddressSanitizer" not in done.stderr, done.stderr
        else:
            assert done.returncode == 0, done.stderr
    verdict = subprocess.run([str(REPORTS), str(logs)], capture_output=True, text=True, env=plain_environment())
    assert ("Sanitizer reports: %d" % count) in verdict.stdout, verdict.stdout
    assert verdict.returncode == (1 if count else 0), verdict.stdout
    for text in texts:
        assert text in verdict.stdout, verdict.stdout
