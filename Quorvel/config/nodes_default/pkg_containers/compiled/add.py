from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ArrayAddElementNode(CompiledNode):
    """Appends the element to the array in place and passes the array on."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        array = kwargs.get("Array")
        if not isinstance(array, list):
            raise TypeError("Add Element needs an array, got " + type(array).__name__)
        array.append(kwargs.get("Element"))
        return {"Result": array}
