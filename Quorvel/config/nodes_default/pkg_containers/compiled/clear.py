from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ArrayClearNode(CompiledNode):
    """Empties the array in place, so every holder of it sees it empty."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        array = kwargs.get("Array")
        if isinstance(array, list):
            array.clear()
        return {"Result": array if isinstance(array, list) else []}
