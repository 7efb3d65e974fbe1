"""Starting the data bus's desktop programs from the graph process: the dock
window (`tavrenic`) and the domain monitor (`quorvel-dds-monitor`).

Both lie beside the editor's executables, in the folder the run controller
names in QUORVEL_BIN_DIR for the graph process. They start from an argument
list, with their output kept away from the graph's own (the console reads
the graph process until every holder of its pipes is gone), and are
registered with the script, which ends them when it ends unless they are
kept open.

A program kept open starts in a session of its own: the run controller ends
whatever the graph leaves in the graph's session once the graph has ended.

The dock window reports that it is up by writing "ready" into a ready file;
`start_dock_window` waits for it at most READY_TIMEOUT seconds, then kills
the child and fails with the last lines of its debug log. It hands the
window its command token in the environment (COMMAND_TOKEN_VARIABLE), where
other users cannot read it as they can a command line. Once the window is
up, a watcher prints one console line if it ends by a crash or an error
status while the graph goes on, and the run's answer lists it as a warning
(closing it, or the graph's end, says nothing).
"""
import operator
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

READY_TIMEOUT = 20.0
DOCK_PROGRAM = "tavrenic"
MONITOR_PROGRAM = "quorvel-dds-monitor"
COMMAND_TOKEN_VARIABLE = "QUORVEL_DOCK_TOKEN"
_LOG_LINES = 12


def whole_number(kwargs, name, default, low, high):
    """kwargs[name] (or `default`) as a whole number from `low` to `high`;
    ValueError naming the input otherwise."""
    value = kwargs.get(name, default)
    if isinstance(value, bool):
        raise ValueError(name + " must be a whole number, not " + repr(value))
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(name + " must be a whole number, not " + repr(value)) from None
    if not low <= number <= high:
        raise ValueError(name + " must be from " + str(low) + " to " + str(high) + ", not " + str(number))
    return number


def program_path(name):
    """The path of a desktop program; RuntimeError when it cannot be found."""
    folder = os.environ.get("QUORVEL_BIN_DIR", "")
    if not folder:
        raise RuntimeError("The program " + name + " was not found: QUORVEL_BIN_DIR is not set "
                           "(the editor sets it for the graphs it runs).")
    path = os.path.join(folder, name)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise RuntimeError("The program " + name + " was not found in " + folder + ".")
    return path


def dock_log_path():
    """The dock window's debug log (its user's data folder, as the editor names it)."""
    data = os.environ.get("QUORVEL_USER_DATA_PATH") or os.path.join(os.path.expanduser("~"), ".local", "share",
                                                                    "Harvolinde")
    return os.path.join(data, "logs", "dock_window_debug.log")


def _tail(path, count):
    try:
        with open(path, "rb") as handle:
            handle.seek(0, os.SEEK_END)
            handle.seek(max(0, handle.tell() - 64 * 1024))
            lines = handle.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return []
    return lines[-count:]


def register_process(variables, process, keep_open=False):
    """Lets the script end `process` when it ends, unless `keep_open`."""
    if keep_open:
        process._keep_alive_after_execution = True
    if isinstance(variables, dict):
        variables.setdefault("_active_processes", []).append(process)


def _end(process):
    try:
        process.kill()
        process.wait(timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        pass


def start_dock_window(domain_id, title, width, height, theme, participant, variables=None, keep_open=False,
                      timeout=READY_TIMEOUT):
    """Starts a dock window on `domain_id` with a fresh instance id, waits for
    its ready file and returns the `Morvathe` that drives it (on
    `participant`, which must be on the same domain)."""
    from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import Morvathe, new_command_token, new_dock_id

    program = program_path(DOCK_PROGRAM)
    dock_id = new_dock_id()
    token = new_command_token()
    environment = dict(os.environ)
    environment[COMMAND_TOKEN_VARIABLE] = token
    folder = tempfile.mkdtemp(prefix="quorvel-dock-")
    ready = os.path.join(folder, "ready")
    errors_path = os.path.join(folder, "stderr.txt")
    command = [program, "--title", str(title), "--width", str(int(width)), "--height", str(int(height)),
               "--theme", str(theme), "--domain", str(int(domain_id)), "--instance-id", dock_id,
               "--ready-file", ready]
    try:
        with open(errors_path, "wb") as errors:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                       env=environment, start_new_session=bool(keep_open))
        deadline = time.monotonic() + timeout
        while True:
            if _is_ready(ready):
                break
            code = process.poll()
            if code is not None:
                raise RuntimeError("Dock window did not start (it ended with status " + str(code) + ")"
                                   + _diagnostics(errors_path))
            if time.monotonic() > deadline:
                _end(process)
                raise RuntimeError("Dock window did not start within " + format(timeout, "g") + " s"
                                   + _diagnostics(errors_path))
            time.sleep(0.05)
        register_process(variables, process, keep_open)
        watch_dock_window(process, title)
        return Morvathe(participant, dock_id, process, token)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def ending_text(status):
    """How a process with exit status `status` ended ("signal 6 (SIGABRT)", "exit status 1")."""
    if status < 0:
        try:
            name = " (" + signal.Signals(-status).name + ")"
        except ValueError:
            name = ""
        return "signal " + str(-status) + name
    return "exit status " + str(status)


def watch_dock_window(process, title):
    """Prints one line when `process` ends by a signal or with an error
    status, and hands it to the editor as a warning of the run."""
    def watch():
        try:
            status = process.wait()
        except Exception:
            return
        if status != 0:
            line = ("The dock window " + repr(str(title)) + " ended (" + ending_text(status)
                    + "); its tabs get no more updates. Its log: " + dock_log_path())
            print("[ERROR] " + line, flush=True)
            from Quorvel.core import graph_process
            graph_process.report_warning(line)

    threading.Thread(target=watch, name="dock-window-watch", daemon=True).start()


def _is_ready(path):
    try:
        with open(path, "rb") as handle:
            return handle.read() == b"ready\n"
    except OSError:
        return False


def _diagnostics(errors_path):
    text = ""
    errors = _tail(errors_path, _LOG_LINES)
    if errors:
        text += "\nIts error output:\n" + "\n".join(errors)
    log = _tail(dock_log_path(), _LOG_LINES)
    if log:
        text += "\nThe last lines of its log (" + dock_log_path() + "):\n" + "\n".join(log)
    return text


def monitor_log_path():
    """Where the domain monitors started by graphs write their error output."""
    return os.path.join(os.path.dirname(dock_log_path()), "dds_monitor.log")


def start_monitor(domain_id, refresh_rate_hz=10, theme="Dark", variables=None, keep_open=False):
    """Starts the domain monitor on `domain_id` and registers it with the
    script. Its error output goes to its user's private log file, never to
    the graph's own output."""
    program = program_path(MONITOR_PROGRAM)
    command = [program, "--domain", str(int(domain_id)), "--rate", str(int(refresh_rate_hz)), "--theme", str(theme)]
    log_path = monitor_log_path()
    os.makedirs(os.path.dirname(log_path), mode=0o700, exist_ok=True)
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                   start_new_session=bool(keep_open))
    finally:
        os.close(log)
    register_process(variables, process, keep_open)
    return process
