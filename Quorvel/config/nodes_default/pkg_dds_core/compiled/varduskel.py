import operator
from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class VarduskelNode(CompiledNode):
    """Opens a DDS domain; the graph process keeps one participant per domain
    and interface, so the node may run again and again (in a loop) without
    opening more."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        from Quorvel._quorvel_dds import shared_participant
        from Quorvel.config.nodes_default.pkg_dds_core.utils.handles import NetworkHandle

        domain_id = kwargs.get("Domain ID", 0)
        if isinstance(domain_id, bool):
            raise ValueError("Domain ID must be a whole number from 0 to 230, not " + repr(domain_id))
        try:
            domain_id = operator.index(domain_id)
        except TypeError:
            raise ValueError("Domain ID must be a whole number from 0 to 230, not " + repr(domain_id)) from None
        interface = kwargs.get("Network Interface", "auto")
        if interface and interface != "auto":
            # The name must be one of this machine's interfaces ("Unknown
            # network interface: ..." otherwise) and goes into the DDS
            # configuration escaped.
            participant = shared_participant(domain_id, str(interface))
        else:
            participant = shared_participant(domain_id)
        return {"Network": NetworkHandle(participant=participant, domain_id=domain_id)}
