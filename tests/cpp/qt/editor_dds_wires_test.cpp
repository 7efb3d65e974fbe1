// A change that re-types the ports of the shipped DDS nodes keeps every wire
// the connection rules still allow, whichever road it takes: an option
// picked with the mouse from the node's own list on the real main window,
// the test interface's set_param and interact_field, the graph interface's
// tools, and a whole build_graph whose parameters come after its wires.
// A wire that cannot stay is named (a notice on the node, the answer's
// "removed_connections") and comes back with Ctrl+Z on the canvas, in one
// step with the value the change took (a build's values make no step). Wires
// and types are read from the model.

#include <QTest>

#include "core/field_logic.h"
#include "core/undo_commands.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "test_api_client.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/node_widgets/base.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// Create Channel feeds Write Value and Listen; Write Value passes the
// channel on to Read Value. Whole-number outputs (Modulo) feed Write Value's
// Value and the channel's Range Min, a fractional one (Addition) its Range
// Max; the values read go to Print nodes.
const std::vector<NodeRow> NODES = {
    {"ch", "default.dds_core.vostriam", {0, 0}},        {"w", "default.dds_core.dastrevo", {420, 0}},
    {"r", "default.dds_core.ostavin", {800, 0}},        {"l", "default.dds_core.listen", {420, 420}},
    {"mod", "default.math.modulo", {60, 520}},          {"whole", "default.math.modulo", {-400, 0}},
    {"fraction", "default.math.addition", {-400, 300}}, {"pv", PRINT, {1150, 0}},
    {"pq", PRINT, {1150, 250}},                         {"pl", PRINT, {800, 450}},
};

const std::vector<WireRow> WIRES = {
    {"ch", "Channel", "w", "Channel"},        {"mod", "result", "w", "Value"},
    {"w", "Channel", "r", "Channel"},         {"r", "Value", "pv", "ToPrint"},
    {"r", "Quality", "pq", "ToPrint"},        {"ch", "Channel", "l", "Channel"},
    {"l", "Value", "pl", "ToPrint"},          {"whole", "result", "ch", "Range Min"},
    {"fraction", "result", "ch", "Range Max"},
};
// Indices into WIRES.
constexpr int MOD_TO_VALUE = 1;
constexpr int READ_TO_PRINT = 3;
constexpr int FRACTION_TO_RANGE_MAX = 8;

// A wire's start is an output, its end a parameter (Write Value has both
// named "Channel").
PortPtr output_named(const NodeLogic& node, const std::string& name) { return node.get_output_by_name(name); }
PortPtr input_named(const NodeLogic& node, const std::string& name) { return node.get_parameter_by_name(name); }

}  // namespace

class EditorDdsWiresTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  std::map<std::string, NodePtr> nodes;

  int server_port() const {
    auto* server = dynamic_cast<testing::TestingApiServer*>(editor->window().testing_server());
    return server ? server->port() : -1;
  }
  test_api::Answer post(const std::string& route, const json& body) {
    return test_api::post(server_port(), route, body);
  }
  NodePtr node(const std::string& name) { return nodes.at(name); }
  bool joined(int wire) {
    const WireRow& row = WIRES[static_cast<size_t>(wire)];
    return editor->joined(*output_named(*node(row.from), row.from_port), *input_named(*node(row.to), row.to_port));
  }
  std::string type_of(const std::string& name, const std::string& port) {
    PortPtr found = input_named(*node(name), port);
    if (!found) found = output_named(*node(name), port);
    return found->type_str();
  }

  // The scene through the model (set-up), or through build_graph with the
  // parameter as its last entry.
  void place_scene() {
    for (const NodeRow& row : NODES) nodes[row.name] = editor->place(row.type, row.at);
    for (const WireRow& row : WIRES)
      QVERIFY(connect_directly(output_named(*node(row.from), row.from_port), input_named(*node(row.to), row.to_port)));
    Editor::settle();
  }
  json build_scene(const std::string& param_node, const std::string& param, const std::string& value) {
    json spec = {{"nodes", json::array()}, {"connections", json::array()}, {"parameters", json::array()}};
    for (const NodeRow& row : NODES)
      spec["nodes"].push_back({{"local_name", row.name}, {"type", row.type}, {"x", row.at.x()}, {"y", row.at.y()}});
    for (const WireRow& row : WIRES)
      spec["connections"].push_back(
          {{"src", row.from}, {"src_port", row.from_port}, {"dst", row.to}, {"dst_port", row.to_port}});
    spec["parameters"].push_back({{"node", param_node}, {"param", param}, {"value", value}});
    const test_api::Answer built = post("/api/workspace/build_graph", spec);
    if (built.status != 200) return built.body;
    for (const auto& [name, id] : built.body["node_map"].items())
      nodes[name] = editor->graph().find_node(id.get<NodeId>());
    return built.body;
  }

  // Picks `value` from the node's own list with the mouse, as a user does.
  void pick_on_node(const NodePtr& target, const std::string& control, const QString& value) {
    editor->pick_in_list(*target, control, value);
    // What the managers pass on to the nodes wired to them comes a turn later.
    wait_for_deferred_calls();
    Editor::settle();
  }

 private Q_SLOTS:
  void init() {
    qputenv("QUORVEL_TEST_MODE", "1");
    set_testing_server_factory(
        [](MainWindow& main_window) { return std::make_unique<testing::TestingApiServer>(main_window, 0); });
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    QVERIFY(server_port() > 0);
    nodes.clear();
  }
  void cleanup() {
    editor.reset();
    set_testing_server_factory(nullptr);
    qputenv("QUORVEL_TEST_MODE", "");
  }

  void a_retyping_change_keeps_what_fits_and_names_what_goes_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("before");  // set first, as a step of its own
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QString>("noticed");
    QTest::addColumn<QString>("value_type");  // Write Value's Value afterwards
    struct Change {
      const char* label;
      const char* node;
      const char* control;
      const char* before;
      const char* value;
      QList<int> removed;
      const char* noticed;
      const char* value_type;
      bool is_parameter;
    };
    const std::vector<Change> changes = {
        {"data type float32", "ch", "Data Type", "", "float32", {}, "", "float", true},
        {"data type int16", "ch", "Data Type", "", "int16", {FRACTION_TO_RANGE_MAX}, "ch", "int", true},
        {"data type int16 to float32", "ch", "Data Type", "int16", "float32", {}, "", "float", true},
        {"data type string", "ch", "Data Type", "", "string", {MOD_TO_VALUE}, "w", "string", true},
        {"data type it has", "ch", "Data Type", "", "float64", {}, "", "float", true},
        {"write in batches", "w", "Data Mode", "", "Batch", {MOD_TO_VALUE}, "w", "float", false},
        {"read in batches", "r", "Data Mode", "", "Batch", {READ_TO_PRINT}, "r", "float", false},
    };
    for (const Change& change : changes)
      for (const char* road : {"mouse", "test interface", "graph interface", "build_graph"}) {
        // Builds set parameters only, each build on an empty tab.
        if ((!change.is_parameter || *change.before) && QString(road) == "build_graph") continue;
        QTest::newRow(qPrintable(QString("%1 by %2").arg(change.label, road)))
            << road << change.node << change.control << change.before << change.value << change.removed
            << change.noticed << change.value_type;
      }
  }
  void a_retyping_change_keeps_what_fits_and_names_what_goes() {
    QFETCH(QString, road);
    QFETCH(QString, owner);
    QFETCH(QString, control);
    QFETCH(QString, before);
    QFETCH(QString, value);
    QFETCH(QList<int>, removed);
    QFETCH(QString, noticed);
    QFETCH(QString, value_type);
    const std::string target = owner.toStdString();
    const std::string name = control.toStdString();
    const std::string picked = value.toStdString();

    json answer;
    // The steps the change made are those after this count (a build's own
    // node creations among them).
    int steps_before = 0;
    if (road == "build_graph") {
      editor->forget_history();
      answer = build_scene(target, name, picked);
      for (int i = 0; i < editor->stack().count(); ++i)
        if (editor->stack().text(i) != QStringLiteral("Break connection")) steps_before = i + 1;
    } else {
      place_scene();
    }
    // The fresh wires: Write Value's Value keeps its channel's type, and the
    // whole numbers wired to it stay whole numbers.
    if (road != "build_graph") {
      QCOMPARE(type_of("w", "Value"), std::string("float"));
      QCOMPARE(type_of("mod", "result"), std::string("int"));
    }
    if (!before.isEmpty()) {
      QVERIFY(post("/api/nodes/set_param", {{"node_id", node(target)->id_in_grid}, {"param_name", name},
                                             {"value", before.toStdString()}})
                  .body.value("success", false));
      for (const auto& [label, each] : nodes) clear_wire_notice(*each);
    }
    if (road != "build_graph") editor->forget_history();
    // A build made every wire before its parameter; otherwise the scene is
    // as the set-up left it.
    std::vector<bool> existed;
    for (int wire = 0; wire < int(WIRES.size()); ++wire) existed.push_back(road == "build_graph" || joined(wire));
    if (road != "build_graph") steps_before = editor->stack().count();
    QVERIFY(existed[MOD_TO_VALUE]);
    const bool is_field = owner != "ch";
    const NodeId id = node(target)->id_in_grid;
    if (road == "mouse") {
      pick_on_node(node(target), name, value);
    } else if (road == "test interface") {
      const test_api::Answer done =
          is_field ? post("/api/nodes/interact_field", {{"node_id", id}, {"field_name", name}, {"value", picked}})
                   : post("/api/nodes/set_param", {{"node_id", id}, {"param_name", name}, {"value", picked}});
      QCOMPARE(done.status, 200);
      answer = done.body;
    } else if (road == "graph interface") {
      const test_api::Answer done =
          is_field ? post("/api/tool/execute", {{"tool_name", "interact_field"},
                                                {"arguments", {{"node_id", id}, {"field_name", name}, {"value", picked}}}})
                   : post("/api/tool/execute", {{"tool_name", "set_parameter"},
                                                {"arguments", {{"node_id", id}, {"param_name", name}, {"value", picked}}}});
      QCOMPARE(done.status, 200);
      answer = done.body.contains("result") ? done.body["result"] : done.body;
    }
    Editor::settle();
    if (road != "mouse") QVERIFY2(answer.value("success", false), answer.dump().c_str());

    for (int wire = 0; wire < int(WIRES.size()); ++wire) {
      const bool goes = removed.contains(wire);
      QVERIFY2(joined(wire) == (existed[size_t(wire)] && !goes),
               qPrintable(QString("wire %1 %2").arg(wire).arg(goes ? "stayed" : "went")));
    }
    QCOMPARE(type_of("w", "Value"), value_type.toStdString());
    QCOMPARE(type_of("mod", "result"), std::string("int"));
    QCOMPARE(type_of("whole", "result"), std::string("int"));

    // Named: on the node, and in the answer of an automated caller.
    for (const auto& [label, each] : nodes) {
      const bool shows = each->warning_state && each->warning_message &&
                         each->warning_message->find("Connection removed: ") != std::string::npos;
      QVERIFY2(shows == (label == noticed.toStdString()), label.c_str());
    }
    if (road != "mouse") {
      const json named = answer.value("removed_connections", json::array());
      QCOMPARE(int(named.size()), int(removed.size()));
      for (size_t i = 0; i < size_t(removed.size()); ++i) {
        const WireRow& row = WIRES[static_cast<size_t>(removed[int(i)])];
        QCOMPARE(named[i]["src_node_id"].get<NodeId>(), node(row.from)->id_in_grid);
        QCOMPARE(named[i]["src_port_name"].get<std::string>(), std::string(row.from_port));
        QCOMPARE(named[i]["dst_node_id"].get<NodeId>(), node(row.to)->id_in_grid);
        QCOMPARE(named[i]["dst_port_name"].get<std::string>(), std::string(row.to_port));
      }
    }
    const bool is_build = road == "build_graph";
    const std::string default_value = owner == "ch" ? "float64" : "Single";
    if (!is_build && value.toStdString() == (before.isEmpty() ? default_value : before.toStdString())) {
      // The value it had: nothing to take back, no step.
      QCOMPARE(editor->stack().count(), steps_before);
      return;
    }
    if (is_build && removed.empty()) return;
    // One step (a build's values are none, its breaks are); Ctrl+Z on the
    // canvas brings the wires back, the notice goes, and the value the
    // edit changed comes back with them.
    if (!is_build) QCOMPARE(editor->stack().count(), steps_before + 1);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    for (int wire = 0; wire < int(WIRES.size()); ++wire)
      QVERIFY2(joined(wire) == existed[size_t(wire)], qPrintable(QString::number(wire)));
    if (!noticed.isEmpty()) QVERIFY(!node(noticed.toStdString())->warning_state);
    if (is_build) return;
    const std::string was = before.isEmpty() ? default_value : before.toStdString();
    if (is_field) {
      QCOMPARE(node(target)->get_field_by_name(name)->get_current_value().get<std::string>(), was);
    } else {
      py::gil_scoped_acquire gil;
      QCOMPARE(node(target)->get_parameter_by_name(name)->get_value().cast<std::string>(), was);
    }
    QCOMPARE(type_of("w", "Value"), std::string(was == "int16" ? "int" : "float"));
  }

  // The saved project holds the channel's type on Write Value's Value, and
  // the wire into it; opened again, the wire is there and the type too.
  void a_saved_and_reopened_graph_keeps_the_wire_and_the_channel_type() {
    place_scene();
    QVERIFY(post("/api/nodes/set_param",
                 {{"node_id", node("ch")->id_in_grid}, {"param_name", "Data Type"}, {"value", "float32"}})
                .body.value("success", false));
    const json project = editor->saved_project();
    QVERIFY(editor->open_project(project));
    Editor::settle();
    wait_for_deferred_calls();
    NodePtr write;
    for (const auto& each : editor->graph().get_all_nodes())
      if (each->node_type() == "default.dds_core.dastrevo") write = each;
    QVERIFY(write);
    const PortPtr value = write->get_parameter_by_name("Value");
    QCOMPARE(value->type_str(), std::string("float"));
    QVERIFY(value->has_connections());
    QCOMPARE(value->get_connected_port()->type_str(), std::string("int"));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorDdsWiresTest)
#include "editor_dds_wires_test.moc"
