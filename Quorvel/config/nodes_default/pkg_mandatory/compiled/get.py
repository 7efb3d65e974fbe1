from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class GetNode(CompiledNode):
    """Reads the variable its value output is named after (the generated
    script reads the variables directly where it can)."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._variable_name = next(iter(outputs), "") if outputs else ""

    def execute(self, **kwargs) -> Any:
        variables = kwargs.get("_variables") or {}
        return {self._variable_name: variables.get(self._variable_name)}
