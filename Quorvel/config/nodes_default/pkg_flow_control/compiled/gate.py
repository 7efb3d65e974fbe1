from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class GateNode(CompiledNode):
    """Open or closed; an open gate names Exit in its result, a closed one
    nothing, and the script runs the chain behind Exit only when named."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        start_closed = self.parameters.get("StartClosed")
        self.is_open = start_closed is None or start_closed.get("value") == False  # equality: a stored 0 reads as false too

    def execute(self, **kwargs) -> Any:
        return {"Exit": None} if self.is_open else {}

    def execute_Open(self, **kwargs) -> Any:
        self.is_open = True
        return {}

    def execute_Close(self, **kwargs) -> Any:
        self.is_open = False
        return {}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return None
