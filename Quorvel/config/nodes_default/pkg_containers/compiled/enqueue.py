from collections import deque
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class EnqueueNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        queue = kwargs.get("Queue", None)
        value = kwargs.get("Value", None)
        if queue is not None and isinstance(queue, deque):
            queue.append(value)
        return {"Done": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        queue = input_vars.get("Queue", "deque()")
        value = input_vars.get("Value", "None")
        return f"{queue}.append({value})"
