from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (follow_output,
                                                                                lay_out_enclosed, target_of)
from Quorvel.managers.node_manager import NodeManager


def _run_order(name):
    """The number after "Then " (0 when there is none), as the chains run."""
    pieces = name.split(" ")
    return int(pieces[1]) if len(pieces) > 1 and pieces[1].isdigit() else 0


class SequenceNode(NodeManager):
    """Runs its chains one after the other, each to its end: every chain but
    the last is laid out on its own, so a node that an earlier chain reaches
    runs again in a later one; the last goes on as the node's own flow.
    Each press of the "Add" field appends the next "Then n" output."""

    flow_kind = "sequence"

    def _chains(self):
        names = [port.name for port in self.node.get_all_exec_ports()
                 if port.name.startswith("Then ") and target_of(self, port.name)[1] is not None]
        return sorted(names, key=_run_order)

    def enclosed_outputs(self):
        return tuple(self._chains()[:-1])

    def compile(self, context):
        NodeManager.base_compile(self, context)
        chains = self._chains()
        self.ctx_args.pop("sequence_chains", None)
        if len(chains) < 2:
            self.compile_next_node(context)
            return
        laid_out = []
        for k, name in enumerate(chains):
            start = len(context.execution_order)
            if k + 1 < len(chains):
                lay_out_enclosed(self, context, name)
            else:
                follow_output(self, context, name)
            laid_out.append([name, start, len(context.execution_order)])
        self.ctx_args["sequence_chains"] = laid_out

    def on_field_value_changed(self, field):
        super().on_field_value_changed(field)
        if field.name != "Add":
            return None
        count = len(self.node.get_all_exec_ports())
        self.node.add_output("Then " + str(count), "execution")
        return None
