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
#include "undo_workspace_fixture.h"
#include "foundation/data_manager.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

using undo_testing::definition;

// The test takes the saved data of the workspace as a snapshot and compares it whole after each
// undo, so a lost value, wire, bend point or port position shows up without a check of its own.
class UndoDynamicPortsTest : public undo_testing::UndoWorkspaceFixture {};

TEST_F(UndoDynamicPortsTest, DynamicPortsComeBackAtTheirPlaceWithTheirWires) {
  workspace->add_new_tab();
  auto src = tab().create_node(definition("default.math.addition"), 0, 0);
  auto dst = tab().create_node(definition("default.math.addition"), 300, 0);
  auto dst2 = tab().create_node(definition("default.math.addition"), 300, 200);
  // The steps below reach nodes by these ids and not through src, dst and dst2, so they read
  // whatever object the tab holds at that moment.
  const int s_id = src->id_in_grid, d_id = dst->id_in_grid, d2_id = dst2->id_in_grid;
  create_connection_with_undo(src->get_output_by_name("result"), dst->get_parameter_by_name("A"), {QPointF(150, 5)});
  // The output now feeds two nodes, so removing it later has to drop and restore both wires in one
  // step.
  create_connection_with_undo(src->get_output_by_name("result"), dst2->get_parameter_by_name("B"));
  QUndoStack& stack = workspace->stack();
  const json start = data();
  // Later counts are relative to this, whatever number of steps the setup took.
  const int before = stack.count();

  // Index 1 puts C between the existing inputs, giving A, C, B; an append would end at index 2.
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
  // Leaves the step undone, so the next push discards it and the stack does not grow.
  stack.undo();

  // A fed input, then an output with two wires.
  node(d_id)->remove_port_undoable(node(d_id)->get_parameter_by_name("A")->port_id);
  EXPECT_FALSE(node(d_id)->get_parameter_by_name("A"));
  // Only the wire into A goes with the port; the one into B of the other node stays.
  EXPECT_EQ(node(s_id)->get_output_by_name("result")->connections().size(), 1u);
  stack.undo();
  expect_same(data(), start);
  EXPECT_EQ(node(d_id)->get_all_parameters().at(0)->name(), "A");
  node(s_id)->remove_port_undoable(node(s_id)->get_output_by_name("result")->port_id);
  // Checked from the far end: the input must not keep a wire to a removed output.
  EXPECT_FALSE(node(d2_id)->get_parameter_by_name("B")->has_connections());
  stack.undo();
  // The redo has to find the restored port again and record its wires anew for the undo that
  // follows.
  stack.redo();
  stack.undo();
  expect_same(data(), start);
  // count() includes undone steps, and each new push replaced the undone one before it, so the
  // three edits leave a single entry.
  EXPECT_EQ(stack.count(), before + 1);
}

}  // namespace
}  // namespace quorvel
