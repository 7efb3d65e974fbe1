import ctypes
import sys
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class KeyboardInputNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self.key_codes = {chr(code): code for code in range(ord("A"), ord("Z") + 1)}
        self.key_codes.update({chr(code): code for code in range(ord("0"), ord("9") + 1)})
        self.key_codes.update({
            "SPACE": 32, "ENTER": 13, "ESC": 27, "SHIFT": 16, "CTRL": 17, "ALT": 18,
            "TAB": 9, "BACKSPACE": 8, "UP": 38, "DOWN": 40, "LEFT": 37, "RIGHT": 39,
        })

    def is_hinvoltar(self, key_code: int) -> bool:
        """Check if a key is currently being held down"""
        if sys.platform != "win32":
            return False
        # The high bit of the state says the key is down at this moment.
        return bool(ctypes.windll.user32.GetAsyncKeyState(key_code) & 0x8000)

    def get_pressed_key(self) -> int | None:
        """Check all common keys and return the first one being held"""
        for _name, code in self.key_codes.items():
            if self.is_hinvoltar(code):
                return code
        return None

    def execute(self, **kwargs) -> Any:
        """Check if a key is pressed and return its ID (ASCII code).
        Returns None if no key is pressed."""
        return {"Key ID": self.get_pressed_key()}
