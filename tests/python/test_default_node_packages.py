"""The definitions, run-time modules and translations of the default packages fit together."""
import json
import re

import pytest

from node_package_support import PACKAGES_ROOT, compiled_class, make_node, run_inline

PACKAGES = ["containers", "text", "math", "files", "debug", "process", "keyboard", "timing"]
REQUIRED_NODE_KEYS = {"id", "name", "type", "main_input", "main_output", "parameters", "fields", "outputs"}
REQUIRED_PORT_KEYS = {"name", "type", "authorized_types"}
SCRIPT_TYPES = {"bool", "dict", "float", "int", "plain_text", "string", "wildcard"}


def definitions():
    found = []
    for package in PACKAGES:
        folder = PACKAGES_ROOT / f"pkg_{package}"
        for path in sorted(folder.glob("*.json")):
            document = json.loads(path.read_text(encoding="utf-8"))
            found += [(package, node) for node in document["nodes"]]
    return found


ALL = definitions()


def ids(entries):
    return [node["type"] for _, node in entries]


# Nodes that run from their stored defaults alone; an empty program is refused by
# the call-program node, which its own tests run with real programs.
EDITABLE_ONLY = [e for e in ALL if all(p.get("editable") for p in e[1]["parameters"])
                 and e[1]["type"] != "default.process.burnesval"]


def test_ids_and_types_are_unique_and_well_formed():
    types = [node["type"] for _, node in ALL]
    assert len(types) == len(set(types))
    assert len({node["id"] for _, node in ALL}) == len(ALL)
    for package, node in ALL:
        parts = node["type"].split(".")
        assert parts[:2] == ["default", package] and len(parts) == 3
        assert all(re.fullmatch(r"[A-Za-z0-9_]+", part) for part in parts)
        assert isinstance(node["id"], int)


@pytest.mark.parametrize("package, node", ALL, ids=ids(ALL))
def test_definition_is_complete_and_uses_known_types(package, node):
    assert REQUIRED_NODE_KEYS <= set(node)
    assert node.get("category")
    names = [port["name"] for port in node["parameters"] + node["outputs"]]
    assert len(names) == len(set(names))
    for port in node["parameters"] + node["outputs"]:
        assert REQUIRED_PORT_KEYS <= set(port)
        if port.get("is_execution_output"):
            assert port["type"] == "execution" and port["authorized_types"] == ["execution"]
            continue
        assert port["type"] in SCRIPT_TYPES
        assert port.get("data_structure", "single") in ("single", "array", "map")
        assert set(port["authorized_types"]) <= SCRIPT_TYPES | {"all"}
    for port in node["parameters"]:
        # A shown, unconnected input without an editor stops the compile; only the
        # container inputs, which must be wired, are made that way on purpose.
        if not port.get("editable"):
            assert port["name"] in ("PriorityQueue", "Queue")
        if "authorized_values" in port:
            assert port["default"] in port["authorized_values"]
        # The compile writes stored values into the script as literals.
        assert repr(port.get("default")) == repr(json.loads(json.dumps(port.get("default"))))


@pytest.mark.parametrize("package, node", ALL, ids=ids(ALL))
def test_run_time_class_reads_and_writes_the_defined_ports(package, node):
    stem = node["type"].rsplit(".", 1)[1]
    cls = compiled_class(package, stem)
    params = {port["name"]: {"is_connected": False, "value": port.get("default")} for port in node["parameters"]}
    outputs = {port["name"]: port.get("default") for port in node["outputs"]}
    instance = make_node(cls, parameters=params, outputs=outputs, name=node["name"])
    input_vars = {name: f"in_{index}" for index, name in enumerate(params)}
    output_vars = {name: f"out_{index}" for index, name in enumerate(outputs)}
    code = instance.get_inline_code(dict(input_vars), dict(output_vars))
    if code:
        compile("def _tab(variables):\n" + "\n".join("    " + line for line in code.split("\n")), "<n>", "exec")
        data_outputs = [output_vars[port["name"]] for port in node["outputs"] if not port.get("is_execution_output")]
        for variable in list(input_vars.values()) + data_outputs:
            assert re.search(rf"\b{variable}\b", code), f"{node['name']}: {variable} unused in {code!r}"


@pytest.mark.parametrize("package, node", EDITABLE_ONLY, ids=ids(EDITABLE_ONLY))
def test_defaults_run_the_same_inline_and_through_execute(package, node, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    stem = node["type"].rsplit(".", 1)[1]
    cls = compiled_class(package, stem)
    defaults = {port["name"]: port.get("default") for port in node["parameters"]}
    outputs = {port["name"]: None for port in node["outputs"]}
    data = [(index, port["name"]) for index, port in enumerate(node["outputs"]) if not port.get("is_execution_output")]
    instance = make_node(cls, outputs=outputs)

    def outcome(step):
        """The data outputs a run gives, or the error it fails with (a Read
        File of its default empty path fails both ways)."""
        try:
            return "outputs", step()
        except Exception as error:  # noqa: BLE001 - the error is the outcome compared
            return "error", (type(error), str(error))

    def execute():
        result = instance.execute(_variables={"_active_processes": []}, **defaults) or {}
        return [result.get(name) for _, name in data]

    def inline():
        # Inline code may use the node's own object, as the script names it.
        scope = run_inline(code, {f"node_{instance.id_in_grid}": instance}, node_classes=(cls,))
        return [scope[f"out_{index}"] for index, _ in data]

    through_execute = outcome(execute)
    code = instance.get_inline_code({name: repr(value) for name, value in defaults.items()},
                                    {name: f"out_{index}" for index, name in enumerate(outputs)})
    if code:
        assert outcome(inline) == through_execute


@pytest.mark.parametrize("package", PACKAGES)
def test_every_node_and_port_is_translated(package):
    for code in ("en", "fr"):
        document = json.loads((PACKAGES_ROOT / f"pkg_{package}" / "locales" / f"{code}.json").read_text("utf-8"))
        for _, node in [e for e in ALL if e[0] == package]:
            entry = document["nodes"][node["type"]]
            assert entry["name"] and entry["description"]
            for kind in ("parameters", "outputs"):
                for port in node[kind]:
                    assert entry[kind][port["name"]]["name"]
                    assert entry[kind][port["name"]]["tooltip"]


def test_catalogue_lists_every_node_with_its_package_version(tmp_path):
    from Quorvel.managers.data_manager import DataManager

    DataManager._set_data_files_for_testing({"nodes_default": str(PACKAGES_ROOT),
                                             "nodes": str(tmp_path / "all_nodes.json")})
    try:
        DataManager.create_nodes_json()
        catalogue = {node["type"]: node for node in DataManager.get_data("nodes")["nodes"]}
    finally:
        DataManager._restore_data_files()
    for _, node in ALL:
        assert catalogue[node["type"]]["package_version"] == "1.0.0"
        assert catalogue[node["type"]]["name"] == node["name"]


@pytest.mark.parametrize("package, node", ALL, ids=ids(ALL))
def test_stored_defaults_are_values_of_their_port_types(package, node):
    from Quorvel.core.variable_types import variable_type_factory

    for port in node["parameters"] + node["outputs"]:
        if port.get("default") is None or port["type"] == "wildcard":
            continue
        typed = variable_type_factory.create(port["type"], port.get("data_structure", "single"), port["default"])
        assert typed.get_value() == port["default"] and type(typed.get_value()) is type(port["default"]), port


def test_translation_store_serves_the_package_texts():
    from Quorvel.managers.localization_manager import LocalizationManager

    store = LocalizationManager.get_instance()
    try:
        store.set_locale("fr")
        assert store.get_node_name("default.text.find") == "Chercher"
        assert store.get_port_name("default.text.find", "Search") == "Recherche"
        assert store.get_port_tooltip("default.process.burnesval", "Exit Code", "outputs").startswith("Le code")
        store.set_locale("en")
        assert store.get_node_name("default.containers.create_queue") == "Create Queue"
        assert store.get_node_description("default.debug.log") == "Prints a message in the run console."
    finally:
        store.set_locale("en")
