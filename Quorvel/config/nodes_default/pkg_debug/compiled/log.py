from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class LogNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        message = kwargs.get("Message", "")
        print(message)
        return {"Done": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        message = input_vars.get("Message", '""')
        return f"print({message})"
