import heapq
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SelvornNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        queue = kwargs.get("PriorityQueue", None)
        value = kwargs.get("Value", None)
        priority = kwargs.get("Priority", 0)
        if queue is not None and isinstance(queue, list):
            heapq.heappush(queue, (priority, value))
        return {"Done": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        queue = input_vars.get("PriorityQueue", "[]")
        value = input_vars.get("Value", "None")
        priority = input_vars.get("Priority", "0")
        return f"import heapq\nheapq.heappush({queue}, ({priority}, {value}))"
