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


def test_a_wire_to_no_port_is_refused_not_a_crash():
    # A node without a main entry gives None; handing it on must raise, not crash the process.
    first = NodeLogic(1, node_def())
    no_entry = NodeLogic(2, dict(node_def(), main_input=False))
    assert no_entry.get_main_entry_port() is None
    connection = first.get_main_exit_port().set_connection(new_connection=True)
    with pytest.raises(ValueError, match="not None"):
        connection.connect_ports(no_entry.get_main_entry_port())
    assert connection.end_port is None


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


def test_a_manager_keeps_a_port_at_the_type_it_gives_it():
    # As a channel-typed input: float, taking whole numbers too.
    source = NodeLogic(1, node_def(outputs=[port('r', 'int')]))
    target = NodeLogic(2, node_def([port('v', 'float', authorized_types=['float', 'int'])]))
    value = target.get_parameter_by_name('v')
    assert value.keeps_own_type is False
    value.keeps_own_type = True
    connection = wire(source.get_output_by_name('r'), value)
    assert value.var_type.get_type_str() == 'float'
    assert source.get_output_by_name('r').var_type.get_type_str() == 'int'
    # The manager's own change: the whole numbers still fit, the source stays as it was.
    value.authorized_var_types = ['int']
    value.change_port_type('int')
    assert connection.is_alive()
    value.authorized_var_types = ['string']
    value.change_port_type('string')
    assert not connection.is_alive()
    assert target.warning_state and 'Connection removed: ' in target.warning_message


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


@pytest.mark.parametrize('change, error', [
    (lambda d: d.update(parameters=['not a port']), KeyError),
    (lambda d: d.update(parameters=[{'name': 5, 'type': 'int', 'authorized_types': ['int']}]), ValueError),
    (lambda d: d.update(fields=[{'name': 'f', 'type': 'str'}]), KeyError),
    (lambda d: d.update(fields=['not a field']), ValueError),
    (lambda d: d.update(outputs={'o': 1}), ValueError),
    (lambda d: d.update(name=None), ValueError),
])
def test_malformed_definitions_raise_clear_errors(change, error):
    definition = node_def()
    change(definition)
    with pytest.raises(error):
        NodeLogic(1, definition)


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


class Recorder(NodeManager):
    def __init__(self, node):
        super().__init__(node)
        self.calls = []

    def on_parameter_value_changed(self, param_port):
        self.calls.append(('value', param_port.name, param_port.get_value()))

    def on_param_widget_value_changed(self, param_port):
        self.calls.append(('widget', param_port.name))

    def on_parameter_connected(self, param_port, other_port):
        self.calls.append(('connected', param_port.parent_node.id_in_grid, other_port.name))


def test_set_value_writes_back_and_tells_the_manager_each_time():
    node = NodeLogic(1, node_def([port('n', 'int', editable=True), port('m', 'int')]))
    node.node_manager = Recorder(node=node)
    n = node.get_parameter_by_name('n')
    # The inline editor echoes a value that changed what it holds: told twice.
    n.set_value(4)
    assert node.node_manager.calls == [('value', 'n', 4), ('value', 'n', 4)]
    node.node_manager.calls.clear()
    n.set_value(4)
    node.get_parameter_by_name('m').set_value(4)
    assert node.node_manager.calls == [('value', 'n', 4), ('value', 'm', 4)]
    assert n.port_def['default'] == 4 and n.port_def['editable_default'] == 4
    assert n.value == 0 and n.get_value() == 4
    n.param_widget_updated()
    assert node.node_manager.calls[-1] == ('widget', 'n')


def test_connection_queries():
    source = NodeLogic(1, node_def(outputs=[port('o', 'int')]))
    targets = [NodeLogic(i, node_def([port('i', 'int')])) for i in (2, 3)]
    out = source.get_output_by_name('o')
    assert out.get_connection() == [] and out.get_connection(last=True) == []
    assert out.get_connected_port() is None and out.get_connected_port(_all=True) is None
    wires = [wire(out, t.get_parameter_by_name('i')) for t in targets]
    assert out.get_connection(last=True) is wires[-1]
    assert out.get_connected_port() is targets[0].get_parameter_by_name('i')
    assert [p.parent_node for p in out.get_connected_port(_all=True)] == targets
    dragging = out.set_connection(new_connection=True)
    assert dragging.end_port is None and dragging.start_port is out
    assert len(out.get_connected_port(_all=True)) == 2


def test_trigger_all_connected_ports_in_wire_order():
    source = NodeLogic(1, node_def(outputs=[port('', 'int')]))
    targets = [NodeLogic(i, node_def([port('i', 'int')])) for i in (2, 3, 4)]
    for t in targets:
        t.node_manager = Recorder(node=t)
        wire(source.get_output_by_name(''), t.get_parameter_by_name('i'))
        t.node_manager.calls.clear()
    source.node_manager.trigger_all_connected_ports('', 'outputs')
    assert [t.node_manager.calls for t in targets] == [[('connected', i, '')] for i in (2, 3, 4)]
    source.node_manager.trigger_all_connected_ports('', 'parameters')
    source.node_manager.trigger_all_connected_ports('', 'fields')
    assert all(len(t.node_manager.calls) == 1 for t in targets)


def test_manager_state_shared_by_identity():
    node = NodeLogic(5, node_def([port('a', 'int')]))
    manager = node.node_manager
    assert manager.graph_passing_args == {} and manager.get_port_graph_passing_args(None) is manager.graph_passing_args
    shared = {'value': 1}
    manager.set_graph_passing_args(shared)
    shared['value'] = 2
    assert manager.get_port_graph_passing_args(node.get_parameter_by_name('a'))['value'] == 2
    manager.ctx_args['k'] = 'v'
    assert manager.ctx_args == {'k': 'v'}
    assert [p.name for p in manager.parameters] == ['a']
    # The port lists are made at their first read, then shared like the
    # dictionaries: what Python puts in one stays there.
    assert manager.parameters is manager.parameters
    manager.outputs.append('kept')
    assert manager.outputs[-1] == 'kept'
    mine = [node.get_parameter_by_name('a')]
    manager.parameters = mine
    assert manager.parameters is mine
    assert manager.get_main_window() is None
    node.id_in_grid = 12
    assert manager.id_in_grid == 12 and manager.name == 'Test'


def test_port_display_texts_without_translations():
    node = NodeLogic(1, node_def([port('a', 'int', tooltip='tip')]))
    assert node.get_main_entry_port().display_name == ''
    assert node.get_parameter_by_name('a').display_name == 'a'
    assert node.get_parameter_by_name('a').display_tooltip == 'tip'
    assert node.display_name == 'Test'
    node.name = 'Renamed'
    assert node.display_name == 'Renamed'


def test_manager_subclass_may_assign_its_node():
    class Assigning(NodeManager):
        def __init__(self, node):
            super().__init__(node)
            self.node = node
            self.extra = [p.name for p in node.get_all_parameters()]

    node = NodeLogic(1, node_def([port('a', 'int')]))
    manager = Assigning(node)
    assert manager.node is node and manager.extra == ['a']
