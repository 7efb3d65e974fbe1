"""Run-time base of every executable node.

The editor builds one instance per compiled graph node; the generated script
builds them again from literals and runs them. This module must load in the
graph process on its own, so it imports nothing beyond typing names.
"""
from typing import TYPE_CHECKING, Any, Dict, Optional

if TYPE_CHECKING:  # named in annotations only
    from Quorvel.core.execution_context import ExecutionContext


class CompiledNode:
    # What the generator treats apart, whatever the node is called: "begin",
    # "get" or "set", which the compile gives an entry from its node's type,
    # "jump" (JumpNode); None for every other node.
    node_role = None
    # How the generator writes the node's flow, as its manager declares it:
    # "if" (a branch on its condition) or "sequence" (its chains one after
    # the other); None for a node written as its own call.
    flow_kind = None

    def __init__(self, id_in_grid: int, name: str, parameters: Dict[str, Any],
                 outputs: Dict[str, Any], ctx_args: Dict[str, Any]):
        # The very dictionaries are kept: the manager may still change
        # ctx_args after the node is built, and the generator must see that.
        self.id_in_grid = id_in_grid
        self.name = name
        self.parameters = parameters
        self.outputs = outputs
        self.ctx_args = ctx_args

    def execute(self, **kwargs: Any) -> Any:
        return None

    def get_inline_code(self, input_vars: Dict[str, str],
                        output_vars: Dict[str, str]) -> Optional[str]:
        return None

    def get_loop_inline_code(self, input_vars: Dict[str, str],
                             output_vars: Dict[str, str]) -> Optional[Dict[str, str]]:
        return None

    def get_inline_expression(self, input_expressions: Dict[str, str]) -> Optional[str]:
        return None

    def base_execute(self, exec_ctx: "ExecutionContext") -> None:
        exec_ctx.exec_coming_from_node = self.id_in_grid

    def get_parameter_value(self, exec_ctx: "ExecutionContext", param_name: str) -> Any:
        entry = self.parameters[param_name]
        if entry["is_connected"]:
            return exec_ctx.get_node_output(entry["from_node_id"], entry["from_port_name"])
        return entry["value"]

    def get_attached_port_name(self, port_name: str) -> Optional[str]:
        entry = self.parameters.get(port_name)
        if entry and entry.get("is_connected"):
            return entry.get("from_port_name")
        return None

    def get_output_value(self, exec_ctx: "ExecutionContext", output_name: str) -> Any:
        return exec_ctx.get_node_output(self.id_in_grid, output_name)

    def set_output_value(self, exec_ctx: "ExecutionContext", output_name: str, value: Any) -> None:
        self.outputs[output_name] = value
        exec_ctx.set_node_all_outputs(self.id_in_grid, self.outputs)

    def get_execution_output(self) -> Optional[Dict[str, Any]]:
        return self.ctx_args.get("exec_connected_nodes")
