"""Dynamic ports, port groups and fields through the bindings, used the way
node packages use them."""
import pytest

import Quorvel._quorvel  # noqa: F401
from Quorvel.core.field import FieldLogic
from Quorvel.core.node_logic import NodeLogic
from Quorvel.core.port_group import PortGroup
from Quorvel.managers.node_manager import NodeManager


def port(name, type_, **extra):
    d = {'name': name, 'type': type_, 'authorized_types': [type_]}
    d.update(extra)
    return d


def field(name, type_, **extra):
    d = {'name': name, 'type': type_, 'display_name': name.title()}
    d.update(extra)
    return d


def node_def(parameters=(), outputs=(), fields=(), **extra):
    d = {'id': 'n', 'name': 'Test', 'type': 'default.testing.test_node', 'main_input': True,
         'main_output': True, 'parameters': list(parameters), 'fields': list(fields),
         'outputs': list(outputs)}
    d.update(extra)
    return d


def test_adding_and_removing_ports_keeps_definition_and_ids_in_step():
    node = NodeLogic(1, node_def([port('a', 'int'), port('b', 'int')], [port('r', 'int')],
                                 [field('f', 'str')], allow_dynamic_inputs=True))
    added = node.add_parameter({'name': 'value', 'type': 'int', 'authorized_types': ['int']}, 0)
    assert added.port_id == 3
    assert [p['name'] for p in node.node_definition['parameters']] == ['value', 'a', 'b']
    # The returned port's definition is the node's own entry.
    added.port_def['tooltip'] = 'tip'
    assert node.node_definition['parameters'][0]['tooltip'] == 'tip'
    then = node.add_output('Then 2', 'execution')
    assert then.port_type == 'exit' and then.port_id == 8
    f = node.add_field(field('g', 'int', default=2))
    assert isinstance(f, FieldLogic) and f.get_current_value() == 2
    assert node.is_port_removable(node.get_parameter_by_name('a'))
    assert not node.is_port_removable(then)
    node.remove_port_by_id(node.get_parameter_by_name('a').port_id)
    assert [p['name'] for p in node.parameters_list] == ['value', 'b']
    assert node.get_all_port_ids() == list(range(1, 9))
    node.remove_port_undoable(node.get_parameter_by_name('b').port_id)
    assert [p['name'] for p in node.parameters_list] == ['value']
    assert not node.is_port_removable(added)
    node.remove_port_by_id(999)
    assert node.add_parameter_undoable(port('w', 'int')) is None
    assert node.get_parameter_by_name('w') is not None


def test_hooks_of_an_addition_and_a_removal():
    calls = []

    class Recorder(NodeManager):
        def on_parameter_added(self):
            super().on_parameter_added()
            calls.append(('added', [p.name for p in self.parameters]))

        def on_parameter_removed(self):
            super().on_parameter_removed()
            calls.append(('removed', [p.name for p in self.parameters]))

    class RecordingNode(NodeLogic):
        def check_output_port_type(self, new_type=None):
            calls.append(('check', new_type))

    node = RecordingNode(node_def([port('a', 'int')]))
    node.node_manager = Recorder(node=node)
    node.add_parameter(port('b', 'int'))
    node.add_output('o', 'int')
    node.add_field(field('f', 'str'))
    node.remove_port_by_id(node.get_parameter_by_name('a').port_id)
    assert calls == [('added', ['a', 'b']), ('check', None), ('removed', ['b'])]


def test_port_groups_from_python():
    node = NodeLogic(1, node_def([port('a', 'int'), port('b', 'int')], [port('r', 'int')]))
    group = node.create_port_group('Inputs', 'parameters', collapsed=False)
    assert group == PortGroup('Inputs', 'parameters', False, [])
    assert repr(group) == "PortGroup(name='Inputs', port_side='parameters', collapsed=False, port_ids=[])"
    node.add_port_to_group('Inputs', node.get_parameter_by_name('b'))
    assert node.port_groups['Inputs'] is not None
    assert node.port_groups['Inputs'].port_ids == [4]
    with pytest.raises(ValueError, match="Port group 'Inputs' already exists"):
        node.create_port_group('Inputs', 'outputs')
    with pytest.raises(ValueError, match="Port group 'nope' does not exist"):
        node.add_port_to_group('nope', node.get_parameter_by_name('a'))
    node.add_parameter(port('z', 'int'), 0)
    assert node.get_port_group_for_port(node.get_parameter_by_name('b').port_id).name == 'Inputs'
    assert node.node_definition['port_groups'] == [
        {'name': 'Inputs', 'port_side': 'parameters', 'collapsed': False, 'members': ['b']}]
    node.set_group_collapsed('Inputs', True)
    assert node.port_groups['Inputs'].collapsed is True
    node.remove_all_port_groups('parameters')
    assert node.port_groups == {}
    node.update_json()
    assert 'port_groups' not in node.node_definition


def test_upgrade_version_and_remove_all_connections():
    node = NodeLogic(1, node_def(outputs=[port('r', 'int')], _outdated_version_warning='Outdated node',
                                 _outdated_fresh_version='3.1', package_version='3.0'))
    other = NodeLogic(2, node_def([port('a', 'int')]))
    connection = node.get_output_by_name('r').set_connection(new_connection=True)
    connection.connect_ports(other.get_parameter_by_name('a'))
    assert node.error_state
    node.upgrade_version()
    assert not node.error_state and node.error_message is None
    assert node.node_definition['package_version'] == '3.1'
    assert '_outdated_version_warning' not in node.node_definition
    node.remove_all_connections()
    assert not other.get_parameter_by_name('a').has_connections()
    assert not connection.is_alive()


def test_field_value_flow_order():
    events = []

    class Watcher(NodeManager):
        def on_field_value_changed(self, changed):
            node = self.node
            events.append(('hook', changed.name, changed.default_value, changed.get_current_value(),
                           node.node_definition['fields'][0]['default']))

    node = NodeLogic(1, node_def(fields=[field('count', 'int', default=1), field('go', 'button')]))
    node.node_manager = Watcher(node=node)
    count = node.get_field_by_name('count')
    count.set_value('5')
    # During the hook the stored value and the definition still hold the old
    # value while the editor already shows the new one.
    assert events == [('hook', 'count', 1, 5, 1)]
    assert count.default_value == 5
    assert node.node_definition['fields'][0]['default'] == 5
    count.set_value(5)
    count.set_value('not a number')
    assert len(events) == 1

    go = node.get_field_by_name('go')
    go._on_button_clicked()
    assert events[-1][:2] == ('hook', 'go')
    assert go.get_current_value() == ''
    assert node.get_field_values() == {'count': 5, 'go': ''}


def test_field_model_attributes_and_dropdown_options():
    node = NodeLogic(1, node_def(fields=[field('mode', {'type': 'dropdown', 'options': ['a', 'b']}),
                                         field('n', 'float')]))
    mode = node.get_field_by_name('mode')
    assert mode.var_type_str == 'dropdown'
    assert mode.type_config['options'] == ['a', 'b']
    mode.type_config['note'] = 'kept'
    assert node.node_definition['fields'][0]['type']['note'] == 'kept'
    assert mode.get_current_value() == 'a'
    mode.update_dropdown_options(['x', 'b'], 'b')
    assert mode.get_current_value() == 'b'
    mode.update_dropdown_options(['c'])
    assert mode.get_current_value() == 'c'
    assert node.node_definition['fields'][0]['default'] == 'b'
    n = node.get_field_by_name('n')
    assert n.get_current_value() == 0.0 and isinstance(n.get_current_value(), float)
    assert n.type_config is None
    n._restored_value_cache = 'parked'
    assert n._restored_value_cache == 'parked'
    assert n.field_ui is None
