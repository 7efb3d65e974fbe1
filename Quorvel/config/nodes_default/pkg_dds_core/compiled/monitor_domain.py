from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class MonitorDomainNode(CompiledNode):
    """Opens the domain monitor on the node's domain; it ends with the script
    unless "Keep Open" is set."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import start_monitor, whole_number

        domain_id = whole_number(kwargs, "Domain ID", 0, 0, 230)
        rate = whole_number(kwargs, "Refresh Rate (Hz)", 10, 1, 30)
        theme = kwargs.get("Theme", "Dark")
        start_monitor(domain_id, rate, "Dark" if theme is None else str(theme), variables=kwargs.get("_variables"),
                      keep_open=bool(kwargs.get("Keep Open", False)))
        return {}
