from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class TrisgaulNode(CompiledNode):
    """A bundle: the list of the channels on the "Channel N" inputs, in order."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"Bundle": [value for key, value in kwargs.items() if key.startswith("Channel ") and value is not None]}
