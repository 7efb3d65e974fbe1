"""The graph process's side of a run, called by the generated script.

`watch_editor` ends the graph's whole process group when the editor that
started it is gone, however the editor ended: the editor hands the graph one
end of a pipe, and end of file on it means the other end closed. Run alone
(no editor), the script finds no pipe and nothing is watched.

`report_node_error` names the node that raised an error, and
`report_warning` tells of trouble the graph goes on with (a dock window that
ended), on the editor's report channel: a pipe the editor hands this process
alone, one JSON record a line. The programs the graph starts share its
standard error, never this channel (the descriptor is taken out of the
environment and closed in every child), so no output of theirs can fake or
hide a report. The node's error is also printed on standard error, before
the traceback, for whoever reads the output. Texts are excerpted as the
editor excerpts what it answers, so a record stays small whatever the error
quotes.

Loaded in the graph process on its own: standard library only.
"""
import json
import linecache
import os
import re
import signal
import sys
import threading

LIFELINE_VARIABLE = "QUORVEL_EDITOR_LIFELINE_FD"
REPORT_VARIABLE = "QUORVEL_EDITOR_REPORT_FD"
# A text longer than head + tail + 64 bytes keeps its first and last bytes.
EXCERPT_HEAD = 1024
EXCERPT_TAIL = 256

# The comment the generator writes above a node's inlined code.
_INLINED_MARK = re.compile(r"^\s*# .* \(Inlined\) \[node (-?\d+)\]\s*$")
# A node's execute call in the script.
_EXECUTE_CALL = re.compile(r"^\s*res_\w+ = (node_\w+)\.execute\(")


def _take_descriptor(variable):
    """The descriptor the editor named in `variable`, kept from every child
    this process starts; None when there is none."""
    text = os.environ.pop(variable, None)
    if not text:
        return None
    try:
        fd = int(text)
        os.set_inheritable(fd, False)
    except (ValueError, OSError):
        return None
    return fd


# Taken when the run-time loads, before any node runs.
_report_fd = _take_descriptor(REPORT_VARIABLE)


def excerpt(text, head=EXCERPT_HEAD, tail=EXCERPT_TAIL):
    """`text` as UTF-8 that can be written (lone surrogates replaced), cut to
    its first `head` and last `tail` bytes (whole characters) around a mark
    of what was left out when it is longer than head + tail + 64 bytes."""
    data = str(text).encode("utf-8", "replace")
    if len(data) <= head + tail + 64:
        return data.decode("utf-8")
    head_end = head
    while head_end > 0 and (data[head_end] & 0xC0) == 0x80:
        head_end -= 1
    tail_start = len(data) - tail
    while tail_start < len(data) and (data[tail_start] & 0xC0) == 0x80:
        tail_start += 1
    return (data[:head_end].decode("utf-8") + "[... " + str(tail_start - head_end) + " bytes left out ...]"
            + data[tail_start:].decode("utf-8"))


def _send(record):
    """Writes one record on the report channel; False when there is none."""
    if _report_fd is None:
        return False
    data = (json.dumps(record, ensure_ascii=True) + "\n").encode("ascii")
    try:
        while data:
            data = data[os.write(_report_fd, data):]
    except OSError:
        return False
    return True


def report_warning(text):
    """Tells the editor of trouble the graph goes on with; its run's answer
    lists it beside its outcome."""
    _send({"kind": "warning", "text": excerpt(text)})


def watch_editor():
    # The graph's own children keep no copy.
    fd = _take_descriptor(LIFELINE_VARIABLE)
    if fd is None:
        return

    def wait_for_the_editor():
        try:
            while os.read(fd, 1):
                pass
        except OSError:
            pass
        os.killpg(os.getpgrp(), signal.SIGKILL)

    threading.Thread(target=wait_for_the_editor, name="editor lifeline", daemon=True).start()


def _is_node(value):
    # By name: the script loads the run-time base from its file again, so
    # the nodes' base class need not be the one an import here would give.
    return any(cls.__name__ == "CompiledNode" for cls in type(value).__mro__)


def _node_with_id(frame, node_id):
    for value in frame.f_locals.values():
        if _is_node(value) and value.id_in_grid == node_id:
            return value
    return None


def _node_of_script_line(frame, lineno):
    """The node whose code holds line `lineno` of the script frame `frame`:
    the nearest inlined-code mark or execute call at or above it."""
    filename = frame.f_code.co_filename
    first = frame.f_code.co_firstlineno
    for number in range(lineno, first - 1, -1):
        line = linecache.getline(filename, number)
        mark = _INLINED_MARK.match(line)
        if mark:
            node_id = int(mark.group(1))
            node = _node_with_id(frame, node_id)
            return node_id, (node.name if node is not None else None)
        call = _EXECUTE_CALL.match(line)
        if call:
            node = frame.f_locals.get(call.group(1))
            if _is_node(node):
                return node.id_in_grid, node.name
            return None
    return None


def find_failing_node(error):
    """(node id, node name or None) of the node that raised `error`, or None."""
    frames = []
    tb = error.__traceback__
    while tb is not None:
        frames.append((tb.tb_frame, tb.tb_lineno))
        tb = tb.tb_next
    # The innermost node method on the way, else the script's own code (a
    # tab function: the script's globals hold main_execution).
    for frame, lineno in reversed(frames):
        owner = frame.f_locals.get("self")
        if _is_node(owner):
            return owner.id_in_grid, owner.name
    for frame, lineno in reversed(frames):
        if "main_execution" in frame.f_globals and frame.f_code.co_name != "main_execution":
            found = _node_of_script_line(frame, lineno)
            if found:
                return found
    return None


def report_node_error(error):
    try:
        found = find_failing_node(error)
    except Exception:  # the report must never hide the error itself
        found = None
    if found is None:
        return
    node_id, node_name = found
    text = excerpt(type(error).__name__ + ": " + str(error))
    name = None if node_name is None else excerpt(node_name)
    _send({"kind": "node_error", "node_id": node_id, "node_name": name, "error": text})
    sys.stdout.flush()
    sys.stderr.write("[ERROR] " + ("" if name is None else "Node '" + name + "': ") + text + "\n")
    sys.stderr.flush()
