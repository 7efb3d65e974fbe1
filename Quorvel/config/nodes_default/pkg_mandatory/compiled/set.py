from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SetNode(CompiledNode):
    """Stores its value input in the variable the input is named after and
    passes the stored value on through its unnamed output."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._variable_name = next(iter(parameters), "") if parameters else ""
        self._output_name = next(iter(outputs), "") if outputs else ""

    def execute(self, **kwargs) -> Any:
        value = kwargs.get(self._variable_name)
        variables = kwargs.get("_variables")
        if variables is not None:
            variables[self._variable_name] = value
        return {self._output_name: value}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        # One assignment in place of a call: a SET inside a loop runs often.
        value = (input_vars or {}).get(self._variable_name)
        if not value:
            return None
        target = "variables[" + repr(self._variable_name) + "]"
        output = (output_vars or {}).get(self._output_name)
        # Joined once: the value's text can be megabytes.
        return "".join((output + " = " if output else "", target, " = ", value))
