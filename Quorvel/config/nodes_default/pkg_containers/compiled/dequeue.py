from collections import deque
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class DequeueNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        queue = kwargs.get("Queue", None)
        value = None
        if queue is not None and isinstance(queue, deque) and len(queue) > 0:
            value = queue.popleft()
        return {"Value": value}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        queue = input_vars.get("Queue", "deque()")
        output_name = output_vars.get("Value", "_")
        return f"if {queue}: {output_name} = {queue}.popleft()\nelse: {output_name} = None"
