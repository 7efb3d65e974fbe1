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

from editor_harness import Editor
from x_screen import Screen

WHITE = (0xFF, 0xFF, 0xFF)  # execution ports
PINK = (0xEC, 0x48, 0x99)   # text ports
CANVAS = (190, 90, 880, 660)  # the canvas of the 1280x800 screen's window


def until(step, what, deadline=90.0):
    end = time.monotonic() + deadline
    while True:
        found = step()
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("gave up: " + what)
        time.sleep(0.5)


def discs(display, colour):
    """Centres of the filled port discs of a colour on the canvas, left to right."""
    screen = Screen(display)
    return sorted(((x0 + x1) // 2, (y0 + y1) // 2) for x0, y0, x1, y1, count in screen.blobs(colour, CANVAS)
                  if 7 <= x1 - x0 <= 18 and 7 <= y1 - y0 <= 18 and count > 40)


def test_begin_to_print_wired_with_the_mouse_compiles_and_runs(display, tmp_path):
    env = dict(os.environ, DISPLAY=display)
    editor = Editor(tmp_path / "home", environment={"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}).start()

    def xdo(*args):
        subprocess.run(["xdotool", *args], env=env, capture_output=True, timeout=30)
        time.sleep(0.3)

    try:
        begin_exit = until(lambda: discs(display, WHITE), "Begin's exit port never showed")[0]

        # Right click on empty canvas, the palette's search, Print, Return.
        spot = (300, 480)
        xdo("mousemove", *map(str, spot))
        xdo("click", "3")
        time.sleep(1.0)
        xdo("mousemove", str(spot[0] + 80), str(spot[1] + 20))
        xdo("click", "1")
        xdo("type", "--delay", "60", "Print")
        xdo("key", "Return")
        ports = until(lambda: [d for d in discs(display, WHITE) if d != begin_exit][:2] or None,
                      "the Print node never showed")
        print_entry, print_exit = min(ports), max(ports)

        # The wire: press on Begin's exit, move in steps, release on the entry.
        xdo("mousemove", *map(str, begin_exit))
        xdo("mousedown", "1")
        for i in range(1, 11):
            xdo("mousemove", str(begin_exit[0] + (print_entry[0] - begin_exit[0]) * i // 10),
                str(begin_exit[1] + (print_entry[1] - begin_exit[1]) * i // 10))
        xdo("mouseup", "1")

        # The value field right of the ToPrint label: a click opens its editor.
        text_port = until(lambda: discs(display, PINK), "Print's ToPrint port never showed")[0]
        xdo("mousemove", str(print_exit[0] - 45), str(text_port[1] + 7))
        xdo("click", "1")
        time.sleep(0.5)
        xdo("type", "--delay", "60", "hello from the mouse")
        xdo("key", "Return")
        xdo("mousemove", "700", "600")
        Screen(display).save_png(str(tmp_path / "wired.png"))

        nodes = editor.canvas()
        assert sorted(node["type"] for node in nodes) == ["default.debug.print", "default.mandatory.begin"]
        assert editor.post("/api/execution/compile", {}) == (200, {"success": True})
        status, run = editor.post("/api/execution/run", {})
        assert status == 200, run
        assert "hello from the mouse" in run["stdout"], run
    finally:
        alive = editor.process.poll() is None
        editor.stop()
    assert alive, editor.output()
