from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ReplaceNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._output_name = next(iter(outputs)) if outputs else ""

    def execute(self, **kwargs) -> Any:
        text = kwargs.get("Text", "")
        old = kwargs.get("Old", "")
        new = kwargs.get("New", "")
        output_name = self._output_name
        return {output_name: str(text).replace(str(old), str(new))}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        text = input_vars.get("Text", '""')
        old = input_vars.get("Old", '""')
        new = input_vars.get("New", '""')
        output_name = output_vars.get(self._output_name, "_")
        return f"{output_name} = str({text}).replace(str({old}), str({new}))"
