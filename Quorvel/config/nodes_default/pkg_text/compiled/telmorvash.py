from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class TelmorvashNode(CompiledNode):
    _TRUE_WORDS = ("true", "1", "yes", "on")
    _FALSE_WORDS = ("false", "0", "no", "off")

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    @classmethod
    def convert_item(cls, item: str, type_name: str) -> Any:
        if type_name == "int":
            return int(item)
        if type_name == "float":
            return float(item)
        if type_name == "bool":
            word = item.lower()
            if word in cls._TRUE_WORDS:
                return True
            if word in cls._FALSE_WORDS:
                return False
            raise ValueError(f"invalid literal for bool: {item!r}")
        return item

    @classmethod
    def split_text(cls, text: Any, separator: Any, type_name: Any) -> list[Any]:
        text = "" if text is None else str(text)
        separator = "," if separator is None or separator == "" else str(separator)
        type_name = str(type_name).lower()
        if type_name not in ("float", "int", "string", "bool"):
            raise ValueError(f"From String: unknown type {type_name!r} "
                             "(expected float, int, string or bool)")
        if text.strip() == "":
            return []
        items = text.split(separator)
        if type_name != "string":
            items = [item.strip() for item in items]
        try:
            return [cls.convert_item(item, type_name) for item in items]
        except ValueError as error:
            raise ValueError(f"From String: cannot read {text!r} as a list of {type_name}: {error}") from None

    def execute(self, **kwargs) -> Any:
        return {"Array": self.split_text(kwargs.get("String", ""), kwargs.get("Separator", ","),
                                         kwargs.get("Type", "string"))}
