from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SubstringNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        string = kwargs.get("String", "")
        start = kwargs.get("Start", 0)
        length = kwargs.get("Length", 0)
        stop = start + length
        return {"Result": string[start:stop]}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        string = input_vars.get("String", '""')
        start = input_vars.get("Start", "0")
        length = input_vars.get("Length", "0")
        output_name = output_vars.get("Result", "_")
        return f"{output_name} = {string}[{start} : {start} + {length}]"
