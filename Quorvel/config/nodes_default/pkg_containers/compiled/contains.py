from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class ContainsNode(CompiledNode):
    """Whether the array holds the element; the result is the first output."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._output_name = next(iter(outputs)) if outputs else ""

    def execute(self, **kwargs) -> Any:
        array = kwargs.get("Array", [])
        element = kwargs.get("Element")
        return {self._output_name: isinstance(array, list) and element in array}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        array = str(input_vars.get("Array", "[]"))
        element = str(input_vars.get("Element", "None"))
        output = str(output_vars.get(self._output_name, "_"))
        # Tested the way execute tests it, so both give the same answer.
        return f"{output} = isinstance({array}, list) and {element} in {array}"
