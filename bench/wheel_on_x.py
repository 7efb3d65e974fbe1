"""The canvas as a user moves it, measured from outside the editor: the real
program on an X server (Xvfb, under jwm when it is there) in a 1920 x 1080
window, a 5,000-node, 5,000-wire graph of bench_canvas_motion opened as a
project file (each of its places: the benches' tab, a user's graph right of
and below the scene's origin, that graph around the origin of the default
scene), driven with XTest (the input xdotool sends) and timed by X Damage
from the event to the last screen update it causes: the last damage to the
editor's window before the screen stays still for QUIET_S. The damage of
one gesture is grouped into screen updates (damage less than UPDATE_GAP_MS
after the one before belongs to the same update).

Every notch from zoom 1 to the lowest and back, a notch every 300 ms or
once the screen is still, with the pointer moving between notches as a hand
moves it (each notch anchored elsewhere), three times, the project opened
again before the second and the third; then at the lowest zoom 200 px
right-button drags over the graph's middle. Prints the figures per scale and
for the whole sweep (p95 and median of the last update; per scale also of
the first, and the updates per notch), the pans and the editor's resident
memory after each sweep and open, as bench/figures.py prints those of
bench_canvas_motion. Each place is measured twice: on the machine as it is,
and with its other cores busy (a load generator of this script's own, one
spinning process per core but one, ended with the run).

Usage: python3 bench/wheel_on_x.py [--build build] [--display :N]
    --display     the X server's display (it starts its own there; else on a
                  free one)
    --places P    the places measured, comma-separated (tab,user,origin)
    --sweeps N    sweeps per place and row (3)
    --rows R      idle, busy or both (both)
    --busy N      spinning processes of the busy row (one per core but one;
                  fewer on a machine others share)
    --samples F   one line per sample, as bench_canvas_motion prints them
                  ("sample <row>/<place>/<figure> <ms> 0 0 <zoom before>
                  <updates> <first ms>", no floor)
    --spans F     each gesture's figure, zoom and start and end (seconds of
                  CLOCK_MONOTONIC: the times of `perf record -k monotonic`)
    --wait-for F  waits before the sweeps until file F exists (to attach a
                  profiler to the editor, whose process id it prints)
    --editor-log F  the editor's output, each line with its time
"""
import argparse
import ctypes
import json
import math
import os
import pathlib
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

REPO = pathlib.Path(__file__).resolve().parent.parent

ZOOM_IN, ZOOM_OUT, MIN_ZOOM, MAX_ZOOM = 1.15, 0.8695652173913044, 0.08, 4.0
# Damage that stops for this long ends what a gesture drew: a repaint the
# editor's idle work asks for well after the notch still counts as the
# notch's.
QUIET_S = 1.0
# Damage this close to the damage before it is of the same screen update
# (one repaint reaches the server as several rectangles).
UPDATE_GAP_MS = 3.0
NOTCH_EVERY_S = 0.3
SWEEPS = 3
PANS = 6
PLACES = ("tab", "user", "origin")


def next_zoom(zoom, factor):
    """The zoom a notch from `zoom` lands on, as the canvas computes it."""
    target = zoom * factor
    if target < MIN_ZOOM:
        factor = MIN_ZOOM / max(zoom, 1e-9)
    elif target > MAX_ZOOM:
        factor = MAX_ZOOM / max(zoom, 1e-9)
    return zoom * factor


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(-(-share * len(ordered) // 1)) - 1))]


# ---- the figures, as both this script and bench/figures.py print them ----------------------

def sweep_lines(rows, label, line):
    """The sweeps' figures: rows of (figure, ms, floor ms or None, zoom
    before[, updates, first ms]) of the figures wheel_sweep_out and
    wheel_sweep_in (ms: to the gesture's last screen update)."""
    def figure(values):
        times = [r[1] for r in values]
        text = f"p95 {percentile(times, 0.95):.1f} ms (median {percentile(times, 0.5):.1f})"
        floors = [r[2] for r in values if r[2]]
        if floors:
            floor = percentile(floors, 0.5)
            text += f" / floor {floor:.1f} ms, ratio {percentile(times, 0.5) / floor:.2f}"
        return text

    line(f"{label}: every wheel notch from zoom 1 to the lowest and back",
         figure(rows) + f", {len(rows)} notches", "p95 <= 33 ms")
    worst = None
    for way in ("out", "in"):
        by_zoom = {}
        for row in rows:
            if row[0] == "wheel_sweep_" + way:
                by_zoom.setdefault(round(row[3], 4), []).append(row)
        line(f"  the notches {way}", figure([r for values in by_zoom.values() for r in values]))
        for zoom in sorted(by_zoom, reverse=(way == "out")):
            values = by_zoom[zoom]
            text = figure(values) + f", {len(values)} notches"
            if all(len(r) >= 6 for r in values):
                updates = [r[4] for r in values]
                text += (f"; first update p95 {percentile([r[5] for r in values], 0.95):.1f} ms, updates per notch "
                         f"{min(updates)}-{max(updates)} (mean {sum(updates) / len(updates):.2f})")
            line(f"    {way} from {zoom:.4f}", text, "p95 <= 33 ms")
            p95 = percentile([r[1] for r in values], 0.95)
            if worst is None or p95 > worst[0]:
                worst = (p95, way, zoom)
    if worst:
        line("  its slowest scale (p95)", f"{worst[1]} from {worst[2]:.4f}: {worst[0]:.1f} ms", "<= 33 ms")
    if rows and all(len(r) >= 6 for r in rows):
        more = sum(1 for r in rows if r[4] > 1)
        line("  notches with more than one screen update", f"{more} of {len(rows)}")


def pan_lines(rows, label, line):
    """The pans at the lowest zoom: rows of (figure, ms, floor ms or None)."""
    for name, text in (("pan_new_0.08", "200 px pan at the lowest zoom (0.08) into new area"),
                       ("pan_seen_0.08", "200 px pan at the lowest zoom (0.08) over seen area")):
        values = [r for r in rows if r[0] == name]
        if not values:
            continue
        times = [r[1] for r in values]
        median = percentile(times, 0.5)
        text_value = f"median {median:.1f} ms (p95 {percentile(times, 0.95):.1f})"
        floors = [r[2] for r in values if r[2]]
        if floors:
            floor = percentile(floors, 0.5)
            text_value += f" / floor {floor:.1f} ms, ratio {median / floor:.2f}"
        line(f"{label}: {text}", text_value, "p95 <= 33 ms, ratio <= 2")


def memory_lines(memory, label, line):
    """memory: (when, MB) after each open and sweep, in order."""
    line(f"{label}: resident memory after each open / sweep", ", ".join(f"{w} {mb:.0f}" for w, mb in memory))
    line(f"{label}: resident memory after three sweeps and two opens", f"{memory[-1][1]:.0f} MB", "<= 300 MB")


# ---- the X server, its input and its damage ------------------------------------------------

class _Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", _Rectangle), ("geometry", _Rectangle)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", _DamageNotify), ("pad", ctypes.c_long * 24)]


class XSession:
    """One connection to the X server: fake input (XTest) and the damage of
    one window."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.damage = ctypes.cdll.LoadLibrary("libXdamage.so.1")
        self.test = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XPending", "XConnectionNumber", "XCloseDisplay"):
            getattr(self.x, name).argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.test.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.test.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.handle = self.x.XOpenDisplay(display.encode())
        if not self.handle:
            raise RuntimeError("cannot open display " + display)
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.handle, ctypes.byref(base), ctypes.byref(error)):
            raise RuntimeError("the X server has no Damage extension")
        self.damage_notify = base.value  # XDamageNotify is the extension's first event
        self.fd = self.x.XConnectionNumber(self.handle)
        self.pointer = (0, 0)
        # (figure, zoom, start, end) of each timed gesture (--spans).
        self.spans = []

    def close(self):
        self.x.XCloseDisplay(self.handle)

    def watch(self, window):
        self.damage.XDamageCreate(self.handle, window, 0)  # XDamageReportRawRectangles
        self.x.XSync(self.handle, 0)

    def damages(self):
        """The damage that has arrived: (x, y, w, h, server time in ms)."""
        out = []
        event = _Event()
        while self.x.XPending(self.handle):
            self.x.XNextEvent(self.handle, ctypes.byref(event))
            if event.type == self.damage_notify:
                area = event.damage.area
                out.append((area.x, area.y, area.width, area.height, event.damage.timestamp))
        return out

    def wait(self, seconds):
        select.select([self.fd], [], [], max(0.0, seconds))

    def settle(self, seconds):
        """Lets `seconds` pass, the damage meanwhile read and dropped."""
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            self.wait(end - time.perf_counter())
            self.damages()

    def move(self, x, y):
        self.test.XTestFakeMotionEvent(self.handle, -1, int(x), int(y), 0)
        self.x.XFlush(self.handle)
        self.pointer = (int(x), int(y))

    def click(self, button):
        self.test.XTestFakeButtonEvent(self.handle, button, 1, 0)
        self.test.XTestFakeButtonEvent(self.handle, button, 0, 0)
        self.x.XFlush(self.handle)

    def button(self, number, press):
        self.test.XTestFakeButtonEvent(self.handle, number, 1 if press else 0, 0)
        self.x.XFlush(self.handle)

    def timed(self, send, name="", zoom=0.0, limit=10.0):
        """Runs `send` (which sends input) and returns what it drew: a
        Drawn with the milliseconds from then to the first and the last
        screen update before the screen stayed still for QUIET_S, their
        count and the bounds of the damage; None when nothing was drawn
        within `limit` seconds. A damage's time is the server's stamp (its
        CLOCK_MONOTONIC milliseconds, the clock of perf_counter here) where
        it is one, else when this client read it."""
        self.x.XSync(self.handle, 0)
        self.damages()
        start = time.perf_counter()
        send()
        times, box, last_read = [], None, None
        while True:
            now = time.perf_counter()
            if last_read is None and now - start > limit:
                return None
            if last_read is not None and now - last_read > QUIET_S:
                break
            self.wait(QUIET_S / 3 if last_read is not None else 0.05)
            for x, y, w, h, stamp in self.damages():
                last_read = time.perf_counter()
                read_ms = (last_read - start) * 1e3
                stamp_ms = stamp - start * 1e3
                times.append(max(stamp_ms if -1.0 <= stamp_ms <= read_ms + 1.0 else read_ms, 0.0))
                edges = (x, y, x + w, y + h)
                box = edges if box is None else (min(box[0], edges[0]), min(box[1], edges[1]),
                                                 max(box[2], edges[2]), max(box[3], edges[3]))
        # The damage of one repaint comes as several rectangles within a
        # millisecond or two; a later repaint starts another update.
        updates = 1
        for before, after in zip(times, times[1:]):
            if after - before > UPDATE_GAP_MS:
                updates += 1
        drawn = Drawn(times[0], times[-1], updates, box)
        self.spans.append((name, zoom, start, start + drawn.last_ms / 1e3))
        return drawn


class Drawn:
    """What a gesture drew on the screen."""

    def __init__(self, first_ms, last_ms, updates, box):
        self.first_ms, self.last_ms, self.updates, self.box = first_ms, last_ms, updates, box


def xdotool(env, *args):
    done = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)
    return done.stdout if done.returncode == 0 else None


class Run:
    """The X server, its window manager and the editor in test mode with the
    tab's project open."""

    def __init__(self, build, display, work, editor_log="", place="tab"):
        self.build = build
        self.processes = []
        self.x = None
        # An X server of its own: on `display` where given, else on a free one.
        screen = ["-screen", "0", "2560x1440x24", "-nolisten", "tcp"]
        if display:
            server = subprocess.Popen(["Xvfb", display, *screen], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            self.processes.append(server)
            self.display = display
            socket = pathlib.Path("/tmp/.X11-unix/X" + display.lstrip(":"))
            deadline = time.monotonic() + 30
            while not socket.exists() and time.monotonic() < deadline and server.poll() is None:
                time.sleep(0.05)
            if not socket.exists():
                raise RuntimeError("no X server started on " + display)
        else:
            read, write = os.pipe()
            server = subprocess.Popen(["Xvfb", "-displayfd", str(write), *screen], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(server)
            os.close(write)
            with os.fdopen(read) as answer:
                self.display = ":" + answer.readline().strip()
        # The place's project, and the scene it is on (as the in-process bench
        # sets it).
        self.project = work / f"{place}5000.qvl"
        written = subprocess.run([str(build / "bin" / "bench_canvas_motion"), "--write-project", str(self.project),
                                  place], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), check=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        found = re.search(r"^scene (\d+)$", written.stdout, re.MULTILINE)
        if not found:
            raise RuntimeError("bench_canvas_motion did not say the scene of " + place)
        settings = work / "settings"
        settings.mkdir()
        config = json.loads((REPO / "Quorvel/config/project_configuration/app.config.json").read_text())
        config.setdefault("grid", {})["size"] = int(found.group(1))
        (settings / "app.config.json").write_text(json.dumps(config, indent=2))
        (work / "home").mkdir()
        # No session bus: the editor's tokens go to their file, and no
        # keyring prompt opens on the display.
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", HOME=str(work / "home"),
                        QUORVEL_SETTINGS_DIR=str(settings), QUORVEL_TEST_PORT="0", NO_AT_BRIDGE="1",
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={work}/no-bus", PYTHONPATH=f"{build}:{REPO}")
        if shutil.which("jwm"):
            self.processes.append(subprocess.Popen(["jwm"], env=self.env, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
        self.editor = subprocess.Popen([str(build / "bin" / "quorvel"), "--test-mode"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True)
        self.processes.insert(0, self.editor)
        self.port = None
        deadline = time.monotonic() + 120
        while self.port is None and time.monotonic() < deadline:
            text = self.editor.stdout.readline()
            if not text and self.editor.poll() is not None:
                raise RuntimeError(f"the editor ended with {self.editor.returncode}")
            found = re.search(r"\[TEST API\] Listening on http://127\.0\.0\.1:(\d+)", text)
            if found:
                self.port = int(found.group(1))
        if self.port is None:
            raise RuntimeError("the editor's test interface did not answer")
        # Its output is read on, so that it never blocks on a full pipe.
        log = open(editor_log, "w") if editor_log else None

        def read_on():
            for text in self.editor.stdout:
                if log:
                    log.write(f"{time.perf_counter():.6f} {text}")
                    log.flush()
        threading.Thread(target=read_on, daemon=True).start()
        self.window = None
        deadline = time.monotonic() + 120
        while self.window is None and time.monotonic() < deadline:
            for window in (xdotool(self.env, "search", "--onlyvisible", "--class", "^quorvel$") or "").split():
                if (xdotool(self.env, "getwindowname", window) or "").startswith("Quorvel"):
                    self.window = int(window)
            time.sleep(0.2)
        if self.window is None:
            raise RuntimeError("the editor's main window did not show")
        # The window of the in-process bench (the window manager may hold the
        # first request back while it takes the window in).
        deadline = time.monotonic() + 30
        while self.window_box()[2:] != (1920, 1080) and time.monotonic() < deadline:
            xdotool(self.env, "windowsize", "--sync", str(self.window), "1920", "1080")
            xdotool(self.env, "windowmove", "--sync", str(self.window), "0", "0")
            time.sleep(0.2)
        self.x = XSession(self.display)
        self.x.watch(self.window)
        self.open()

    def open(self):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/api/workspace/load",
                                         data=json.dumps({"path": str(self.project)}).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=300) as answer:
            if not json.loads(answer.read()).get("success"):
                raise RuntimeError("the project did not open")
        # The view state applies after 0 and 100 ms; the shown tab builds its
        # items, the old one goes.
        self.x.settle(1.5) if self.x else time.sleep(1.5)

    def window_box(self):
        geometry = xdotool(self.env, "getwindowgeometry", "--shell", str(self.window)) or ""
        values = dict(part.split("=") for part in geometry.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def find_viewport(self):
        """The canvas's viewport on the screen: what a notch out and in at the
        window's middle both repaint (the canvas repaints its whole
        viewport)."""
        x, y, w, h = self.window_box()
        self.x.move(x + w // 2, y + h // 2)
        self.x.settle(0.3)
        boxes = []
        for number in (5, 4):
            drawn = self.x.timed(lambda: self.x.click(number))
            if drawn is None:
                raise RuntimeError("a wheel notch over the editor's middle drew nothing")
            boxes.append(drawn.box)
            self.x.settle(0.3)
        self.viewport = (max(b[0] for b in boxes), max(b[1] for b in boxes), min(b[2] for b in boxes),
                         min(b[3] for b in boxes))
        return self.viewport

    def resident_mb(self):
        for text in pathlib.Path(f"/proc/{self.editor.pid}/status").read_text().splitlines():
            if text.startswith("VmRSS:"):
                return int(text.split()[1]) / 1024
        return 0.0

    def stop(self):
        if self.x:
            self.x.close()
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


# ---- the gestures -----------------------------------------------------------------------------

def hand_moves(run, rng):
    """The pointer moved as a hand moves it between two notches: a stroke of
    30 to 150 px in three to six 16 ms steps, kept within the middle three
    fifths of the viewport."""
    left, top, right, bottom = run.viewport
    margin_x, margin_y = (right - left) // 5, (bottom - top) // 5
    x0, y0 = run.x.pointer
    length, angle = rng.uniform(30, 150), rng.uniform(0, 2 * math.pi)
    x1 = min(max(x0 + length * math.cos(angle), left + margin_x), right - margin_x)
    y1 = min(max(y0 + length * math.sin(angle), top + margin_y), bottom - margin_y)
    steps = rng.randint(3, 6)
    for step in range(1, steps + 1):
        run.x.move(x0 + (x1 - x0) * step / steps, y0 + (y1 - y0) * step / steps)
        run.x.settle(0.016)


def sweep(run, rng, rows):
    """Every notch from zoom 1 to the lowest and back, the pointer moved
    between notches."""
    zoom = 1.0
    for button, factor, name in ((5, ZOOM_OUT, "wheel_sweep_out"), (4, ZOOM_IN, "wheel_sweep_in")):
        for _ in range(40):
            if (button == 5 and zoom <= MIN_ZOOM) or (button == 4 and zoom >= 1.0):
                break
            started = time.perf_counter()
            hand_moves(run, rng)
            run.x.settle(max(0.0, NOTCH_EVERY_S - (time.perf_counter() - started)))
            drawn = run.x.timed(lambda: run.x.click(button), name, zoom)
            if drawn is None:
                raise RuntimeError(f"a wheel notch at zoom {zoom:.4f} drew nothing")
            rows.append((name, drawn.last_ms, None, zoom, drawn.updates, drawn.first_ms))
            zoom = next_zoom(zoom, factor)


def pans(run, rows):
    """At the lowest zoom, notched out over the graph's middle, the pointer
    still: right-button drags of 200 px near the viewport's middle, by turns
    leftwards and upwards (the view goes right and down into area not shown
    before), then the same drags back over it. A press that lands on an item
    that takes the right button (the drag draws nothing) is tried again a
    little aside, untimed."""
    left, top, right, bottom = run.viewport
    middle = ((left + right) // 2, (top + bottom) // 2)
    run.x.move(*middle)
    run.x.settle(0.3)
    for _ in range(40):
        run.x.click(5)
        run.x.settle(0.1)
    run.x.settle(1.0)
    drags = [(-200, 0) if i % 2 == 0 else (0, -200) for i in range(PANS)]
    asides = [(0, 0), (7, 5), (-6, 9), (11, -8), (-13, -4), (4, 15), (17, 2), (-3, -17)]
    for name, moves in (("pan_new_0.08", drags), ("pan_seen_0.08", [(-x, -y) for x, y in reversed(drags)])):
        for by in moves:
            for aside in asides:
                start = (middle[0] + aside[0] - by[0] // 2, middle[1] + aside[1] - by[1] // 2)
                run.x.move(*start)
                run.x.settle(0.1)
                run.x.button(3, True)
                run.x.settle(0.1)
                drawn = run.x.timed(lambda: run.x.move(start[0] + by[0], start[1] + by[1]), name, MIN_ZOOM,
                                    limit=2.0)
                run.x.button(3, False)
                run.x.settle(0.3)
                if drawn is not None:
                    rows.append((name, drawn.last_ms, None, MIN_ZOOM, drawn.updates, drawn.first_ms))
                    break
            else:
                raise RuntimeError("a right-button drag at the lowest zoom drew nothing wherever it was pressed")


class BusyCores:
    """The machine's other cores kept busy: one spinning process per core
    but one, each ending when this script does (it watches its parent) or
    when stopped."""

    SPIN = ("import os, sys\n"
            "parent = os.getppid()\n"
            "while os.getppid() == parent:\n"
            "    for _ in range(200000):\n"
            "        pass\n")

    def __init__(self, count=None):
        self.count = max(1, (os.cpu_count() or 2) - 1) if count is None else count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(subprocess.Popen([sys.executable, "-c", self.SPIN], stdin=subprocess.DEVNULL,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return self

    def __exit__(self, *_):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []


def measure(build, display="", editor_log="", wait_for="", on_start=None, place="tab", sweeps=SWEEPS):
    """The gestures' rows (figure, ms, None, zoom before, updates, first ms)
    on `place`'s graph and the memory figures (when, MB)."""
    work = pathlib.Path(tempfile.mkdtemp(prefix="quorvel-wheel-on-x-"))
    rng = random.Random(104)
    run = None
    try:
        run = Run(pathlib.Path(build).resolve(), display, work, editor_log, place)
        left, top, right, bottom = run.find_viewport()
        if on_start:
            on_start(run)
        if wait_for:
            while not pathlib.Path(wait_for).exists():
                time.sleep(0.1)
        rows, memory = [], []
        for index in range(sweeps):
            # Each sweep right after an open (the first way out after an
            # open is the one that used to repaint more than once).
            run.open()
            run.x.move((left + right) // 2, (top + bottom) // 2)
            run.x.settle(0.5)
            memory.append(("opened" if index == 0 else "open", run.resident_mb()))
            sweep(run, rng, rows)
            run.x.settle(1.0)
            memory.append(("sweep", run.resident_mb()))
        pans(run, rows)
        return rows, memory, run.x.spans
    finally:
        if run:
            run.stop()
        shutil.rmtree(work, ignore_errors=True)


def measured_lines(rows, memory, label, line):
    sweep_lines([r for r in rows if r[0].startswith("wheel_sweep")], label, line)
    pan_lines(rows, label, line)
    memory_lines(memory, label, line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--display", default="")
    parser.add_argument("--places", default=",".join(PLACES))
    parser.add_argument("--sweeps", type=int, default=SWEEPS)
    parser.add_argument("--rows", choices=("idle", "busy", "both"), default="both")
    parser.add_argument("--busy", type=int, default=None)
    parser.add_argument("--samples", default="")
    parser.add_argument("--spans", default="")
    parser.add_argument("--wait-for", default="")
    parser.add_argument("--editor-log", default="")
    args = parser.parse_args()

    def line(name, value, target=""):
        print(f"{name:<58} {value}" + (f"   (target {target})" if target else ""), flush=True)

    def started(run):
        left, top, right, bottom = run.viewport
        print(f"viewport {right - left} {bottom - top} at ({left}, {top}); editor process {run.editor.pid}",
              flush=True)

    samples = []
    spans_all = []
    for place in args.places.split(","):
        for row in (("idle", "busy") if args.rows == "both" else (args.rows,)):
            label = f"on X, {place}" + (", other cores busy" if row == "busy" else "")
            if row == "busy":
                with BusyCores(args.busy) as busy:
                    print(f"{busy.count} spinning processes", flush=True)
                    rows, memory, spans = measure(args.build, args.display, args.editor_log, args.wait_for, started,
                                                  place, args.sweeps)
            else:
                rows, memory, spans = measure(args.build, args.display, args.editor_log, args.wait_for, started,
                                              place, args.sweeps)
            measured_lines(rows, memory, label, line)
            samples += [(f"{row}/{place}/{r[0]}", *r[1:]) for r in rows]
            spans_all += spans
    if args.samples:
        with open(args.samples, "w") as out:
            for name, took, _, zoom, updates, first in samples:
                out.write(f"sample {name} {took:.3f} 0 0 {zoom:.4f} {updates} {first:.3f}\n")
    if args.spans:
        with open(args.spans, "w") as out:
            for name, zoom, start, end in spans_all:
                out.write(f"{name} {zoom:.4f} {start:.6f} {end:.6f}\n")


if __name__ == "__main__":
    sys.exit(main())
