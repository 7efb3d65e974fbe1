"""The pause of the Delay, Start Timer and Wait nodes, shared by their
run-time classes: a clear refusal for a duration that is not a number of
seconds, then the ordinary sleep."""
import math
import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


def checked_seconds(node_name: str, value: Any) -> float:
    """The value as a duration, or the refusal the node reports."""
    if (isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value)
            or value < 0):
        raise ValueError(str(node_name) + ": Duration must be a number of seconds, 0 or more")
    return float(value)


def pause(node: CompiledNode, value: Any) -> dict:
    time.sleep(checked_seconds(node.name, value))
    return {"Completed": None}


def sleep_line(node: CompiledNode, duration_text: str) -> str:
    """One inline line: the script's sleep, its argument checked by the node's
    object (created in the tab function as node_<id>)."""
    return "time.sleep(node_" + str(int(node.id_in_grid)) + ".seconds(" + str(duration_text) + "))"
