import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class NobrastelNode(CompiledNode):
    """Wait until: goes on at once when "Condition" holds, after one pause of
    0.1 s when it does not."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        if not kwargs.get("Condition", False):
            time.sleep(0.1)
        return {"Completed": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return None
