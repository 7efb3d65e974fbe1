from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class MorskavelNode(CompiledNode):
    """Closes a DDS domain and everything made on it; the next Open Network of
    that domain opens it afresh, and channels made on the closed one fail with
    "Network is closed"."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        network = kwargs.get("Network")
        if not network or not hasattr(network, "participant"):
            raise ValueError("Close Network requires a valid Network input.")
        network.participant.close()
        return {}
