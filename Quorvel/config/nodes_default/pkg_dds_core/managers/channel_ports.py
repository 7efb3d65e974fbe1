"""What the managers of the nodes that take a channel share: the port type
of a channel's data type, and the single or batch shape of the value ports."""
from Quorvel.core.commands import CommandCollectionContext

# The port type of each channel data type; any other type is read as "float".
DDS_TO_NODE_TYPE = {
    "float64": "float",
    "float32": "float",
    "int64": "int",
    "int32": "int",
    "int16": "int",
    "int8": "int",
    "uint64": "int",
    "uint32": "int",
    "uint16": "int",
    "uint8": "int",
    "bool": "bool",
    "string": "string",
}


def channel_port_type(other_port):
    """The port type for the channel at `other_port`, from its node's metadata
    (a knot between hands on what reaches it); None when that node has no
    manager."""
    node = other_port.parent_node
    manager = node.node_manager if node is not None else None
    if manager is None:
        return None
    data_type = manager.get_port_graph_passing_args(other_port).get("data_type", "float64")
    return DDS_TO_NODE_TYPE.get(data_type, "float")


def with_undoable_breaks(manager, change):
    """Runs `change` (a retype or reshape of the manager's ports) so that the
    wires it breaks become one undo step of the window's stack; inside an
    edit that is already being collected they join that one."""
    window = manager.get_main_window() if manager.node is not None else None
    stack = getattr(window, "stack", None)
    if stack is None or CommandCollectionContext.is_active():
        change()
        return
    context = CommandCollectionContext("Break connection")
    with context:
        change()
    step = context.get_main_command()
    if step.commands:
        stack.push(step)  # breaks the wires it collected


def type_of_channel_at(channel_port):
    """The port type a value port that follows the input `channel_port` takes:
    that of the channel wired to it, "float" while none is; None when the
    node wired there has no manager."""
    other = channel_port.get_connected_port()
    return "float" if other is None else channel_port_type(other)


def accepted_types(node_type):
    """The types an input of `node_type` takes: whole numbers are values of a
    floating channel too (they are converted when written)."""
    return ["float", "int"] if node_type == "float" else [node_type]


def keep_own_types(*ports):
    """Marks ports whose type the channel gives: a wire made to them, or a
    type change at a wire's other end, leaves their type alone."""
    for port in ports:
        if port is not None:
            port.keeps_own_type = True


def retype(port, node_type):
    """Gives `port` the type `node_type`; an input then accepts what that type
    takes, an output that type only. The accepted types are set first, so the
    type change keeps every wire they still admit."""
    if port is None:
        return
    port.authorized_var_types = accepted_types(node_type) if port.port_type == "parameters" else [node_type]
    port.change_port_type(node_type)


def apply_mode(value_port, shown_in_batch, shown_in_single, mode):
    """Shapes the value port for the mode ("Batch" exactly: an array) and shows
    the ports of that mode; missing ports are skipped."""
    batch = mode == "Batch"
    if value_port is not None:
        value_port.change_port_structure("array" if batch else "single")
    if shown_in_batch is not None:
        shown_in_batch.set_visible(batch)
    if shown_in_single is not None:
        shown_in_single.set_visible(not batch)


def field_value(node, name):
    """The current value of the node's field `name`, None when it has none."""
    field = node.get_field_by_name(name)
    return None if field is None else field.get_current_value()


def announce(output):
    """Tells every node wired to `output` again that it is connected (they read
    the metadata afresh), as the wire layer does when a wire is made."""
    if output is None:
        return
    for connected in output.get_connected_port(_all=True) or []:
        node = connected.parent_node
        manager = node.node_manager if node is not None else None
        hook = getattr(manager, "on_parameter_connected", None)
        if hook is not None:
            hook(connected, output)


def refuse_batch_the_channel_cannot_carry(manager, channel_port):
    """Raises the CompileError that names the node when its "Data Mode" is
    "Batch" and the channel wired to `channel_port` has a data type whose
    records come one at a time ("bool", "string"): the run could not write
    or read a batch of it."""
    if field_value(manager.node, "Data Mode") != "Batch":
        return
    data_type = upstream_metadata(channel_port).get("data_type")
    from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND

    entry = GRAVIMUND.get(data_type)
    if entry is None or entry[1] is not None:
        return
    from Quorvel.core.errors import CompileError

    raise CompileError("Batch mode is not supported for data type '" + str(data_type)
                       + "': set Data Mode to Single, or give the channel a numeric data type.",
                       node_id=manager.id_in_grid, node_name=manager.node.name, port_name=None)


def upstream_metadata(port):
    """The graph-passing arguments of the node wired to input `port`; {} when none."""
    other = port.get_connected_port() if port is not None else None
    node = other.parent_node if other is not None else None
    manager = node.node_manager if node is not None else None
    return {} if manager is None else manager.get_port_graph_passing_args(other)
