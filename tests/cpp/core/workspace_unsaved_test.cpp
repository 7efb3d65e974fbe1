// The workspace's unsaved mark, headless: every change of what a save
// writes sets it, whether or not it is an undo step; a save, a load and a new
// project clear it; what a save does not write (the selected tab, a failed
// compile) leaves it; a save that fails keeps it.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QUndoStack>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "core/undo_commands_workspace.h"
#include "core/workspace.h"
#include "test_support.h"
#include "undo_workspace_fixture.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using undo_testing::definition;

class WorkspaceUnsavedTest : public undo_testing::UndoWorkspaceFixture {
 protected:
  // Two tabs: Begin -> Print ("alpha"), a timer with its Mode field, a
  // comment box and a text variable; as opened from a file.
  void SetUp() override {
    UndoWorkspaceFixture::SetUp();
    workspace->add_new_tab("Main");
    workspace->add_new_tab("Other");
    workspace->switch_to_tab(0);
    auto print = tab().create_node(definition("default.debug.print"), 300, 0);
    print->get_parameter_by_name("ToPrint")->set_value(py::str("alpha"));
    tab().create_node(definition("default.timing.quellin"), 300, 300);
    tab().create_comment_box("Notes", "#3f3f46", {{"x", 0}, {"y", 0}, {"width", 200}, {"height", 100}});
    workspace->variables().add_variable(variable_type_factory().create("string", "single"), "greeting");
    workspace->load_project_data(data());
    // What the load queued for later (deferred hooks) has run.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  std::shared_ptr<NodeLogic> of_type(const std::string& type) {
    for (const auto& n : tab().get_all_nodes())
      if (n->node_type() == type) return n;
    return nullptr;
  }
  Variable::Ptr greeting() { return workspace->variables().get_variable_by_name("greeting"); }
  NodeId box_id() { return tab().comment_boxes().at(0)->id_in_grid; }
};

TEST_F(WorkspaceUnsavedTest, EveryChangeCountsAsUnsavedUndoStepOrNot) {
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  QUndoStack& stack = workspace->stack();
  const std::vector<Change> changes = {
      {"a typed value", [&] { of_type("default.debug.print")->get_parameter_by_name("ToPrint")->set_value(py::str("beta")); }},
      {"a field's choice", [&] { of_type("default.timing.quellin")->get_field_by_name("Mode")->set_value("Duration"); }},
      {"a variable's value", [&] { greeting()->set_value(py::str("hello")); }},
      {"a variable's notes", [&] { greeting()->set_description("said first"); }},
      {"a variable added", [&] { workspace->variables().add_variable(variable_type_factory().create("int", "single")); }},
      {"a tab renamed", [&] { ASSERT_TRUE(workspace->rename_tab(1, "Renamed")); }},
      {"a tab moved", [&] { workspace->move_tab(1, 0); }},
      {"a tab deleted", [&] { ASSERT_TRUE(workspace->close_tab(1)); }},
      {"a wire made without a step", [&] {
         auto begin = of_type("default.mandatory.begin");
         begin->get_main_exit_port()->set_connection(true)->connect_ports(
             of_type("default.debug.print")->get_main_entry_port());
       }},
      {"a wire broken without a step", [&] {
         auto begin = of_type("default.mandatory.begin");
         begin->get_main_exit_port()->set_connection(true)->connect_ports(
             of_type("default.debug.print")->get_main_entry_port());
         workspace->mark_saved();
         begin->get_main_exit_port()->connections().at(0)->break_now();
       }},
      {"a node moved (a step that changes no program)", [&] {
         const NodeId id = of_type("default.debug.print")->id_in_grid;
         push_undo_command(stack, new MoveNodesCommand(GraphRef::of(&tab()), {{id, {QPointF(300, 0), QPointF(350, 40)}}}));
       }},
      {"a comment's title", [&] {
         push_undo_command(stack, new ChangeCommentBoxPropertyCommand(tab(), box_id(), "title", "Notes", "Plan"));
       }},
      {"a comment's colour set without a step", [&] {
         tab().find_comment_box(box_id())->color = "#ff0000";
         Q_EMIT tab().comment_box_changed(box_id());
       }},
      {"an undo", [&] {
         push_undo_command(stack, new ChangeCommentBoxPropertyCommand(tab(), box_id(), "title", "Notes", "Plan"));
         workspace->mark_saved();
         stack.undo();
       }},
      {"a redo back to the saved state", [&] {
         push_undo_command(stack, new ChangeCommentBoxPropertyCommand(tab(), box_id(), "title", "Notes", "Plan"));
         workspace->mark_saved();
         stack.undo();
         workspace->mark_saved();
         stack.redo();
       }},
  };
  const ordered_json opened = data();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    workspace->load_project_data(opened);
    ASSERT_FALSE(workspace->is_modified());
    change.make();
    EXPECT_TRUE(workspace->is_modified());
  }
}

TEST_F(WorkspaceUnsavedTest, WhatNoSaveWritesIsNoChange) {
  ASSERT_FALSE(workspace->is_modified());
  workspace->switch_to_tab(1);
  workspace->set_compile_status(false);  // a failed compile, a run's error
  (void)workspace->get_project_data(ordered_json::object());
  // A change seen on another thread (a manager hook during a compile).
  std::thread([&] { workspace->mark_modified(); }).join();
  EXPECT_FALSE(workspace->is_modified());
}

TEST_F(WorkspaceUnsavedTest, SaveLoadAndNewClearTheMarkAndAFailedSaveKeepsIt) {
  testing::TempDir dir;
  auto edit = [&] { greeting()->set_value(py::str("edited")); };
  edit();
  // A file stands where the folder would be.
  const fs::path blocked = dir.path() / "file";
  { std::ofstream(blocked) << "x"; }
  EXPECT_THROW(workspace->save_project(blocked / "project.qvl"), std::runtime_error);
  EXPECT_TRUE(workspace->is_modified());

  const fs::path file = dir.path() / "project.qvl";
  workspace->save_project(file);
  EXPECT_FALSE(workspace->is_modified());
  edit();
  workspace->load_project(file);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(workspace->is_modified());
  EXPECT_EQ(py::str(greeting()->var_type()->get_value()).cast<std::string>(), "edited");
  edit();
  workspace->new_project();
  EXPECT_FALSE(workspace->is_modified());
  ASSERT_TRUE(workspace->rename_tab(0, "Edited"));
  workspace->clear_workspace();
  EXPECT_FALSE(workspace->is_modified());
}

}  // namespace
}  // namespace quorvel
