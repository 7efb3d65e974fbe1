// Editing DDS nodes on a whole main window in test mode: edits go through
// the test interface and the graph interface (whose wires are undo steps),
// types are read back with /api/nodes/info, shapes and visibility from the
// model, undo from the window's stack; a project saved in batch mode
// compiles to a batch read after it is opened again.

#include <QTemporaryDir>
#include <QUndoStack>
#include <fstream>
#include <sstream>

#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "services/run_paths.h"
#include "test_api_client.h"

using namespace quorvel;
using namespace quorvel::test_api;

class DdsNodeEditingTest : public QObject {
  Q_OBJECT

  TestModeWindow app;
  ui::MainWindow* window = nullptr;

  int port() const { return app.port(); }

  int place(const std::string& type, double x = 0) {
    const Answer placed = post(port(), "/api/nodes/place", json{{"type", type}, {"x", x}});
    return placed.body.value("node_id", -1);
  }
  Answer tool(const std::string& name, const json& arguments) {
    return post(port(), "/api/tool/execute", json{{"tool_name", name}, {"arguments", arguments}});
  }
  bool connect_undoably(int src, const std::string& src_port, int dst, const std::string& dst_port) {
    const Answer a = tool("connect_ports", {{"src_node_id", src}, {"src_port_name", src_port},
                                            {"dst_node_id", dst}, {"dst_port_name", dst_port}});
    return a.status == 200 && a.body.value("success", false);
  }
  void set_param(int node, const std::string& name, const json& value) {
    QCOMPARE(post(port(), "/api/nodes/set_param", {{"node_id", node}, {"param_name", name}, {"value", value}}).status,
             200);
  }
  void set_field(int node, const std::string& name, const json& value) {
    QCOMPARE(post(port(), "/api/nodes/interact_field", {{"node_id", node}, {"field_name", name}, {"value", value}})
                 .status,
             200);
  }
  // The type /api/nodes/info reports for a node's port.
  std::string info_type(int node, const char* side, const std::string& name) {
    const Answer info = request(port(), "GET", "/api/nodes/info?node_id=" + std::to_string(node));
    for (const auto& p : info.body[side])
      if (p["name"] == name) return p["type"];
    return "?";
  }
  std::shared_ptr<NodeLogic> node(int id) { return window->current_grid_view()->find_node(id); }
  bool shown(int id, const std::string& name) {
    auto n = node(id);
    auto p = n->get_parameter_by_name(name);
    if (!p) p = n->get_output_by_name(name);
    return p && p->is_shown();
  }
  std::string structure(int id, const std::string& name) {
    auto n = node(id);
    auto p = n->get_output_by_name(name);
    if (!p) p = n->get_parameter_by_name(name);
    return p->var_type()->get_data_structure_str();
  }
  // Runs what the managers deferred by 0 ms, then what those deferred.
  static void settle() {
    for (int i = 0; i < 3; ++i) QTest::qWait(20);
  }

 private Q_SLOTS:
  void init() {
    app.open();
    window = app.window.get();
    QVERIFY(app.server);
  }
  void cleanup() { app.close(); }

  void read_value_follows_its_channel_and_mode_with_undoable_wires() {
    const int channel = place("default.dds_core.vostriam");
    const int read = place("default.dds_core.ostavin", 300);
    const int loop = place("default.flow_control.dravonesk", 600);
    QVERIFY(channel >= 0 && read >= 0 && loop >= 0);
    set_param(channel, "Data Type", "int32");
    settle();
    QVERIFY(connect_undoably(channel, "Channel", read, "Channel"));
    QCOMPARE(info_type(read, "outputs", "Value"), std::string("int"));
    QVERIFY(connect_undoably(read, "Value", loop, "Last Index"));

    // A data type the loop's input refuses: the value port follows after
    // the event, and the wire it can no longer carry breaks, undoably.
    set_param(channel, "Data Type", "string");
    settle();
    QCOMPARE(info_type(read, "outputs", "Value"), std::string("string"));
    QVERIFY(!shown(channel, "Range Min") && !shown(channel, "Range Max"));
    QVERIFY(!node(loop)->get_parameter_by_name("Last Index")->has_connections());
    window->stack().undo();  // the break
    QVERIFY(node(loop)->get_parameter_by_name("Last Index")->has_connections());
    set_param(channel, "Data Type", "int32");
    settle();
    QVERIFY(shown(channel, "Range Min") && shown(channel, "Range Max"));
    QCOMPARE(info_type(read, "outputs", "Value"), std::string("int"));

    // Batch mode: the value is an array with its timestamps; the wire to a
    // single input breaks, undoably.
    set_field(read, "Data Mode", "Batch");
    QCOMPARE(structure(read, "Value"), std::string("array"));
    QVERIFY(shown(read, "Timestamps") && !shown(read, "Timestamp"));
    QVERIFY(!node(loop)->get_parameter_by_name("Last Index")->has_connections());
    window->stack().undo();
    QVERIFY(node(loop)->get_parameter_by_name("Last Index")->has_connections());
    set_field(read, "Data Mode", "Single");
    QCOMPARE(structure(read, "Value"), std::string("single"));
    QVERIFY(!shown(read, "Timestamps") && shown(read, "Timestamp"));

    // Undoing the channel wire gives the value port back its float.
    while (node(read)->get_parameter_by_name("Channel")->has_connections() && window->stack().canUndo())
      window->stack().undo();
    QCOMPARE(info_type(read, "outputs", "Value"), std::string("float"));
    window->stack().redo();
    QCOMPARE(info_type(read, "outputs", "Value"), std::string("int"));
  }

  void batch_mode_survives_save_clear_and_load_into_the_compiled_script() {
    const int begin = window->current_grid_view()->get_all_nodes().front()->id_in_grid;
    const int net = place("default.dds_core.varduskel", 200);
    const int channel = place("default.dds_core.vostriam", 400);
    const int read = place("default.dds_core.ostavin", 600);
    QVERIFY(connect_undoably(begin, "exec_out", net, "exec_in"));
    QVERIFY(connect_undoably(net, "exec_out", channel, "exec_in"));
    QVERIFY(connect_undoably(channel, "exec_out", read, "exec_in"));
    QVERIFY(connect_undoably(net, "Network", channel, "Network"));
    QVERIFY(connect_undoably(channel, "Channel", read, "Channel"));
    set_field(read, "Data Mode", "Batch");
    QTemporaryDir folder;
    const std::string path = folder.filePath("batch.qvl").toStdString();
    QCOMPARE(post(port(), "/api/workspace/save", {{"path", path}}).status, 200);
    QCOMPARE(post(port(), "/api/workspace/clear", json::object()).status, 200);
    const Answer loaded = post(port(), "/api/workspace/load", {{"path", path}});
    QVERIFY2(loaded.status == 200, loaded.body.dump().c_str());
    settle();
    QCOMPARE(structure(read, "Value"), std::string("array"));
    QVERIFY(shown(read, "Timestamps") && !shown(read, "Timestamp"));
    QCOMPARE(post(port(), "/api/execution/compile", json::object()).status, 200);
    const auto script = window->execution_manager()->layout().run_dir() / GENERATED_SCRIPT_NAME;
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    QVERIFY2(text.str().find("'data_mode': 'Batch'") != std::string::npos, text.str().c_str());
  }
};

QUORVEL_QTEST_MAIN(DdsNodeEditingTest)
#include "dds_node_editing_test.moc"
