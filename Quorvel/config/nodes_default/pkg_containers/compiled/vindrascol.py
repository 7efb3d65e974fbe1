from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class IndexOfNode(CompiledNode):
    """The position of the first element equal to the value, -1 when absent."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        array = kwargs.get("Array")
        element = kwargs.get("Element")
        if isinstance(array, list) and element in array:
            return {"Index": array.index(element)}
        return {"Index": -1}
