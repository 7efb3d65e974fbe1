"""Which port's type follows which is declared by each node type (its
manager's `type_follows`), over the whole shipped catalogue: every wildcard
output and every output that may take more than one type follows a port its
declaration names, or is declared as its own; a type or value given to any
input changes only ports that its declaration makes follow it; a declaration
names ports the node has. An input takes the type of its wire (the core's
rule for every input), so an input needs no declaration of its own."""
import pytest

from flow_control_graphs import DEFINITIONS, Graph

NodeManager = pytest.importorskip("Quorvel.managers.node_manager").NodeManager

TOKENS = {NodeManager.EVERY_PARAMETER: "parameters", NodeManager.EVERY_OUTPUT: "outputs"}
# Types a port that takes any is given while it is probed.
PROBED_TYPES = ("int", "float", "string", "bool")


def data_ports(node, category):
    ports = node.get_all_parameters() if category == "parameters" else node.get_all_outputs()
    return [p for p in ports if p.var_type.get_type_str() != "execution"]


def port_key(port):
    return (port.port_type, port.name)


def selected(node, name):
    """The ports a declared name stands for, as the walk reads it."""
    if name in TOKENS:
        return [port_key(p) for p in data_ports(node, TOKENS[name])]
    for category in ("parameters", "outputs"):
        for port in data_ports(node, category):
            if port.name == name:
                return [port_key(port)]
    return []


def declared(node):
    """The declaration as edges source -> followers, and the ports declared."""
    follows = type(node.node_manager).type_follows or {}
    edges, named = {}, set()
    for follower, sources in follows.items():
        followers = selected(node, follower)
        assert followers, "%s declares '%s', a port it does not have" % (node.node_type, follower)
        named.update(followers)
        if sources is None:
            continue
        for source in [sources] if isinstance(sources, str) else list(sources):
            found = selected(node, source)
            assert found, "%s declares that '%s' follows '%s', a port it does not have" % (
                node.node_type, follower, source)
            for key in found:
                edges.setdefault(key, set()).update(f for f in followers if f != key)
    return edges, named


def reached(edges, start):
    seen, todo = set(), [start]
    while todo:
        for follower in edges.get(todo.pop(), ()):
            if follower not in seen:
                seen.add(follower)
                todo.append(follower)
    return seen


def types_of(node):
    return {port_key(p): p.var_type.get_type_str() for category in ("parameters", "outputs")
            for p in data_ports(node, category)}


def fresh(node_type):
    return Graph().add(7, node_type)


def probes(node):
    """(input name, how it is changed, the change) for each type and value an
    input may take."""
    for port in data_ports(node, "parameters"):
        accepted = list(port.authorized_var_types or [])
        for new_type in PROBED_TYPES if "all" in accepted or "wildcard" in accepted else accepted:
            if new_type in PROBED_TYPES:
                yield port.name, "type", new_type
        for value in (port.port_def.get("authorized_values") or []):
            yield port.name, "value", value


CATALOGUE = sorted(DEFINITIONS)


@pytest.mark.parametrize("node_type", CATALOGUE)
def test_every_following_port_follows_what_its_type_declares(node_type):
    node = fresh(node_type)
    edges, named = declared(node)
    # Listed: the ports whose type is not fixed by their definition.
    for port in data_ports(node, "outputs"):
        accepted = list(port.authorized_var_types or [])
        open_type = port.var_type.get_type_str() == "wildcard" or "wildcard" in accepted or len(accepted) != 1
        if open_type:
            assert port_key(port) in named, "%s: output '%s' may take %s but follows nothing declared" % (
                node_type, port.name, accepted)
    for name, how, change in probes(node):
        probed = fresh(node_type)
        before = types_of(probed)
        target = probed.get_parameter_by_name(name)
        if how == "type":
            target.change_port_type(change)
        else:
            target.set_value(change)
        allowed = reached(edges, ("parameters", name)) | {("parameters", name)}
        moved = {key for key, kind in types_of(probed).items() if before.get(key) != kind}
        assert moved <= allowed, "%s: giving '%s' the %s %r re-typed %s, which its declaration does not make follow it" % (
            node_type, name, how, change, sorted(moved - allowed))

