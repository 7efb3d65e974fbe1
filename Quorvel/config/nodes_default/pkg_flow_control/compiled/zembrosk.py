from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ZembroskNode(CompiledNode):
    """For-each loop, written as a native `for element in array:`; a missing
    array (None) is visited as an empty one. Each entry into the loop starts
    again from the first element."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._position = 0

    def execute(self, **kwargs) -> Any:
        # One pass per call, for a caller that drives the node itself.
        items = list(kwargs.get("Array") or ())
        if self._position >= len(items):
            self._position = 0
            return {"finished": True}
        self._position += 1
        return {"finished": False, "Array Element": items[self._position - 1]}

    def get_loop_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> dict[str, str]:
        element = output_vars.get("Array Element") or "_element_" + str(self.id_in_grid)
        array = input_vars.get("Array", "None")
        return {"setup": "", "header": "for " + element + " in ((" + array + ") or ()):", "body_start": ""}
