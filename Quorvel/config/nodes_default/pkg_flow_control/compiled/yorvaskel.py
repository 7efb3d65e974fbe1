from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class YorvaskelNode(CompiledNode):
    """Infinite loop: a plain `while True:`, left through its Break input."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"finished": False}

    def get_loop_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> dict[str, str]:
        return {"setup": "", "header": "while True:", "body_start": ""}
