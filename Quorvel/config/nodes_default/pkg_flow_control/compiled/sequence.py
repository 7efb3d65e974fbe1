from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SequenceNode(CompiledNode):
    """The sequence node's record: the generator writes its chains one after
    the other and calls execute only when fewer than two are connected."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return None
