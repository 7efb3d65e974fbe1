import sys
from typing import Any

from Quorvel.core.compiled_node import CompiledNode

# Without a terminal (the run console gives the graph process none) the
# debugger would read end-of-file and quit the run with an error, so the stop
# is skipped there with a note instead.
INLINE_CODE = ("breakpoint() if sys.stdin is not None and sys.stdin.isatty() "
               "else print('[EXEC] Breakpoint skipped: the graph process has no terminal')")


class BreakpointNode(CompiledNode):
    """Stops the graph process in the interpreter's debugger hook."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        if sys.stdin is not None and sys.stdin.isatty():
            breakpoint()
        else:
            print("[EXEC] Breakpoint skipped: the graph process has no terminal")
        return {"Done": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        return INLINE_CODE
