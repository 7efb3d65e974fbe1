// The undo history over a whole workspace: from a saved start, a scripted
// sequence of user actions, each one undo step; undoing all of them gives the
// start's project data back, redoing all of them the end's.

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

// Runs real commands against the fixture's workspace and compares its project data before and
// after undo and redo. The fixture's data() puts nodes and wires in a fixed order and drops each
// variable's unique_id, so two states can be compared even when undo has re-made objects. Nodes
// are looked up again by id through node(), because a step may replace the object while the id
// stays. Stack counts tie user actions to steps, so undoing as many times as there were actions
// must land on the start.
class UndoRoundTripTest : public undo_testing::UndoWorkspaceFixture {};

TEST_F(UndoRoundTripTest, EveryActionIsOneStepAndUndoAllGivesTheStartBack) {
  // The saved start: a tab with Begin, one addition node, a variable and its GET node.
  workspace->add_new_tab();
  tab().create_node(definition("default.math.addition"), 0, 0);
  auto speed = workspace->variables().add_variable(variable_type_factory().create("float", "single"), "speed");
  speed->description = "how fast";
  {
    VariableNodeSpec spec;
    spec.var_name = "speed";
    spec.var_type = "float";
    spec.y = 200;
    tab().create_variable_node(spec);
  }
  // Loading the data just saved makes the start a loaded state and empties the stack of the steps
  // that built it. The counter below starts at zero, so leftover steps would put every count off.
  workspace->load_project_data(data());
  EXPECT_EQ(workspace->stack().count(), 0);  // opening a project starts a fresh history
  const json start = data();
  QUndoStack& stack = workspace->stack();
  int actions = 0;
  // Runs one action and checks that the stack grew by exactly one. After the third action the
  // count must be 3, so an action that pushed two commands, or merged into the step before, fails
  // here. The undo and redo loops below rely on this count.
  auto action = [&](auto&& run) {
    run();
    ++actions;
    EXPECT_EQ(stack.count(), actions);
  };

  std::shared_ptr<NodeLogic> first, second;
  action([&] { first = tab().create_node(definition("default.math.addition"), 100, 50); });
  action([&] { second = tab().create_node(definition("default.math.addition"), 300, 50); });
  // Plain ids are kept because later steps name their nodes by number.
  const int a = first->id_in_grid, b = second->id_in_grid;
  action([&] {
    create_connection_with_undo(first->get_output_by_name("result"), second->get_parameter_by_name("A"),
                                {QPointF(200, 60), QPointF(250, 60)});
  });
  action([&] {
    push_undo_command(stack, new MoveNodesCommand(GraphRef::of(&tab()), {{a, {QPointF(100, 50), QPointF(120, 80)}}}));
  });
  // Looks the wire up at each call instead of keeping a pointer, since steps in between can
  // replace it.
  auto wire = [&] { return node(b)->get_parameter_by_name("A")->connections().at(0); };
  action([&] { push_undo_command(stack, new AddPointCommand(*wire(), QPointF(225, 61))); });
  // The wire was made with two bend points and the step before added a third, so two are left
  // after this.
  action([&] { push_undo_command(stack, new RemovePointCommand(*wire(), 0)); });
  action([&] {
    auto port = node(b)->get_parameter_by_name("B");
    // The command is given both types, so the old one is read from the port before the change is
    // pushed.
    push_undo_command(stack, new ChangePortTypeCommand(port, port->type_str(), "int"));
  });
  action([&] {
    push_undo_command(stack, new AddQuindravelCommand(tab(), *wire(), QPointF(230, 60), definition("default.utilities.reroute")));
  });
  // Renames the variable. From here on it is found as "velocity", the name the removal at the end
  // uses.
  action([&] { push_undo_command(stack, new LineEditUndoCommand(*workspace, "speed", "velocity")); });
  int box = -1;
  action([&] {
    auto* add = new AddCommentBoxCommand(tab(), "Comment", "#3f3f46", {{"x", 80}, {"y", 10}, {"width", 400}, {"height", 150}});
    push_undo_command(stack, add);
    // The id is read only after the push, because pushing onto a QUndoStack runs the command's
    // redo. The stack owns the command from then on, and the pointer is used just for this read.
    box = *add->box_id();
  });
  action([&] {
    push_undo_command(stack, new MoveCommentBoxCommand(tab(), box, tab().find_comment_box(box)->rect,
                                                       {{"x", 90}, {"y", 20}, {"width", 400}, {"height", 150}},
                                                       {{a, QPointF(30, 60)}}));
  });
  action([&] { push_undo_command(stack, new ChangeCommentBoxPropertyCommand(tab(), box, "title", "Comment", "Sum")); });
  action([&] {
    // Both removals are collected in the context and pushed as one main command. Pushed one by one
    // they would add two steps and fail the count.
    CommandCollectionContext context(QStringLiteral("Delete Selection"));
    CommandCollectionScope scope(context);
    context.add_command(new RemovedNodeCommand(tab(), a));
    context.add_command(new RemoveCommentBoxCommand(tab(), box));
    context.push_main_command(stack);
  });
  // Also a single step, although the variable's GET node goes with it.
  action([&] { remove_variables_with_undo(*workspace, {"velocity"}); });

  EXPECT_FALSE(node(a));
  EXPECT_FALSE(workspace->variables().has_variable("velocity"));
  const json end = data();
  // Guards the checks below: if the actions had changed nothing, undoing them would give the start
  // back trivially.
  ASSERT_FALSE(records_equal(end, start));
  // The knot outlives the removal of node a, so the end state holds a node that only an undo step
  // created.
  EXPECT_NE(end.dump().find("default.utilities.reroute"), std::string::npos);
  for (int i = 0; i < actions; ++i) stack.undo();
  expect_same(data(), start);
  // Found under its first name again, which needs both the removal and the rename undone.
  EXPECT_EQ(workspace->variables().get_variable_by_name("speed")->description, "how fast");
  for (int i = 0; i < actions; ++i) stack.redo();
  expect_same(data(), end);
  // And back once more: nothing drifts between rounds.
  for (int i = 0; i < actions; ++i) stack.undo();
  expect_same(data(), start);
}

TEST_F(UndoRoundTripTest, VariableTypeChangeAndRemovalGiveBackValueNotesAndWires) {
  workspace->add_new_tab();
  auto speed = workspace->variables().add_variable(variable_type_factory().create("float", "single"), "speed");
  // A value other than a default, so a variable re-made without its value would be noticed.
  speed->set_value(py::float_(2.5));
  speed->description = "how fast";
  VariableNodeSpec spec;
  spec.var_name = "speed";
  spec.var_type = "float";
  auto get = tab().create_variable_node(spec);
  auto sum = tab().create_node(definition("default.math.addition"), 200, 0);
  create_connection_with_undo(get->get_output_by_name("speed"), sum->get_parameter_by_name("A"));
  const int get_id = get->id_in_grid, sum_id = sum->id_in_grid;
  // Finds the addition node anew at each call, and also gives false when the node is gone.
  auto wired = [&] {
    auto n = node(sum_id);
    return n && n->get_parameter_by_name("A")->has_connections();
  };
  ASSERT_TRUE(wired());
  const json start = data();
  QUndoStack& stack = workspace->stack();
  // The nodes and the wire made above are steps too, so later counts are taken relative to this
  // one.
  const int before = stack.count();

  // A string no longer fits the addition's input: the wire breaks.
  push_undo_command(stack, new ChangeVariableTypeCommand(*workspace, "speed", "float", "string"));
  EXPECT_EQ(stack.count(), before + 1);
  EXPECT_EQ(node(get_id)->get_output_by_name("speed")->type_str(), "string");
  EXPECT_FALSE(wired());
  stack.undo();
  EXPECT_EQ(workspace->variables().get_variable_by_name("speed")->var_type()->get_value().cast<double>(), 2.5);
  EXPECT_TRUE(wired());
  expect_same(data(), start);

  ASSERT_TRUE(remove_variables_with_undo(*workspace, {"speed"}));
  EXPECT_EQ(stack.count(), before + 1);  // the undone type change was discarded
  EXPECT_FALSE(node(get_id));
  // The addition node stays; its wire went with the GET node.
  EXPECT_FALSE(wired());
  stack.undo();
  auto back = workspace->variables().get_variable_by_name("speed");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->var_type()->get_value().cast<double>(), 2.5);
  EXPECT_EQ(back->description, "how fast");
  EXPECT_TRUE(wired());
  expect_same(data(), start);
  // An unknown name gives false instead of throwing.
  EXPECT_FALSE(remove_variables_with_undo(*workspace, {"no such variable"}));
}

TEST_F(UndoRoundTripTest, PlacedNodeAndKnotKeepTheirIdsThroughUndoAndRedo) {
  workspace->add_new_tab();
  auto first = tab().create_node(definition("default.math.addition"), 0, 0);
  auto second = tab().create_node(definition("default.math.addition"), 300, 0);
  QUndoStack& stack = workspace->stack();
  EXPECT_EQ(stack.text(stack.count() - 1), "Add node 'Addition'");
  const int a = first->id_in_grid, b = second->id_in_grid;
  create_connection_with_undo(first->get_output_by_name("result"), second->get_parameter_by_name("A"),
                              {QPointF(100, 0), QPointF(200, 0)});
  auto wire = second->get_parameter_by_name("A")->connections().at(0);
  auto* knot_step = new AddQuindravelCommand(tab(), *wire, QPointF(150, 0), definition("default.utilities.reroute"));
  push_undo_command(stack, knot_step);
  const int knot = *knot_step->knot_id();
  // Taken once every id has been handed out. A redo that drew fresh ids would push the counter
  // past this value.
  const int counter = workspace->global_node_counter();
  auto knot_in = node(knot)->get_all_parameters().at(0);
  // The knot's input has taken the type of the wire it sits on, and accepts only that type.
  EXPECT_EQ(knot_in->type_str(), "float");
  EXPECT_EQ(knot_in->authorized_var_types(), json::array({"float"}));
  EXPECT_EQ(node(b)->get_parameter_by_name("A")->get_connected_port()->parent_node()->id_in_grid, knot);
  // The two bend points are not carried over to the piece between the knot and the second node.
  EXPECT_TRUE(node(b)->get_parameter_by_name("A")->connections()[0]->bend_points.empty());

  stack.undo();  // the knot goes, the wire comes back with its bend points
  EXPECT_FALSE(node(knot));
  EXPECT_EQ(node(b)->get_parameter_by_name("A")->connections().at(0)->bend_points.size(), 2u);
  stack.undo();  // the wire
  stack.undo();  // the second node
  EXPECT_FALSE(node(b));
  // Mirrors the three undos in reverse: second node, wire, knot. The later steps find their nodes
  // only if the earlier ones give back the same ids.
  for (int i = 0; i < 3; ++i) stack.redo();
  EXPECT_EQ(workspace->global_node_counter(), counter);  // no new ids for re-made nodes
  ASSERT_TRUE(node(b) && node(knot));
  EXPECT_EQ(node(b)->get_parameter_by_name("A")->get_connected_port()->parent_node()->id_in_grid, knot);
  EXPECT_EQ(node(knot)->get_all_parameters().at(0)->get_connected_port()->parent_node()->id_in_grid, a);
}

TEST_F(UndoRoundTripTest, NewOpenAndClearStartAFreshHistory) {
  workspace->add_new_tab();
  tab().create_node(definition("default.math.addition"), 0, 0);
  // Without a step on the stack here, the zero after new_project() would prove nothing.
  ASSERT_GT(workspace->stack().count(), 0);
  const json saved = data();
  workspace->new_project();
  EXPECT_EQ(workspace->stack().count(), 0);
  // tab() reads tab 0, so a new project must already have one. The added node gives the load
  // something to clear.
  tab().create_node(definition("default.math.addition"), 0, 0);
  workspace->load_project_data(saved);
  EXPECT_EQ(workspace->stack().count(), 0);
  tab().create_node(definition("default.math.addition"), 0, 0);
  workspace->clear_workspace();
  EXPECT_EQ(workspace->stack().count(), 0);
}

TEST_F(UndoRoundTripTest, StepsOfAClosedTabDoNothing) {
  workspace->add_new_tab();
  workspace->add_new_tab("Second");
  auto second = workspace->tab(1);
  auto node_a = second->create_node(definition("default.math.addition"), 0, 0);
  auto node_b = second->create_node(definition("default.math.addition"), 100, 0);
  create_connection_with_undo(node_a->get_output_by_name("result"), node_b->get_parameter_by_name("A"));
  const int steps = workspace->stack().count();
  workspace->close_tab(1);
  // Drops the test's own hold on the closed tab, so its steps must cope with a tab that may no
  // longer exist.
  second.reset();
  // The steps stay callable after the tab is closed. Undoing past the bottom of a QUndoStack does
  // nothing, so the loop is fine even if fewer steps are left.
  for (int i = 0; i < steps; ++i) workspace->stack().undo();
  for (int i = 0; i < steps; ++i) workspace->stack().redo();
  EXPECT_EQ(workspace->tab_count(), 1);
}

}  // namespace
}  // namespace quorvel
