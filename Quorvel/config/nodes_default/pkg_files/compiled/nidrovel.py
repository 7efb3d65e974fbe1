import os
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class NidrovelNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        path = kwargs.get("Path", "")
        if not os.path.exists(path):
            return {"Content": ""}
        with open(path, "r") as f:
            content = f.read()
        return {"Content": content}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        path = input_vars.get("Path", '""')
        output_name = output_vars.get("Content", "_")
        return (f'{output_name} = ""\ntry:\n    with open({path}, "r") as f:\n'
                f'        {output_name} = f.read()\nexcept: pass')
