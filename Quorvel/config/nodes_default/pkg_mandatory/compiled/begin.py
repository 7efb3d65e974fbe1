from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class BeginNode(CompiledNode):
    """Where a tab's execution order starts; the generated script writes nothing for it."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return None
