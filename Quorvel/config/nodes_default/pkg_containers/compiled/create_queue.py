from collections import deque
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class CreateQueueNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"Queue": deque()}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        output_name = output_vars.get("Queue", "_")
        # The generated script does not import collections itself.
        return f"from collections import deque\n{output_name} = deque()"
