"""The editor-side managers of the DDS nodes on real nodes built from the
shipped definitions: range inputs that follow the data type, channel
metadata that retypes the value ports of wired nodes (also when it changes
later), the single and batch shapes, bundles and their channel names, and
the dock window's theme reaching the network monitor."""
import pytest

from flow_control_graphs import Graph
from Quorvel.core.timer import process_events

DDS = "default.dds_core."


def settle():
    """Runs what the managers deferred by 0 ms (and what that deferred)."""
    for _ in range(3):
        process_events(10)


def type_of(port):
    return port.var_type.get_type_str()


def structure_of(port):
    return port.var_type.get_data_structure_str()


@pytest.fixture
def graph():
    return Graph()


@pytest.mark.parametrize("data_type, shown, range_type, accepted", [
    ("float32", True, "float", ["float", "int"]),
    ("uint16", True, "int", ["int"]),
    ("int8", True, "int", ["int"]),
    ("string", False, "float", ["float", "int"]),
    ("bool", False, "float", ["float", "int"]),
    ("", True, "float", ["float", "int"]),
    ("no such type", True, "float", ["float", "int"]),
])
def test_range_inputs_follow_the_data_type(graph, data_type, shown, range_type, accepted):
    channel = graph.add(2, DDS + "vostriam")
    channel.get_parameter_by_name("Data Type").set_value(data_type)
    for name in ("Range Min", "Range Max"):
        port = channel.get_parameter_by_name(name)
        assert port.is_shown() == shown
        assert type_of(port) == range_type
        assert list(port.authorized_var_types) == accepted


def test_a_channel_built_as_bool_hides_its_ranges_at_once(graph):
    channel = graph.add(2, DDS + "vostriam", **{"Data Type": "bool"})
    definition = dict(channel.node_definition)
    rebuilt = graph.add(3, DDS + "vostriam", parameters=definition["parameters"])
    assert not rebuilt.get_parameter_by_name("Range Min").is_shown()


def test_metadata_is_the_current_values_under_fixed_keys(graph):
    channel = graph.add(2, DDS + "vostriam", Name="/daq/t", **{"Channel Name": "temp", "Data Type": "int16"})
    metadata = channel.node_manager.get_port_graph_passing_args(channel.get_output_by_name("Channel"))
    assert list(metadata) == ["name", "channel_name", "module_type", "unit", "range_min", "range_max",
                              "sample_rate_hz", "device_type", "device_id", "data_type", "delivery", "category"]
    assert (metadata["name"], metadata["channel_name"], metadata["data_type"], metadata["category"]) == \
        ("/daq/t", "temp", "int16", "custom")
    assert channel.node_manager.get_port_graph_passing_args(None) == metadata
    assert channel.node_manager.get_port_graph_passing_args(None) is not metadata


def chain(graph):
    """Create Channel -> Write Value -> Read Value, and Listen on the channel."""
    channel = graph.add(2, DDS + "vostriam")
    write = graph.add(3, DDS + "dastrevo")
    read = graph.add(4, DDS + "ostavin")
    listen = graph.add(5, DDS + "listen")
    graph.wire(channel, "Channel", write, "Channel")
    graph.wire(write, "Channel", read, "Channel")
    graph.wire(channel, "Channel", listen, "Channel")
    settle()
    return channel, write, read, listen


def value_types(write, read, listen):
    return (type_of(write.get_parameter_by_name("Value")), type_of(read.get_output_by_name("Value")),
            type_of(listen.get_output_by_name("Value")))


@pytest.mark.parametrize("data_type, node_type", [
    ("float64", "float"), ("float32", "float"), ("int64", "int"), ("int32", "int"), ("int16", "int"), ("int8", "int"),
    ("uint64", "int"), ("uint32", "int"), ("uint16", "int"), ("uint8", "int"), ("bool", "bool"),
    ("string", "string"), ("unknown", "float"),
])
def test_wired_value_ports_follow_the_channels_data_type_when_it_changes(graph, data_type, node_type):
    channel, write, read, listen = chain(graph)
    channel.get_parameter_by_name("Data Type").set_value(data_type)
    assert value_types(write, read, listen) == ("float", "float", "float")  # after the current event only
    settle()
    assert value_types(write, read, listen) == (node_type, node_type, node_type)
    assert list(read.get_output_by_name("Value").authorized_var_types) == [node_type]
    assert list(listen.get_output_by_name("Value").authorized_var_types) == [node_type]


def test_a_channel_wire_that_goes_sets_the_value_back_to_float(graph):
    channel, write, read, listen = chain(graph)
    channel.get_parameter_by_name("Data Type").set_value("uint8")
    settle()
    read.get_parameter_by_name("Channel").remove_all_connections()
    listen.get_parameter_by_name("Channel").remove_all_connections()
    assert type_of(read.get_output_by_name("Value")) == "float"
    assert list(read.get_output_by_name("Value").authorized_var_types) == ["float"]
    assert type_of(listen.get_output_by_name("Value")) == "float"


def test_three_edits_in_one_event_deliver_three_times_with_the_last_values(graph):
    channel = graph.add(2, DDS + "vostriam")
    read = graph.add(3, DDS + "ostavin")
    graph.wire(channel, "Channel", read, "Channel")
    seen = []
    original = read.node_manager.on_parameter_connected

    def spy(param_port, other_port):
        seen.append(other_port.parent_node.node_manager.get_port_graph_passing_args(other_port)["unit"])
        original(param_port, other_port)

    read.node_manager.on_parameter_connected = spy
    changes = []
    hook = channel.node_manager.on_parameter_value_changed
    channel.node_manager.on_parameter_value_changed = lambda port: (changes.append(port.name), hook(port))
    for unit in ("V", "mV", "A"):
        channel.get_parameter_by_name("Unit").set_value(unit)
    assert seen == []
    settle()
    # One delivery per change the node heard of (not merged), each reading the values of the moment.
    assert len(changes) >= 3 and seen == ["A"] * len(changes)


@pytest.mark.parametrize("mode, structure, timestamps_shown", [("Batch", "array", True), ("Single", "single", False)])
def test_data_mode_shapes_the_value_ports_and_reaches_the_run(graph, mode, structure, timestamps_shown):
    write = graph.add(3, DDS + "dastrevo")
    read = graph.add(4, DDS + "ostavin")
    for node in (write, read):
        field = node.get_field_by_name("Data Mode")
        field.set_value(mode)
        field.field_updated()
        assert node.node_manager.ctx_args["data_mode"] == mode
    assert structure_of(write.get_parameter_by_name("Value")) == structure
    assert write.get_parameter_by_name("Timestamps").is_shown() == timestamps_shown
    assert structure_of(read.get_output_by_name("Value")) == structure
    assert read.get_output_by_name("Timestamps").is_shown() == timestamps_shown
    assert read.get_output_by_name("Timestamp").is_shown() != timestamps_shown


def test_a_node_built_in_batch_mode_records_it_for_the_run_at_once(graph):
    fields = [dict(field, default="Batch") for field in Graph().add(9, DDS + "ostavin").node_definition["fields"]]
    for node_type in ("ostavin", "dastrevo"):
        node = graph.add(3, DDS + node_type, fields=fields)
        assert node.node_manager.ctx_args["data_mode"] == "Batch"
        value = node.get_output_by_name("Value") or node.get_parameter_by_name("Value")
        assert structure_of(value) == "array"


# --- bundles -------------------------------------------------------------------------------------

def press_add(node):
    node.get_field_by_name("Add Channel").field_updated()


def channel_names(node):
    return [p.name for p in node.get_all_parameters() if p.name.startswith("Channel ")]


@pytest.mark.parametrize("node_type", ["trisgaul", "keltrune"])
def test_add_channel_numbers_on_from_the_highest_input(graph, node_type):
    node = graph.add(3, DDS + node_type)
    before = channel_names(node)
    press_add(node)
    press_add(node)
    added = channel_names(node)[len(before):]
    highest = max(int(name.split()[-1]) for name in before)
    assert added == ["Channel %d" % (highest + 1), "Channel %d" % (highest + 2)]
    assert node.node_manager._next_channel_idx == highest + 3


@pytest.mark.parametrize("names, expected", [
    (["Channel 3", "Channel x"], 4), (["Channel -2"], 0), (["Channel 1 7"], 8), (["Channel", "Channels 5"], 0),
    ([], 0),
])
def test_the_counter_reads_the_numbered_inputs(graph, names, expected):
    template = Graph().add(9, DDS + "trisgaul").node_definition["parameters"][0]
    node = graph.add(3, DDS + "trisgaul", parameters=[dict(template, name=name) for name in names])
    assert node.node_manager._next_channel_idx == expected


def named_channel(graph, node_id, name):
    return graph.add(node_id, DDS + "vostriam", **{"Channel Name": name})


def test_bundles_pass_their_channel_names_downstream_without_end_in_a_loop(graph):
    a, b, c = (named_channel(graph, i, n) for i, n in ((2, "A"), (3, "B"), (4, "C")))
    bundle = graph.add(5, DDS + "trisgaul")
    append = graph.add(6, DDS + "keltrune")
    graph.wire(a, "Channel", bundle, "Channel 0")
    graph.wire(b, "Channel", bundle, "Channel 1")
    graph.wire(bundle, "Bundle", append, "Bundle")
    graph.wire(c, "Channel", append, "Channel 0")
    assert append.node_manager.get_port_graph_passing_args(None) == {"channels": ["A", "B", "C"]}
    # Two append nodes feeding each other's "Bundle": the request ends.
    first, second = graph.add(7, DDS + "keltrune"), graph.add(8, DDS + "keltrune")
    graph.wire(first, "Bundle", second, "Bundle")
    graph.wire(second, "Bundle", first, "Bundle")
    graph.wire(named_channel(graph, 9, "X"), "Channel", first, "Channel 0")
    graph.wire(named_channel(graph, 10, "Y"), "Channel", second, "Channel 0")
    # Each sees the other's own channel, then its own; the node met again adds nothing.
    assert first.node_manager.get_port_graph_passing_args(None) == {"channels": ["Y", "X"]}
    assert second.node_manager.get_port_graph_passing_args(None) == {"channels": ["X", "Y"]}


# --- the dock window's theme ---------------------------------------------------------------------

def test_the_monitor_follows_the_dock_windows_theme(graph):
    dock = graph.add(2, DDS + "wendrifal", Theme="Light")
    monitor = graph.add(3, DDS + "paskerov", Theme="Dark")
    graph.wire(dock, "Dock Window", monitor, "Dock Window")
    theme = monitor.get_parameter_by_name("Theme")
    assert theme.get_value() == "Dark"
    settle()
    assert theme.get_value() == "Light"
    calls = []
    monitor.node_manager._sync_theme_from_dock = lambda port: calls.append(port)
    for value in ("Dark", "Light", "Dark"):
        dock.get_parameter_by_name("Theme").set_value(value)
    settle()
    assert len(calls) == 1  # one notification for the three changes
    assert dock.node_manager.get_port_graph_passing_args(None) == {"theme": "Dark"}
    del monitor.node_manager._sync_theme_from_dock
    monitor.node_manager.on_parameter_connected(monitor.get_parameter_by_name("Dock Window"),
                                                dock.get_output_by_name("Dock Window"))
    settle()
    assert theme.get_value() == "Dark"
    # A theme the editor does not offer is not taken.
    dock.get_parameter_by_name("Theme").set_value("Solarized")
    settle()
    assert theme.get_value() == "Dark"
