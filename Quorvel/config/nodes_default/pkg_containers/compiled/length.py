from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ArrayLengthNode(CompiledNode):
    """The number of elements of the array; 0 for what is not a list."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        array = kwargs.get("Array")
        return {"Length": len(array) if isinstance(array, list) else 0}
