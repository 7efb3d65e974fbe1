from Quorvel.managers.node_manager import NodeManager


class SequenceNode(NodeManager):
    """Each press of the "Add" field appends the next "Then n" output."""

    def on_field_value_changed(self, field):
        super().on_field_value_changed(field)
        if field.name != "Add":
            return None
        count = len(self.node.get_all_exec_ports())
        self.node.add_output("Then " + str(count), "execution")
        return None
