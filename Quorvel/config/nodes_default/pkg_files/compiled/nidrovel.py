import os
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class NidrovelNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    @staticmethod
    def read_text_file(path: Any) -> str:
        # A file that is missing or cannot be read fails the node with a message
        # naming it: an empty text in its place would read as an empty file.
        if path is None or (isinstance(path, str) and path == ""):
            raise FileNotFoundError("Read File: no file path given")
        try:
            with open(path, "r") as f:
                return f.read()
        except FileNotFoundError:
            raise FileNotFoundError("Read File: the file " + repr(path) + " does not exist") from None
        except IsADirectoryError:
            raise IsADirectoryError("Read File: " + repr(path) + " is a folder, not a file") from None
        except PermissionError:
            raise PermissionError("Read File: no permission to read " + repr(path)) from None
        except UnicodeDecodeError as error:
            raise ValueError("Read File: " + repr(path) + " is not text in the " + error.encoding
                             + " encoding (" + str(error.reason) + " at byte " + str(error.start) + ")") from None
        except OSError as error:
            raise type(error)("Read File: cannot read " + repr(path) + ": " + str(error)) from None
        except (TypeError, ValueError) as error:
            kind = TypeError if isinstance(error, TypeError) else ValueError
            raise kind("Read File: cannot read " + repr(path) + ": " + str(error)) from None

    def execute(self, **kwargs) -> Any:
        return {"Content": self.read_text_file(kwargs.get("Path", ""))}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        path = input_vars.get("Path", '""')
        output_name = output_vars.get("Content", "_")
        return f"{output_name} = NidrovelNode.read_text_file({path})"
