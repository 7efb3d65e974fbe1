"""Drives the real editor over its test-automation HTTP interface.

`Editor` starts the built program with --test-mode on the offscreen platform,
with a private HOME and settings folder and a free port (QUORVEL_TEST_PORT=0;
the port is read from the server's "Listening" line), waits until the health
route answers, and offers a small JSON client. Suites share one editor per
file through the `editor` fixture of conftest.py.
"""
import json
import os
import re
import resource
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
EDITOR = BUILD / "bin" / "quorvel"

LISTENING = re.compile(r"\[TEST API\] Listening on http://127\.0\.0\.1:(\d+)")
BEGIN_TYPES = ("default.mandatory.begin", "mandatory.begin")


class EditorError(RuntimeError):
    pass


# The sanitizer build's runtimes (scripts/sanitize), which this suite's
# interpreter preloads; unset in the ordinary build.
SANITIZER_RUNTIMES = os.environ.get("QUORVEL_SANITIZER_PRELOAD", "")


def foreign_environment(env=None):
    """`env` (this process's by default) for a program that is not the
    project's own: curl, the X server and its tools, a D-Bus session and the
    desktop services it starts. The sanitizer runtimes stay out of them (curl
    deadlocks under them, the accessibility service stalls); the editor links
    them itself, and the graph processes get them from the uv stand-in."""
    env = dict(os.environ if env is None else env)
    if SANITIZER_RUNTIMES:
        kept = [lib for lib in env.get("LD_PRELOAD", "").split() if lib not in SANITIZER_RUNTIMES.split()]
        if kept:
            env["LD_PRELOAD"] = " ".join(kept)
        else:
            env.pop("LD_PRELOAD", None)
    return env


def limit_memory(env, limit):
    """A child's bound on its memory of `limit` bytes: its address space
    (RLIMIT_AS), or in the sanitizer build, which reserves terabytes of
    address space for its shadow at start, the sanitizer's own bound on the
    resident memory. Returns the function that sets it in the child, if any,
    and changes `env` as the bound needs."""
    if SANITIZER_RUNTIMES:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=%d" % (limit >> 20)
        return None

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return limit_address_space


class Editor:
    """One editor process and a client for its test routes."""

    def __init__(self, home, start_timeout=120.0, executable=EDITOR, port=None, environment=None,
                 address_space=None):
        """`port`: a free port chosen by the caller, for a packaged build,
        whose output goes nowhere (no "Listening" line to read).
        `environment`: overrides of the editor's environment (a display of
        its own, say); a value of None removes the variable (None for
        QUORVEL_SETTINGS_DIR: the settings live where a user's do). `address_space`: a limit of the editor's
        memory in bytes (limit_memory), for tests that bound it."""
        self.home = Path(home)
        self.environment = dict(environment or {})
        self.address_space = address_space
        self.start_timeout = start_timeout
        self.executable = Path(executable)
        self.fixed_port = port
        self.process = None
        self.port = None
        self._lines = []
        self._lock = threading.Lock()
        self._reader = None

    # ---- process ----------------------------------------------------------
    def start(self):
        """Starts the editor and waits until its test interface answers."""
        self.launch()
        self.wait_until_serving()
        return self

    def launch(self):
        """Starts the editor without waiting for anything."""
        self.home.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ)
        env.pop("QUORVEL_TEST_MODE", None)  # the --test-mode flag sets it
        # Its output is read through a pipe as a user's log is: whatever
        # buffering the caller asked of Python is not the editor's.
        env.pop("PYTHONUNBUFFERED", None)
        env.update(HOME=str(self.home), QUORVEL_SETTINGS_DIR=str(self.home / "settings"),
                   QT_QPA_PLATFORM="offscreen", QUORVEL_TEST_PORT=str(self.fixed_port or 0))
        env.update(self.environment)
        for name in [name for name, value in env.items() if value is None]:
            del env[name]
        self.port = self.fixed_port
        limit = limit_memory(env, self.address_space) if self.address_space else None
        self.process = subprocess.Popen([str(self.executable), "--test-mode"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        errors="replace", preexec_fn=limit)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        return self

    def wait_until_serving(self):
        deadline = time.monotonic() + self.start_timeout
        while self.port is None:
            self._check_alive()
            if time.monotonic() > deadline:
                self.stop()
                raise EditorError("the editor did not announce its test server:\n" + self.output())
            time.sleep(0.05)
        while True:
            self._check_alive()
            try:
                status, record = self.get("/api/health")
                if status == 200 and record.get("status") == "ok":
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise EditorError("the editor's health route did not answer:\n" + self.output())
            time.sleep(0.05)
        return self

    def _read_output(self):
        for line in self.process.stdout:
            with self._lock:
                self._lines.append(line)
            if self.port is None:
                found = LISTENING.search(line)
                if found:
                    self.port = int(found.group(1))

    def _check_alive(self):
        if self.process.poll() is not None:
            if self._reader:
                self._reader.join(timeout=10)
            raise EditorError("the editor ended with status %s:\n%s" % (self.process.returncode, self.output()))

    def output(self):
        with self._lock:
            return "".join(self._lines)

    def stop(self):
        """Ends the editor (SIGTERM, then SIGKILL); returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._reader:
            self._reader.join(timeout=10)
        return self.process.returncode

    # ---- client -------------------------------------------------------------
    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, raw=None, headers=None, timeout=400):
        """(status, parsed JSON answer) of one request."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode("utf-8"))
        req = urllib.request.Request(self.url(path), data=data, method=method, headers=dict(headers or {}))
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return answer.status, json.loads(answer.read().decode("utf-8"))
        except urllib.error.HTTPError as error:
            text = error.read().decode("utf-8")
            return error.code, json.loads(text) if text else None

    def get(self, path, **params):
        query = urllib.parse.urlencode(params)
        return self.request("GET", path + ("?" + query if query else ""))

    def post(self, path, body=None, **kwargs):
        return self.request("POST", path, body, **kwargs)

    def tool(self, tool_name, **arguments):
        return self.post("/api/tool/execute", {"tool_name": tool_name, "arguments": arguments})

    def tool_spec(self, tool_name, arguments):
        """A tool call whose arguments object is handed over whole (build_graph)."""
        return self.post("/api/tool/execute", {"tool_name": tool_name, "arguments": arguments})

    # ---- common steps -------------------------------------------------------------
    def ok(self, method, path, body=None):
        """The answer of a request that must succeed."""
        status, record = self.request(method, path, body)
        if status != 200 or not record.get("success"):
            raise EditorError("%s %s failed (%s): %r" % (method, path, status, record))
        return record

    def clear(self):
        return self.ok("POST", "/api/workspace/clear", {})

    def place(self, node_type, x=0, y=0):
        return self.ok("POST", "/api/nodes/place", {"type": node_type, "x": x, "y": y})["node_id"]

    def connect(self, src, src_port, dst, dst_port):
        return self.ok("POST", "/api/nodes/connect", {"src_node_id": src, "src_port_name": src_port,
                                                      "dst_node_id": dst, "dst_port_name": dst_port})

    def canvas(self):
        """The canvas node records of the selected tab."""
        return self.ok("GET", "/api/nodes/list_canvas")["nodes"]

    def begin_id(self):
        """The id of the selected tab's Begin node, found through the canvas listing."""
        ids = [node["node_id"] for node in self.canvas() if node["type"] in BEGIN_TYPES]
        if not ids:
            raise EditorError("the selected tab has no Begin node")
        return ids[0]


def serving(running):
    """Yields the started editor `running` to the tests of a file, then stops
    it; fails when it ended during them (a crash)."""
    yield running
    alive = running.process.poll() is None
    running.stop()
    assert alive, "the editor ended during the suite:\n" + running.output()
