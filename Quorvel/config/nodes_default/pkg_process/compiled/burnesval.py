import shlex
import subprocess
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class BurnesvalNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    @staticmethod
    def build_command(program: Any, arguments: Any) -> list[str]:
        # The program runs from an argument list, never through a shell: text
        # arguments are split the way a shell splits words, and nothing in them
        # (";", "|", "$(...)") is ever interpreted.
        if program is None or str(program).strip() == "":
            raise ValueError("Call Program: no program given")
        if arguments is None:
            argument_list = []
        elif isinstance(arguments, (list, tuple)):
            argument_list = [str(argument) for argument in arguments]
        else:
            argument_list = shlex.split(str(arguments))
        return [str(program)] + argument_list

    def execute(self, **kwargs) -> Any:
        command = self.build_command(kwargs.get("Program", ""), kwargs.get("Arguments", ""))
        wait = kwargs.get("Wait", True)
        try:
            if not wait:
                process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
                variables = kwargs.get("_variables")
                if isinstance(variables, dict):
                    variables.setdefault("_active_processes", []).append(process)
                return {"Exit Code": None, "Output": "", "Error": ""}
            completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                       text=True, errors="replace")
        except OSError as error:
            raise RuntimeError(f"Call Program: could not start {command[0]!r}: {error}") from error
        return {"Exit Code": completed.returncode, "Output": completed.stdout, "Error": completed.stderr}
