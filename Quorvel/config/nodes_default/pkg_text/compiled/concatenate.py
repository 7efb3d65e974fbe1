from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ConcatenateNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"Result": str(kwargs.get("A", "")) + str(kwargs.get("B", ""))}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        first = input_vars.get("A", "''")
        second = input_vars.get("B", "''")
        output_name = output_vars.get("Result", "_")
        return f"{output_name} = str({first}) + str({second})"
