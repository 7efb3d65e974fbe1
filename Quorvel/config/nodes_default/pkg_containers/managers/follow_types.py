"""The type-following pass shared by the array nodes whose inputs keep one type."""


def follow_changed_type(node, changed_port):
    """Gives every parameter of `node` the type string of `changed_port`.

    Each retype notifies the node's manager again, which runs this pass
    nested; the type strings are read afresh at every port, so each input is
    retyped once and the nesting ends.
    """
    for port in node.get_all_parameters():
        if port.var_type.get_type_str() != changed_port.var_type.get_type_str():
            port.change_port_type(changed_port.var_type.get_type_str())
