// The undo history over random sequences of steps taken through the test
// interface (its HTTP routes on loopback, against the real main window) and
// the canvas's own edit keys: nodes placed, wires made (re-typing ones among
// them) and deleted, values that re-type ports, fields that reshape them,
// nodes deleted, a node copied and pasted. After each step, one undo gives back the saved tab as
// it was before the step and one redo the tab as it was after; a refused
// route changes nothing; at the end, undo walks the whole history back and
// redo forward again, each tab as it was. Seeded (QUORVEL_UNDO_STEPS_SEED
// picks another base); a failing seed is named, and kept below as a fixed
// row.

#include <QTest>
#include <random>

#include "editor_fixture.h"
#include "qt_test_main.h"
#include "saved_tabs.h"
#include "test_api_client.h"
#include "ui/graph/graph_edit_steps.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

const std::vector<const char*> PLACED = {
    "default.text.telmorvash",     "default.flow_control.zembrosk", "default.utilities.reroute",
    "default.text.substring",      PRINT,                           "default.containers.add",
    "default.containers.clear",    "default.containers.make",       "default.math.round",
    "default.math.addition",       "default.dds_core.vostriam",     "default.dds_core.dastrevo",
    "default.dds_core.ostavin",
};
const std::vector<const char*> ARRAY_TYPES = {"int", "float", "string", "bool"};
const std::vector<const char*> DATA_TYPES = {"float64", "int32", "uint8", "bool", "string"};
// Seeds that once failed, kept as rows.
const std::vector<unsigned> FIXED_SEEDS = {137000, 137006, 1008, 2001};
constexpr int RANDOM_SEQUENCES = 10;
constexpr int STEPS = 24;

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& items) {
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
}

// The name a route takes for a port of the node: its own, or the alias of
// the main execution ports.
std::string route_name(const NodeLogic& node, const PortLogic& port) {
  if (&port == node.get_main_exit_port().get()) return "exec_out";
  if (&port == node.get_main_entry_port().get()) return "exec_in";
  return port.name();
}

}  // namespace

class EditorUndoStepsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  int port_ = 0;

  test_api::Answer post(const std::string& route, const json& body) {
    test_api::Answer answer = test_api::post(port_, route, body);
    wait_for_deferred_calls();
    Editor::settle();
    return answer;
  }
  std::vector<NodePtr> nodes() const { return editor->graph().get_all_nodes(); }
  // One random step; what it did, for the failure's message.
  std::string take_step(std::mt19937& rng) {
    const std::vector<NodePtr> all = nodes();
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (all.size() < 3 || kind <= 1) {
      const std::string type = pick(rng, PLACED);
      const double x = std::uniform_int_distribution<int>(0, 1400)(rng), y = std::uniform_int_distribution<int>(0, 900)(rng);
      post("/api/nodes/place", {{"type", type}, {"x", x}, {"y", y}});
      return "place " + type;
    }
    const NodePtr& node = pick(rng, all);
    if (kind <= 4) {
      // A wire from one of the node's outputs to an input of another node.
      std::vector<PortPtr> outputs = node->get_all_outputs();
      if (auto exit = node->get_main_exit_port()) outputs.push_back(exit);
      for (const auto& exec : node->get_all_exec_ports()) outputs.push_back(exec);
      const NodePtr& other = pick(rng, all);
      std::vector<PortPtr> inputs = other->get_all_parameters();
      if (auto entry = other->get_main_entry_port()) inputs.push_back(entry);
      if (outputs.empty() || inputs.empty() || other == node) return "nothing to wire";
      const PortPtr from = pick(rng, outputs), to = pick(rng, inputs);
      const std::string said = "connect " + node->name + "." + route_name(*node, *from) + " to " + other->name + "." +
                               route_name(*other, *to);
      post("/api/nodes/connect", {{"src_node_id", node->id_in_grid}, {"src_port_name", route_name(*node, *from)},
                                  {"dst_node_id", other->id_in_grid}, {"dst_port_name", route_name(*other, *to)}});
      return said;
    }
    if (kind == 5) {
      // A wire taken off by the canvas's own delete, the wire selected.
      for (const auto& input : node->get_all_parameters())
        for (const auto& wire : input->connections())
          if (QGraphicsItem* drawn = editor->canvas().connection_item(*wire)) {
            const std::string said = "delete the wire into " + node->name + "." + input->name();
            editor->canvas().scene()->clearSelection();
            drawn->setSelected(true);
            editor->edit_key("delete");
            return said;
          }
      return "no wire to delete";
    }
    if (kind == 6) {
      if (node->get_parameter_by_name("Type") && node->node_type() == "default.text.telmorvash") {
        const std::string type = pick(rng, ARRAY_TYPES);
        post("/api/nodes/set_param", {{"node_id", node->id_in_grid}, {"param_name", "Type"}, {"value", type}});
        return "From String Type " + type;
      }
      if (node->get_parameter_by_name("Data Type")) {
        const std::string type = pick(rng, DATA_TYPES);
        post("/api/nodes/set_param", {{"node_id", node->id_in_grid}, {"param_name", "Data Type"}, {"value", type}});
        return "Data Type " + type;
      }
      if (node->get_field_by_name("Data Mode")) {
        const std::string mode = std::uniform_int_distribution<int>(0, 1)(rng) ? "Batch" : "Single";
        post("/api/nodes/interact_field", {{"node_id", node->id_in_grid}, {"field_name", "Data Mode"}, {"value", mode}});
        return node->name + " Data Mode " + mode;
      }
      return "nothing to re-type";
    }
    if (kind == 7) {
      if (node->role() == NodeRole::begin) return "Begin stays";
      const std::string said = "delete " + node->name + " " + std::to_string(node->id_in_grid);
      post("/api/tool/execute", {{"tool_name", "delete_node"}, {"arguments", {{"node_id", node->id_in_grid}}}});
      return said;
    }
    if (node->role() == NodeRole::begin) return "Begin is not copied";
    // Copy and paste, as the Edit menu does them, with the node selected.
    editor->canvas().scene()->clearSelection();
    QGraphicsItem* item = editor->item_of(*node);
    if (!item) return "no item to copy";
    item->setSelected(true);
    editor->window().copy();
    editor->window().paste();
    Editor::settle();
    return "copy and paste " + node->name;
  }

  void check_sequence(unsigned seed) {
    std::mt19937 rng(seed);
    editor->workspace().clear_workspace();
    Editor::settle();
    editor->forget_history();
    std::vector<json> tabs = {editor->saved_tab()};
    std::string log;
    for (int step = 0; step < STEPS; ++step) {
      const int index = editor->stack().index();
      const json before = tabs.back();
      const std::string did = take_step(rng);
      log += " | " + std::to_string(step) + ": " + did;
      const std::string where = "seed " + std::to_string(seed) + ", after:" + log;
      const json after = editor->saved_tab();
      if (editor->stack().index() == index) {
        // Refused, or a change that is no step: nothing the tab records moved.
        QVERIFY2(same_tab(after, before), (where + "\n" + first_difference(before, after)).c_str());
        continue;
      }
      QVERIFY2(editor->stack().index() == index + 1, where.c_str());
      auto refusal = editor->workspace().undo();
      Editor::settle();
      QVERIFY2(!refusal, (where + "\nundo refused: " + refusal.value_or("")).c_str());
      QVERIFY2(same_tab(editor->saved_tab(), before),
               (where + "\nundo: " + first_difference(before, editor->saved_tab())).c_str());
      refusal = editor->workspace().redo();
      Editor::settle();

      QVERIFY2(!refusal, (where + "\nredo refused: " + refusal.value_or("")).c_str());
      QVERIFY2(same_tab(editor->saved_tab(), after),
               (where + "\nredo: " + first_difference(after, editor->saved_tab())).c_str());
      tabs.push_back(after);
    }
    // The whole history back, then forward.
    const std::string where = "seed " + std::to_string(seed) + ", after:" + log;
    for (size_t k = tabs.size() - 1; k > 0; --k) {
      QVERIFY2(!editor->workspace().undo(), where.c_str());
      Editor::settle();
      QVERIFY2(same_tab(editor->saved_tab(), tabs[k - 1]),
               (where + "\nundo back to " + std::to_string(k - 1) + ": " +
                first_difference(tabs[k - 1], editor->saved_tab()))
                   .c_str());
    }
    for (size_t k = 1; k < tabs.size(); ++k) {
      QVERIFY2(!editor->workspace().redo(), where.c_str());
      Editor::settle();
      QVERIFY2(same_tab(editor->saved_tab(), tabs[k]),
               (where + "\nredo to " + std::to_string(k) + ": " + first_difference(tabs[k], editor->saved_tab())).c_str());
    }
  }

 private Q_SLOTS:
  void init() {
    // The window in test mode, its test interface on a free loopback port.
    qputenv("QUORVEL_TEST_MODE", "1");
    set_testing_server_factory(
        [](MainWindow& window) { return std::make_unique<testing::TestingApiServer>(window, 0); });
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    auto* server = dynamic_cast<testing::TestingApiServer*>(editor->window().testing_server());
    QVERIFY(server);
    port_ = server->port();
  }
  void cleanup() {
    editor.reset();
    set_testing_server_factory(nullptr);
    qputenv("QUORVEL_TEST_MODE", "");
  }

  void each_undo_gives_back_the_tab_before_its_step_and_each_redo_the_one_after_data() {
    QTest::addColumn<unsigned>("seed");
    const QByteArray chosen = qgetenv("QUORVEL_UNDO_STEPS_SEED");
    const unsigned base = chosen.isEmpty() ? 137u : chosen.toUInt();
    for (unsigned seed : FIXED_SEEDS) QTest::newRow(("kept " + std::to_string(seed)).c_str()) << seed;
    for (int k = 0; k < RANDOM_SEQUENCES; ++k) {
      const unsigned seed = base * 1000 + unsigned(k);
      QTest::newRow(std::to_string(seed).c_str()) << seed;
    }
  }
  void each_undo_gives_back_the_tab_before_its_step_and_each_redo_the_one_after() {
    QFETCH(unsigned, seed);
    check_sequence(seed);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorUndoStepsTest)
#include "editor_undo_steps_test.moc"
