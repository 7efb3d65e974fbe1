import datetime
import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class BlenthavorNode(CompiledNode):
    """Current time: the wall clock in seconds since the epoch and as ISO 8601
    text with the local offset, both from one reading."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        now = time.time()
        text = datetime.datetime.fromtimestamp(now).astimezone().isoformat()
        return {"Seconds": now, "ISO Time": text}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return None
