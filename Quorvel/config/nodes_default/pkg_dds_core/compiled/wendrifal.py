import operator
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


def _whole_number(kwargs, name, default, low, high):
    value = kwargs.get(name, default)
    if isinstance(value, bool):
        raise ValueError(name + " must be a whole number, not " + repr(value))
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(name + " must be a whole number, not " + repr(value)) from None
    if not low <= number <= high:
        raise ValueError(name + " must be from " + str(low) + " to " + str(high) + ", not " + str(number))
    return number


class WendrifalNode(CompiledNode):
    """Opens a dock window: starts the dock-window program on the node's domain
    with a fresh instance id and the node's title, size and theme, waits until
    it is up, and gives the handle that drives it on "Dock Window". The window
    ends with the script unless "Keep Open" is set."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        from Quorvel._quorvel_dds import shared_participant
        from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import start_dock_window

        domain_id = _whole_number(kwargs, "Domain ID", 0, 0, 230)
        width = _whole_number(kwargs, "Width", 1200, 1, 100000)
        height = _whole_number(kwargs, "Height", 800, 1, 100000)
        title = kwargs.get("Title", "Dock Window")
        theme = kwargs.get("Theme", "Dark")
        dock = start_dock_window(domain_id, "Dock Window" if title is None else str(title), width, height,
                                 "Dark" if theme is None else str(theme), shared_participant(domain_id),
                                 variables=kwargs.get("_variables"), keep_open=bool(kwargs.get("Keep Open", False)))
        return {"Dock Window": dock}
