from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class PaskerovNode(CompiledNode):
    """Adds a live view of a DDS domain (its topics, participants and live
    values) as a tab of the dock window wired to "Dock Window"."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import whole_number

        dock = kwargs.get("Dock Window")
        if dock is None or not hasattr(dock, "create_tab"):
            raise ValueError("Network Monitor needs the dock window of a Create Dock Window node on \"Dock Window\".")
        domain_id = whole_number(kwargs, "Domain ID", 0, 0, 230)
        rate = whole_number(kwargs, "Refresh Rate (Hz)", 10, 1, 30)
        theme = kwargs.get("Theme", "Dark")
        theme = "Dark" if theme is None else str(theme)
        dock.create_tab("network_monitor_" + str(self.id_in_grid), "network_monitor",
                        {"title": "Network Monitor (Domain " + str(domain_id) + ")", "domain_id": domain_id,
                         "refresh_rate": rate, "theme": theme})
        return {}
