from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class DravoneskNode(CompiledNode):
    """For-loop over the indices from First Index to Last Index, both included,
    written as a native `for ... in range(...)` so that break and continue are
    Python's own."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._next_index = None

    def execute(self, **kwargs) -> Any:
        # One pass per call, for a caller that drives the node itself.
        first, last = int(kwargs.get("First Index", 0)), int(kwargs.get("Last Index", 0))
        index = first if self._next_index is None else self._next_index
        if index > last:
            self._next_index = None
            return {"finished": True}
        self._next_index = index + 1
        return {"finished": False, "Index": index}

    def get_loop_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> dict[str, str]:
        index = output_vars.get("Index") or "_index_" + str(self.id_in_grid)
        first = input_vars.get("First Index", "0")
        last = input_vars.get("Last Index", "0")
        return {"setup": "", "header": "for " + index + " in range(int(" + first + "), int(" + last + ") + 1):",
                "body_start": ""}
