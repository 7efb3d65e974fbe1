// Parameters added for a behaviour object and ports removed from the port
// menu: one undo step each, the port back at its place with its wires.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QUndoStack>
#include <algorithm>
#include <tuple>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "core/undo_commands_workspace.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

json definition(const std::string& type) {
  auto nodes = DataManager::get_data(data_keys::NODES);
  for (const auto& d : nodes->at("nodes"))
    if (d.value("type", "") == type) return d;
  throw std::runtime_error("no definition " + type);
}

class UndoDynamicPortsTest : public ::testing::Test {
 protected:
  void SetUp() override { workspace = std::make_shared<Workspace>(); }
  void TearDown() override {
    py::gil_scoped_acquire gil;
    workspace->close_all_tabs();
    workspace.reset();
  }
  // A variable brought back is a new row with its own identity; all else
  // must be as it was.
  json data() const {
    // Values as the ports hold them (a node made from a template has not
    // written its values back yet).
    for (const auto& graph : workspace->get_all_grids())
      for (const auto& n : graph->get_all_nodes()) n->update_json();
    json project = workspace->get_project_data(json::object());
    for (auto& variable : project["sidebar"]["variables"]) variable.erase("unique_id");
    // Nodes are named by id; a node brought back stands last in its tab.
    for (auto& [name, tab] : project["grids"]["grid_tabs"].items()) {
      auto& nodes = tab["nodes"];
      std::stable_sort(nodes.begin(), nodes.end(),
                       [](const json& l, const json& r) { return l["id_in_grid"].get<int>() < r["id_in_grid"].get<int>(); });
      // Wires are named by their ends; a wire made again stands last.
      auto& wires = tab["connections"];
      std::stable_sort(wires.begin(), wires.end(), [](const json& l, const json& r) {
        return std::tie(l["start_port"], l["end_port"]) < std::tie(r["start_port"], r["end_port"]);
      });
    }
    return project;
  }
  TabGraph& tab() { return *workspace->tab(0); }
  std::shared_ptr<NodeLogic> node(int id) { return tab().find_node(id); }
  void expect_same(const json& a, const json& b) {
    std::string where;
    EXPECT_TRUE(records_equal(a, b, &where)) << where;
  }

  py::gil_scoped_acquire gil;
  std::shared_ptr<Workspace> workspace;
};

TEST_F(UndoDynamicPortsTest, DynamicPortsComeBackAtTheirPlaceWithTheirWires) {
  workspace->add_new_tab();
  auto src = tab().create_node(definition("default.math.addition"), 0, 0);
  auto dst = tab().create_node(definition("default.math.addition"), 300, 0);
  auto dst2 = tab().create_node(definition("default.math.addition"), 300, 200);
  const int s_id = src->id_in_grid, d_id = dst->id_in_grid, d2_id = dst2->id_in_grid;
  create_connection_with_undo(src->get_output_by_name("result"), dst->get_parameter_by_name("A"), {QPointF(150, 5)});
  create_connection_with_undo(src->get_output_by_name("result"), dst2->get_parameter_by_name("B"));
  QUndoStack& stack = workspace->stack();
  const json start = data();
  const int before = stack.count();

  auto added = node(d_id)->add_parameter_undoable(
      {{"name", "C"}, {"type", "float"}, {"authorized_types", json::array({"int", "float"})}}, 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(stack.count(), before + 1);
  EXPECT_EQ(stack.text(before), "Add parameter 'C'");
  EXPECT_EQ(node(d_id)->get_all_parameters().at(1)->name(), "C");
  stack.undo();
  EXPECT_EQ(node(d_id)->get_all_parameters().size(), 2u);
  expect_same(data(), start);
  stack.redo();
  EXPECT_EQ(node(d_id)->get_all_parameters().at(1)->name(), "C");
  stack.undo();

  // A fed input, then an output with two wires.
  node(d_id)->remove_port_undoable(node(d_id)->get_parameter_by_name("A")->port_id);
  EXPECT_FALSE(node(d_id)->get_parameter_by_name("A"));
  EXPECT_EQ(node(s_id)->get_output_by_name("result")->connections().size(), 1u);
  stack.undo();
  expect_same(data(), start);
  EXPECT_EQ(node(d_id)->get_all_parameters().at(0)->name(), "A");
  node(s_id)->remove_port_undoable(node(s_id)->get_output_by_name("result")->port_id);
  EXPECT_FALSE(node(d2_id)->get_parameter_by_name("B")->has_connections());
  stack.undo();
  stack.redo();
  stack.undo();
  expect_same(data(), start);
  EXPECT_EQ(stack.count(), before + 1);
}

}  // namespace
}  // namespace quorvel
