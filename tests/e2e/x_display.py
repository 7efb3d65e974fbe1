"""xdotool steps that tolerate windows coming and going (on the private X
display of conftest's `display` fixture).

The editor's windows appear and disappear while it starts (the splash closes
once the main window is shown). `xdotool search` walks the window tree and
asks each window for its properties; a window that is destroyed meanwhile
makes it fail with BadWindow, and `--sync` turns that into a failed test.
Every step here retries until a generous deadline instead, and the main
window is told from the others by its title and its class together.
"""
import re
import subprocess
import time

from editor_harness import foreign_environment

# Qt names the window class after the program: "quorvel", "quorvel".
EDITOR_CLASS = "^quorvel$"


def xdotool(env, *args, timeout=30):
    """One xdotool call: (exit status, standard output)."""
    try:
        done = subprocess.run(["xdotool", *args], env=foreign_environment(env), capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout


def retry(step, what, deadline=120.0, pause=0.2):
    """Runs `step` until it gives a true value or the deadline passes."""
    end = time.monotonic() + deadline
    while True:
        result = step()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError("gave up after %.0f s: %s" % (deadline, what))
        time.sleep(pause)


def find_window(env, title_pattern, class_pattern=EDITOR_CLASS, deadline=120.0, process=None):
    """The id of a visible window whose class and title both match (regular
    expressions, as xdotool reads them).

    Windows of the class are listed, then each one's title is read; a window
    that vanished in between, or a search that failed because one did, is
    simply skipped or made again. `process`, when given, ends the wait early
    if it dies.
    """
    title = re.compile(title_pattern)

    def search():
        if process is not None and process.poll() is not None:
            raise AssertionError("the program ended (status %s) before its window showed" % process.returncode)
        status, out = xdotool(env, "search", "--onlyvisible", "--class", class_pattern)
        for window in (out.split() if status == 0 else []):
            named, name = xdotool(env, "getwindowname", window)
            if named == 0 and title.search(name.rstrip("\n")):
                return window
        return None
    return retry(search, "no visible window titled %r of class %r" % (title_pattern, class_pattern), deadline)
