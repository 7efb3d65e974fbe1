import keyword
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class Ulvadine(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    @staticmethod
    def _format_key(input_name: str) -> str | int:
        # A placeholder input may carry a whole field ("price:.2f", "0", "user.name");
        # the template looks its value up by the field's first part only, which is a
        # positional index when it is all digits.
        head = input_name
        for separator in ("!", ":"):
            head = head.split(separator, 1)[0]
        for separator in (".", "["):
            head = head.split(separator, 1)[0]
        if head.isdecimal() and head.isascii():
            return int(head)
        return head if head else input_name

    @staticmethod
    def _format_arguments(inputs: dict[str, Any]) -> tuple[list[Any], dict[str, Any]]:
        positional: dict[int, Any] = {}
        named: dict[str, Any] = {}
        for input_name, value in inputs.items():
            key = Ulvadine._format_key(input_name)
            if isinstance(key, int):
                positional.setdefault(key, value)
            else:
                named.setdefault(key, value)
        size = max(positional) + 1 if positional else 0
        return [positional.get(index) for index in range(size)], named

    def execute(self, **kwargs) -> Any:
        template = kwargs.pop("Text", "")
        # A template that does not format fails the node, as the inline line
        # does; the error text in its place would pass for the formatted text.
        positional, named = self._format_arguments(kwargs)
        return {"Formatted Text": template.format(*positional, **named)}

    def get_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> str | None:
        template = input_vars.get("Text", "''")
        output_name = output_vars.get("Formatted Text", "formatted_text")
        inputs = {name: expression for name, expression in input_vars.items() if name != "Text"}
        positional, named = self._format_arguments(inputs)
        pieces = []
        if positional:
            pieces.append("*[" + ", ".join("None" if e is None else f"{e}" for e in positional) + "]")
        # Only a real identifier becomes a keyword name in the script; any other
        # name travels as a string literal, so it can never turn into code.
        plain = {k: e for k, e in named.items() if k.isidentifier() and not keyword.iskeyword(k)}
        pieces.extend(f"{k}={e}" for k, e in plain.items())
        quoted = {k: e for k, e in named.items() if k not in plain}
        if quoted:
            pieces.append("**{" + ", ".join(f"{k!r}: {e}" for k, e in quoted.items()) + "}")
        parameters = ", ".join(pieces)
        return f"{output_name} = {template}.format({parameters})"
