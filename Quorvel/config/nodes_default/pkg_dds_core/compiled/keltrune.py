from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class KeltruneNode(CompiledNode):
    """The bundle on "Bundle" followed by the channels on the "Channel N" inputs."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        bundle = list(kwargs.get("Bundle") or [])
        bundle += [value for key, value in kwargs.items() if key.startswith("Channel ") and value is not None]
        return {"Bundle": bundle}
