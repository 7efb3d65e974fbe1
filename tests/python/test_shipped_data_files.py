"""The data files the installation ships: what their readers rely on."""
import json
import pathlib

import pytest

from Quorvel.managers.data_manager import DataManager

CONFIG = pathlib.Path(__file__).resolve().parents[2] / "Quorvel" / "config"
REGISTERED_TYPES = ["bool", "bytes", "dict", "sheet", "range", "workbook", "excel_data", "execution", "float",
                    "int", "plain_text", "realtime_curve", "realtime_graph", "string", "ethercat_master",
                    "beckhoff_bus", "channel", "network", "dashboard_ref", "data_logger", "dock_window", "wildcard"]


def load(relative):
    with open(CONFIG / relative, encoding="utf-8") as f:
        return json.load(f)


def test_working_theme_equals_the_built_in_default():
    assert load("project_configuration/theme.json") == load("themes/default.json")


def test_port_types_cover_registered_types_and_every_definition():
    types = load("ports/port_types.json")["types"]
    used = set(REGISTERED_TYPES) | {"main", "wildcard", "any"}
    for package in (CONFIG / "nodes_default").iterdir():
        for path in DataManager.find_json_files(package):
            for node in json.loads(path.read_text(encoding="utf-8")).get("nodes", []):
                for port in node.get("parameters", []) + node.get("outputs", []):
                    used.add(port["type"])
                    used.update(t for t in port.get("authorized_types", []) if t != "all")
    assert sorted(used - set(types)) == []
    for entry in types.values():
        assert set(entry) == {"normal_color", "hover_color", "line_width"}


def test_mandatory_templates_sit_at_their_positions():
    get, set_, begin = load("nodes_default/pkg_mandatory/mandatory.json")["nodes"]
    assert (get["name"], get["type"]) == ("GET", "default.mandatory.get")
    assert (set_["name"], set_["type"]) == ("SET", "default.mandatory.set")
    assert (begin["name"], begin["type"]) == ("BEGIN", "default.mandatory.begin")
    assert get["outputs"] and not get["parameters"]
    assert set_["parameters"] and set_["outputs"] and set_["outputs"][0]["name"] == ""
    assert begin["main_output"] and not begin["main_input"] and not begin["parameters"]
    for node in (get, set_, begin):
        assert {"id", "main_input", "main_output", "parameters", "fields", "outputs"} <= set(node)


@pytest.mark.parametrize("path", [
    "window.min_width", "window.min_height", "window.init_width_ratio", "window.init_height_ratio",
    "window.initial_grid_size", "window.recent_projects", "sidebar.initial_size", "connection.style",
    "connection.line_width", "connection.bezier.fallback_bezier_threshold", "connection.electrical.exit_distance",
    "connection.point.z_value", "shortcuts.create_comment_box_from_selection.default",
    "default_port.main_port_size", "default_port.parameter_port_size", "default_node", "service.base_url",
])
def test_settings_hold_the_required_members(path):
    value = load("project_configuration/app.config.json")
    for key in path.split("."):
        value = value[key]


def test_project_template_and_follow_ups_are_objects():
    template = load("project_configuration/project_file_template.qvl")
    assert isinstance(template["project_info"], dict)
    followups = load("project_configuration/context_followups.json")
    for value in followups.values():
        assert isinstance(value, (list, dict))
