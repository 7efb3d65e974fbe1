from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class FrendaloNode(CompiledNode):
    """While loop: a native `while <Condition>:`; execute answers one pass for
    a caller that drives the node itself."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self.ctx_args["is_loop"] = True

    def execute(self, **kwargs) -> Any:
        variables = kwargs.get("_variables", None)
        loop_id = "_loop_state_" + str(self.id_in_grid)
        if kwargs.get("Break", None):
            if isinstance(variables, dict) and loop_id in variables:
                del variables[loop_id]
            return {"finished": True}
        if not kwargs.get("Condition", True):
            if isinstance(variables, dict) and loop_id in variables:
                del variables[loop_id]
            return {"finished": True}
        return {"finished": False}

    def get_loop_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> dict[str, str]:
        condition_var = input_vars.get("Condition", "True")
        return {"setup": "", "header": "while " + str(condition_var) + ":", "body_start": ""}
