from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class GosmarelNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        # A value float() cannot read fails the node, as the inline line does;
        # 0.0 in its place would pass for a number that was read.
        return {"Result": float(kwargs.get("Value", 0.0))}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        value = input_vars.get("Value", "0.0")
        output_name = output_vars.get("Result", "_")
        return f"{output_name} = float({value})"
