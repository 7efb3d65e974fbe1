from typing import Any

from Quorvel.core.compiled_node import CompiledNode


def pass_through(kwargs: dict[str, Any]) -> dict[str, Any]:
    """The value arriving at "Input", unchanged, as "Output"."""
    if "Input" in kwargs:
        return {"Output": kwargs["Input"]}
    return {"finished": True}


def pass_through_code(input_vars: dict[str, str] | None, output_vars: dict[str, str] | None) -> str:
    """One assignment of the input expression to the output variable."""
    if not input_vars or not output_vars:
        return ""
    source, target = input_vars.get("Input"), output_vars.get("Output")
    if not source or not target:
        return ""
    return target + " = " + source


class RerouteNode(CompiledNode):
    """The knot on a wire: its input leaves its output unchanged."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def _on_execution_wire(self) -> bool:
        return bool((self.ctx_args or {}).get("execution_knot"))

    def execute(self, **kwargs) -> Any:
        if self._on_execution_wire():
            return {"finished": True}
        return pass_through(kwargs)

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        # On an execution wire the entry holds no value to hand on.
        if self._on_execution_wire():
            return "pass"
        return pass_through_code(input_vars, output_vars)
