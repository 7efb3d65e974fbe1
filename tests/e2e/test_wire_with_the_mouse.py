"""A user's first graph with the mouse alone, on a real X display (Xvfb):
the real editor starts, the palette opened by a right click makes a Print
node, a drag from Begin's exit to Print's entry wires them, a click on the
Print's value field and typing give it a text; the graph then compiles and
runs and the run's output holds the text. Only xdotool drives the gestures;
the test interface (test mode) reads the result and starts the run.

Ports are found on the screen itself: execution ports are white discs,
the text port a pink one (the shipped port types); every search retries
until a deadline, since the editor paints in its own time.
"""
import os
import subprocess
import time

from editor_harness import Editor, foreign_environment
from x_display import EDITOR_CLASS, xdotool
from x_screen import Screen

WHITE = (0xFF, 0xFF, 0xFF)  # execution ports
PINK = (0xEC, 0x48, 0x99)   # text ports
CANVAS = (190, 90, 880, 660)  # the canvas of the 1280x800 screen's window
TEXT = "hello from the mouse"


def until(step, what, deadline=90.0):
    end = time.monotonic() + deadline
    while True:
        found = step()
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("gave up: " + what)
        time.sleep(0.1)


def discs(display, colour):
    """Centres of the filled port discs of a colour on the canvas, left to right."""
    screen = Screen(display)
    return sorted(((x0 + x1) // 2, (y0 + y1) // 2) for x0, y0, x1, y1, count in screen.blobs(colour, CANVAS)
                  if 7 <= x1 - x0 <= 18 and 7 <= y1 - y0 <= 18 and count > 40)


def editor_windows(env):
    """The editor's visible windows (the main window, popups such as the palette)."""
    status, out = xdotool(env, "search", "--onlyvisible", "--class", EDITOR_CLASS)
    return set(out.split()) if status == 0 else set()


def pixels_around(display, x, y, half_width=40, half_height=9):
    screen = Screen(display)
    return [screen.pixel(px, py) for py in range(y - half_height, y + half_height)
            for px in range(x - half_width, x + half_width)]


def test_begin_to_print_wired_with_the_mouse_compiles_and_runs(display, tmp_path):
    env = dict(os.environ, DISPLAY=display)
    editor = Editor(tmp_path / "home", environment={"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}).start()

    # X delivers the steps in order; each wait below is for what the editor
    # shows once it has taken them.
    def xdo(*args):
        subprocess.run(["xdotool", *args], env=foreign_environment(env), capture_output=True, timeout=30)

    def info(node_id):
        status, record = editor.get("/api/nodes/info", node_id=node_id)
        assert status == 200, record
        return record

    try:
        begin_exit = until(lambda: discs(display, WHITE), "Begin's exit port never showed")[0]

        # Right click on empty canvas, the palette's search, Print, Return.
        spot = (300, 480)
        xdo("mousemove", *map(str, spot))
        before = editor_windows(env)
        xdo("click", "3")
        until(lambda: editor_windows(env) - before, "the palette never opened")
        xdo("mousemove", str(spot[0] + 80), str(spot[1] + 20))
        xdo("click", "1")
        xdo("type", "--delay", "60", "Print")
        xdo("key", "Return")
        ports = until(lambda: [d for d in discs(display, WHITE) if d != begin_exit][:2] or None,
                      "the Print node never showed")
        print_entry, print_exit = min(ports), max(ports)
        (print_id,) = [node["node_id"] for node in editor.canvas() if node["type"] == "default.debug.print"]

        # The wire: press on Begin's exit, move in steps, release on the entry.
        xdo("mousemove", *map(str, begin_exit))
        xdo("mousedown", "1")
        for i in range(1, 11):
            xdo("mousemove", str(begin_exit[0] + (print_entry[0] - begin_exit[0]) * i // 10),
                str(begin_exit[1] + (print_entry[1] - begin_exit[1]) * i // 10))
        xdo("mouseup", "1")
        until(lambda: info(print_id)["main_entry_connections"], "the wire never reached the Print node")

        # The value field right of the ToPrint label: a click opens its editor,
        # which changes how the field looks.
        text_port = until(lambda: discs(display, PINK), "Print's ToPrint port never showed")[0]
        field = (print_exit[0] - 45, text_port[1] + 7)
        xdo("mousemove", *map(str, field))
        closed = until(lambda: pixels_around(display, *field), "the field never showed")
        xdo("click", "1")
        until(lambda: pixels_around(display, *field) != closed, "the field's editor never opened")
        xdo("type", "--delay", "60", TEXT)
        xdo("key", "Return")
        until(lambda: [p for p in info(print_id)["parameters"] if p["name"] == "ToPrint" and p["value"] == TEXT],
              "the text never reached ToPrint")
        xdo("mousemove", "700", "600")
        Screen(display).save_png(str(tmp_path / "wired.png"))

        nodes = editor.canvas()
        assert sorted(node["type"] for node in nodes) == ["default.debug.print", "default.mandatory.begin"]
        assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
        status, run = editor.post("/api/execution/run", {})
        assert status == 200, run
        assert TEXT in run["stdout"], run
    finally:
        alive = editor.process.poll() is None
        editor.stop()
    assert alive, editor.output()
