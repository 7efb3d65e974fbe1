"""The graph process's side of a run, called by the generated script.

`watch_editor` ends the graph's whole process group when the editor that
started it is gone, however the editor ended: the editor hands the graph one
end of a pipe, and end of file on it means the other end closed. Run alone
(no editor), the script finds no pipe and nothing is watched.

`report_node_error` names the node that raised an error, on standard error,
in one line the editor reads ("[NODE ERROR] " and a JSON object); the
traceback follows as usual.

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
NODE_ERROR_PREFIX = "[NODE ERROR] "

# The comment the generator writes above a node's inlined code.
_INLINED_MARK = re.compile(r"^\s*# .* \(Inlined\) \[node (-?\d+)\]\s*$")
# A node's execute call in the script.
_EXECUTE_CALL = re.compile(r"^\s*res_\w+ = (node_\w+)\.execute\(")


def watch_editor():
    text = os.environ.pop(LIFELINE_VARIABLE, None)
    if not text:
        return
    try:
        fd = int(text)
        # The graph's own children keep no copy.
        os.set_inheritable(fd, False)
    except (ValueError, OSError):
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
    text = type(error).__name__ + ": " + str(error)
    sys.stdout.flush()
    sys.stderr.write(NODE_ERROR_PREFIX + json.dumps({"node_id": node_id, "node_name": node_name,
                                                     "error": text}) + "\n")
    sys.stderr.flush()
