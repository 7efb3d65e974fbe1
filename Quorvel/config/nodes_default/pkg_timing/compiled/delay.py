from typing import Any

from Quorvel.config.nodes_default.pkg_timing.compiled.waiting import checked_seconds, pause, sleep_line
from Quorvel.core.compiled_node import CompiledNode


class DelayNode(CompiledNode):
    """Pauses the flow for "Duration" seconds (default 0.0), written as one
    sleep line of the script."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return pause(self, kwargs["Duration"] if "Duration" in kwargs else 0.0)

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return sleep_line(self, input_vars["Duration"] if "Duration" in input_vars else "0.0")

    def seconds(self, value: Any) -> float:
        return checked_seconds(self.name, value)
