from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class PaskerovNode(CompiledNode):
    """The dock-window application this node needs is not part of this build
    yet: the node says so instead of doing nothing."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        raise RuntimeError("Network Monitor: the dock window application is not available in this build.")
