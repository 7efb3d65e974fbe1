"""The execution-order entry that stands for a jump to another place of it.

The generator recognises jumps by their `node_role` and reads `target_id`,
`target_port_name`, `target_kind` ("index" or "node_id") and `closes_loop`
from `ctx_args`; the script never builds a jump.
"""
from typing import Any, Dict, Optional

from Quorvel.core.compiled_node import CompiledNode


class JumpNode(CompiledNode):
    node_role = "jump"

    def __init__(self, id_in_grid: int, name: str, parameters: Dict[str, Any],
                 outputs: Dict[str, Any], ctx_args: Dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._target_id = ctx_args.get("target_id")

    def execute(self, **kwargs: Any) -> Optional[int]:
        return self._target_id
