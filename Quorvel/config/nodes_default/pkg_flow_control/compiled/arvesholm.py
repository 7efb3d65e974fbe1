from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ArvesholmNode(CompiledNode):
    """Flip-flop: A on the first, third ... execution, B on the others."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self.is_A = True

    def execute(self, **kwargs) -> Any:
        fire_a = bool(self.is_A)
        result = {"A": None, "IsA": True} if fire_a else {"B": None, "IsA": False}
        self.is_A = not fire_a
        return result

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return None
