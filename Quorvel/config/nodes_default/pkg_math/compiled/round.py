from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class RoundNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._output_name = next(iter(outputs)) if outputs else ""

    def execute(self, **kwargs) -> Any:
        val = kwargs.get("val", 0.0)
        digits = kwargs.get("digits", 0)
        output_name = self._output_name
        return {output_name: round(val, digits)}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        val = input_vars.get("val", "0.0")
        digits = input_vars.get("digits", "0")
        output_name = output_vars.get(self._output_name, "_")
        return f"{output_name} = round({val}, {digits})"
