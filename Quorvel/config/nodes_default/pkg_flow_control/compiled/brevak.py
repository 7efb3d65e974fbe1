from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class BrevakNode(CompiledNode):
    """The If node's record: the generator writes its branches as if/else on
    the Condition input, so execute only answers a direct caller."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"True": None} if kwargs.get("Condition") else {"False": None}
