from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class TulbraneNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        value = kwargs.get("Value", "")
        return {"String": str(value)}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        value = input_vars.get("Value", '""')
        output_name = output_vars.get("String", "_")
        return f"{output_name} = str({value})"
