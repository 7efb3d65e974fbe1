"""The node model through its bindings, used the way node packages use it."""
import copy

import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.node_logic import NodeLogic, MissingKeyError
from Quorvel.core.port_logic import PortLogic
from Quorvel.core.connection import Connection
from Quorvel.managers.node_manager import NodeManager


def port(name, type_, **extra):
    d = {'name': name, 'type': type_, 'authorized_types': [type_]}
    d.update(extra)
    return d


def node_def(parameters=(), outputs=(), fields=(), node_type='default.testing.test_node'):
    return {'id': 'n', 'name': 'Test', 'type': node_type, 'main_input': True, 'main_output': True,
            'parameters': list(parameters), 'fields': list(fields), 'outputs': list(outputs)}


def wire(start, end):
    connection = start.set_connection(new_connection=True)
    connection.connect_ports(end)
    return connection


def test_headless_graph_built_from_python():
    params = [port('a', 'int', authorized_types=['int', 'float'], editable=True, editable_default=3)]
    outputs = [port('r', 'int')]
    first = NodeLogic(1, node_def(params, outputs), 10.0, 20.0)
    second = NodeLogic(2, node_def(params, outputs))
    assert isinstance(first.node_manager, NodeManager)
    assert first.node_manager.node is first
    assert first.node_ui is None
    assert first.get_all_port_ids() == [1, 2, 3, 4]
    assert first.get_port_by_id(3).name == 'a'
    assert first.get_port_by_id(99) is None

    exec_wire = wire(first.get_main_exit_port(), second.get_main_entry_port())
    data_wire = wire(first.get_output_by_name('r'), second.get_parameter_by_name('a'))
    assert isinstance(data_wire, Connection)
    assert first.get_exec_connected_node() is second
    assert second.get_connected_parameters() == [second.get_parameter_by_name('a')]
    assert second.get_parameter_by_name('a').get_connected_port() is first.get_output_by_name('r')
    assert exec_wire.get_other_port(first.get_main_exit_port()) is second.get_main_entry_port()

    first.get_output_by_name('r').change_port_type('float')
    assert second.get_parameter_by_name('a').var_type.get_type_str() == 'float'
    assert second.node_definition['parameters'][0]['type'] == 'float'

    second.get_parameter_by_name('a').remove_all_connections()
    assert not first.get_output_by_name('r').has_connections()
    assert not data_wire.is_alive()


def test_definitions_are_live_views():
    node = NodeLogic(1, node_def([port('a', 'int')]))
    a = node.get_parameter_by_name('a')
    a.port_def['tooltip'] = 'from the port'
    assert node.node_definition['parameters'][0]['tooltip'] == 'from the port'
    node.node_definition['parameters'][0]['description'] = 'from the node'
    assert a.port_def['description'] == 'from the node'
    node.parameters_list[0]['extra'] = {'k': [1, 2]}
    assert node.node_definition['parameters'][0]['extra']['k'] == [1, 2]
    plain = copy.deepcopy(node.node_definition)
    assert type(plain) is dict and plain['parameters'][0]['extra'] == {'k': [1, 2]}
    plain['name'] = 'copy'
    assert node.node_definition['name'] == 'Test'
    assert dict(a.port_def)['name'] == 'a'
    assert a.port_def.get('missing', 'fallback') == 'fallback'
    assert 'type' in a.port_def


def test_manager_subclass_hooks_are_called():
    calls = []

    class Recorder(NodeManager):
        def on_parameter_connected(self, param_port, other_port):
            calls.append(('connected', param_port.name, other_port.name))

        def on_parameter_type_changed(self, param_port):
            calls.append(('type', param_port.name))

        def on_parameter_unconnected(self, param_port):
            calls.append(('unconnected', param_port.name))

    a = NodeLogic(1, node_def(outputs=[port('r', 'float')]))
    b = NodeLogic(2, node_def([port('x', 'int', authorized_types=['int', 'float'])]))
    b.node_manager = Recorder(node=b)
    connection = wire(a.get_output_by_name('r'), b.get_parameter_by_name('x'))
    assert calls == [('type', 'x'), ('type', 'x'), ('connected', 'x', 'r')]
    calls.clear()
    b.get_parameter_by_name('x').remove_connection(connection)
    assert calls == [('unconnected', 'x')]


def test_node_logic_is_subclassable():
    class Checked(NodeLogic):
        seen = None

        def check_output_port_type(self, new_type=None):
            type(self).seen = new_type or 'called'

    outputs = [port('r', 'int', authorized_types=['int', 'float'])]
    params = [port('a', 'int', authorized_types=['int', 'float'])]
    source = NodeLogic(1, node_def(outputs=outputs))
    target = Checked(2, node_def(params))
    wire(source.get_output_by_name('r'), target.get_parameter_by_name('a'))
    source.get_output_by_name('r').change_port_type('float')
    assert Checked.seen == 'called'
    assert target.node_manager.node is target


def test_bad_definitions_fail_clearly():
    broken = node_def()
    del broken['outputs']
    with pytest.raises(KeyError, match='outputs'):
        NodeLogic(1, broken)
    with pytest.raises(MissingKeyError):
        NodeLogic(1, node_def([{'name': 'a', 'type': 'int'}]))
    with pytest.raises(ValueError, match='Port type nope was not found in port type config. Please add it.'):
        NodeLogic(1, node_def([port('a', 'nope')]))


def test_dead_objects_after_destroy():
    node = NodeLogic(1, node_def([port('a', 'int')]))
    kept = node.get_parameter_by_name('a')
    manager = node.node_manager
    node.destroy()
    assert not node.is_alive() and not kept.is_alive()
    assert manager.node is None


def test_subclass_may_pass_the_definition_alone():
    class PassThrough(NodeLogic):
        def __init__(self, node_json):
            super().__init__(node_json)

    node = PassThrough(node_def([port('Input', 'int')], [port('Output', 'int')]))
    assert node.id_in_grid == 0 and (node.x, node.y) == (0.0, 0.0)
    assert node.get_parameter_by_name('Input').parent_node is node
    assert NodeLogic(3, node_def(), 1.0, 2.0, forced_id_in_grid=8).id_in_grid == 8
