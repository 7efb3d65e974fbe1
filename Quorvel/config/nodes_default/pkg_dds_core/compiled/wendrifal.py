from typing import Any

from Quorvel.core.compiled_node import CompiledNode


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
        from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import start_dock_window, whole_number

        domain_id = whole_number(kwargs, "Domain ID", 0, 0, 230)
        width = whole_number(kwargs, "Width", 1200, 1, 100000)
        height = whole_number(kwargs, "Height", 800, 1, 100000)
        title = kwargs.get("Title", "Dock Window")
        theme = kwargs.get("Theme", "Dark")
        dock = start_dock_window(domain_id, "Dock Window" if title is None else str(title), width, height,
                                 "Dark" if theme is None else str(theme), shared_participant(domain_id),
                                 variables=kwargs.get("_variables"), keep_open=bool(kwargs.get("Keep Open", False)))
        return {"Dock Window": dock}
