"""The translation store as the node model and node packages use it."""
import json
import shutil

from Quorvel.config import constants
from Quorvel.managers.localization_manager import LocalizationManager


def test_one_store_switches_language_and_answers_lookups():
    store = LocalizationManager.get_instance()
    assert LocalizationManager.get_instance() is store
    assert store.get_locale() == "en"

    package = constants.USER_PLUGINS_PATH / "pkg_probe" / "locales"
    shutil.rmtree(package.parent, ignore_errors=True)  # the test home outlives a run
    package.mkdir(parents=True)
    (package / "xx.json").write_text(json.dumps({"nodes": {"plugins.probe.node": {
        "name": "Sonde", "description": "Une sonde",
        "parameters": {"gain": {"name": "Gain", "tooltip": "Facteur"}, "bias": "Décalage"},
        "outputs": {"out": 3}}}}), encoding="utf-8")

    store.set_locale("xx")
    assert store.get_locale() == "xx"
    assert store.get_node_name("plugins.probe.node") == "Sonde"
    assert store.get_node_description("plugins.probe.node") == "Une sonde"
    assert store.get_port_name("plugins.probe.node", "gain") == "Gain"
    assert store.get_port_tooltip("plugins.probe.node", "gain", "parameters") == "Facteur"
    assert store.get_port_name("plugins.probe.node", "bias") == "D\u00e9calage"
    assert store.get_port_tooltip("plugins.probe.node", "bias") is None
    assert store.get_port_name("plugins.probe.node", "out", "outputs") is None
    assert store.get_node_name("probe.node") is None

    store.set_locale("en")
    assert store.get_node_name("plugins.probe.node") is None
