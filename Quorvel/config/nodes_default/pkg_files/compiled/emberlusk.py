import locale
import os
import secrets
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class EmberluskNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    @staticmethod
    def write_text_file(path: Any, content: Any) -> None:
        # The text is encoded before any file is touched, then written beside the
        # target and renamed over it: a failed write never leaves the file emptied.
        if not isinstance(content, str):
            raise TypeError(f"write() argument must be str, not {type(content).__name__}")
        data = content.replace("\n", os.linesep).encode(locale.getpreferredencoding(False))
        target = os.path.realpath(os.fspath(path)) if os.fspath(path) else ""
        if target == "":
            raise FileNotFoundError("No file path given")
        if os.path.exists(target) and not os.path.isfile(target):
            if os.path.isdir(target):
                raise IsADirectoryError(f"Is a directory: {target!r}")
            # A device or pipe holds nothing to lose; write straight through.
            with open(target, "wb") as f:
                f.write(data)
            return
        folder = os.path.dirname(target)
        try:
            temporary, fd = EmberluskNode._create_temporary(folder, os.path.basename(target))
        except PermissionError:
            if not os.path.isfile(target):
                raise
            # The folder is closed to new files but the file itself may be writable.
            with open(target, "wb") as f:
                f.write(data)
            return
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            if os.path.exists(target):
                os.chmod(temporary, os.stat(target).st_mode & 0o7777)
            os.replace(temporary, target)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise

    @staticmethod
    def _create_temporary(folder: str, base_name: str) -> tuple[str, int]:
        while True:
            temporary = os.path.join(folder, f".{base_name}.{secrets.token_hex(4)}.tmp")
            try:
                # Mode 0o666 lets the umask decide, as for a file that open() creates.
                return temporary, os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            except FileExistsError:
                continue

    @staticmethod
    def write_or_fail(path: Any, content: Any) -> None:
        # A write that fails fails the node with a message naming the file;
        # the previous file is left as it was (write_text_file sees to that).
        try:
            EmberluskNode.write_text_file(path, content)
        except OSError as error:
            raise type(error)("Write File: cannot write " + repr(path) + ": " + str(error)) from None
        except (TypeError, ValueError) as error:
            kind = TypeError if isinstance(error, TypeError) else ValueError
            raise kind("Write File: cannot write " + repr(path) + ": " + str(error)) from None

    def execute(self, **kwargs) -> Any:
        self.write_or_fail(kwargs.get("Path", ""), kwargs.get("Content", ""))
        return {"Done": None}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        path = input_vars.get("Path", '""')
        content = input_vars.get("Content", '""')
        return f"EmberluskNode.write_or_fail({path}, {content})"
