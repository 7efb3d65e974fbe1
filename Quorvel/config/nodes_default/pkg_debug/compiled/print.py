from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class PrintNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        value = kwargs.get("ToPrint", None)
        print("Print : " + format(value, ""))
        return None

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        expression = input_vars.get("ToPrint")
        if not expression:
            return None
        # Joined rather than an f-string: the expression may hold quotes of any
        # kind, which an f-string of Python 3.11 cannot take inside its braces.
        # One join makes the line once; "+" would make it twice over, and the
        # expression can be megabytes.
        return "".join(("print('Print node : ' + format((", format(expression, ""), "), ''))"))
