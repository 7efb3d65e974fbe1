import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SkelvarinNode(CompiledNode):
    """Delta time: the seconds since this object last ran, or since it was
    made (the start of its tab's function) on its first run."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self.last_time = time.monotonic()

    def execute(self, **kwargs) -> Any:
        # One reading ends this interval and starts the next, so no time falls
        # between two of them.
        now = time.monotonic()
        delta = now - self.last_time
        self.last_time = now
        return {"Delta": delta}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return None
