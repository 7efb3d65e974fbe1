from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class MakeArrayNode(CompiledNode):
    """Gathers the element inputs, in the node's order, into "Array"."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        return {"Array": [kwargs.get(name) for name in self.parameters]}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        elements = ", ".join(str(input_vars.get(name, "None")) for name in self.parameters)
        return f"{output_vars.get('Array', '_')} = [{elements}]"
