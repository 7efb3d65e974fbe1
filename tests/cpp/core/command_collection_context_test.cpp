// The collection context and the composite step: join rules, nesting,
// removal-first ordering, skipped first redo, pushes made by hooks.

#include <gtest/gtest.h>

#include <QUndoStack>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_collection_context.h"
#include "core/composite_undo_command.h"

namespace quorvel {
namespace {

using Log = std::vector<std::string>;

class RecordingCommand : public QUndoCommand {
 public:
  RecordingCommand(std::string name, Log& log, int* alive = nullptr)
      : name_(std::move(name)), log_(log), alive_(alive) {
    setText(QString::fromStdString(name_));
    if (alive_) ++*alive_;
  }
  ~RecordingCommand() override {
    if (alive_) --*alive_;
  }
  void undo() override { log_.push_back("undo " + name_); }
  void redo() override {
    log_.push_back("redo " + name_);
    if (on_redo) on_redo();
  }
  std::function<void()> on_redo;

 private:
  std::string name_;
  Log& log_;
  int* alive_;
};

class RecordingRemoval : public RemovalUndoCommand {
 public:
  RecordingRemoval(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void undo() override { log_.push_back("undo " + name_); }
  void redo() override { log_.push_back("redo " + name_); }

 private:
  std::string name_;
  Log& log_;
};

TEST(CommandCollectionContext, NoContextMeansNothingJoins) {
  Log log;
  EXPECT_EQ(CommandCollectionContext::get_current(), nullptr);
  EXPECT_FALSE(CommandCollectionContext::is_active());
  RecordingCommand command("a", log);
  EXPECT_FALSE(join_current_context(&command, true));

  CommandCollectionContext context;
  EXPECT_EQ(context.description(), "Complex Operation");
  EXPECT_EQ(context.get_main_command()->text(), "Complex Operation");
  // Constructed but not entered: not current, yet its own add_command works.
  EXPECT_EQ(CommandCollectionContext::get_current(), nullptr);
  context.add_command(new RecordingCommand("b", log));
  EXPECT_EQ(context.get_main_command()->commands().size(), 1u);
  EXPECT_EQ(CompositeUndoCommand().text(), "Composite Action");
}

TEST(CommandCollectionContext, JoinHonoursAutoCollectAndLeftContextsStayInert) {
  Log log;
  int alive = 0;
  CommandCollectionContext context("Delete");
  {
    CommandCollectionScope scope(context);
    EXPECT_EQ(CommandCollectionContext::get_current(), &context);
    EXPECT_TRUE(CommandCollectionContext::is_active());
    auto* joined = new RecordingCommand("joined", log, &alive);
    EXPECT_TRUE(join_current_context(joined, true));
    RecordingCommand kept("kept", log);
    EXPECT_FALSE(join_current_context(&kept, false));
  }
  EXPECT_EQ(CommandCollectionContext::get_current(), nullptr);
  EXPECT_FALSE(context.is_collecting());
  context.add_command(new RecordingCommand("late", log, &alive));  // dropped
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(context.get_main_command()->commands().size(), 1u);
  // Entering a left context makes it current without collecting.
  {
    CommandCollectionScope again(context);
    EXPECT_EQ(CommandCollectionContext::get_current(), &context);
    EXPECT_FALSE(CommandCollectionContext::is_active());
  }
  EXPECT_TRUE(log.empty());  // joining runs nothing
}

TEST(CommandCollectionContext, NestedScopesRestoreTheOuterOneEvenOnFailure) {
  Log log;
  CommandCollectionContext outer("outer");
  CommandCollectionScope outer_scope(outer);
  CommandCollectionContext inner("inner");
  try {
    CommandCollectionScope inner_scope(inner);
    join_current_context(new RecordingCommand("in", log), true);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CommandCollectionContext::get_current(), &outer);
  EXPECT_TRUE(CommandCollectionContext::is_active());
  join_current_context(new RecordingCommand("out", log), true);
  EXPECT_EQ(inner.get_main_command()->commands().size(), 1u);
  EXPECT_EQ(outer.get_main_command()->commands().size(), 1u);
  EXPECT_EQ(outer.get_main_command()->commands()[0]->text(), "out");
}

TEST(CompositeUndoCommand, RemovalsRunFirstInBothDirections) {
  Log log;
  CompositeUndoCommand composite;
  composite.add_command(new RecordingCommand("c1", log));
  composite.add_command(new RecordingRemoval("r1", log));
  composite.add_command(new RecordingCommand("c2", log));
  composite.add_command(new RecordingRemoval("r2", log));
  composite.undo();
  EXPECT_EQ(log, (Log{"undo r2", "undo r1", "undo c2", "undo c1"}));
  log.clear();
  composite.redo();
  EXPECT_EQ(log, (Log{"redo r1", "redo r2", "redo c1", "redo c2"}));
}

TEST(CompositeUndoCommand, MarkAsExecutedSkipsExactlyOneRedo) {
  Log log;
  QUndoStack stack;
  CommandCollectionContext context("Paste");
  {
    CommandCollectionScope scope(context);
    join_current_context(new RecordingCommand("a", log), true);
    context.get_main_command()->mark_as_executed();
    context.get_main_command()->mark_as_executed();
    context.push_main_command(stack);
  }
  EXPECT_TRUE(log.empty());
  stack.undo();
  stack.redo();
  EXPECT_EQ(log, (Log{"undo a", "redo a"}));
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(stack.text(0), "Paste");
}

TEST(CompositeUndoCommand, EmptyAndDuplicateCommands) {
  Log log;
  CompositeUndoCommand empty;
  empty.undo();
  empty.redo();
  int alive = 0;
  {
    CompositeUndoCommand twice;
    auto* command = new RecordingCommand("x", log, &alive);
    twice.add_command(command);
    twice.add_command(command);
    twice.redo();
    twice.undo();
  }
  EXPECT_EQ(log, (Log{"redo x", "redo x", "undo x", "undo x"}));
  EXPECT_EQ(alive, 0);  // deleted once
}

TEST(CompositeUndoCommand, CommandsJoiningDuringTheFirstRedoRunInTheSamePass) {
  Log log;
  QUndoStack stack;
  CommandCollectionContext context("Delete node");
  {
    CommandCollectionScope scope(context);
    auto* removal = new RecordingCommand("remove node", log);
    // The node model breaks a wire while the removal runs.
    // A command that does not join stays the caller's.
    removal->on_redo = [&] {
      auto* wire = new RecordingCommand("break wire", log);
      if (!join_current_context(wire, true)) delete wire;
    };
    join_current_context(removal, true);
    context.push_main_command(stack);
  }
  EXPECT_EQ(log, (Log{"redo remove node", "redo break wire"}));
  log.clear();
  stack.undo();
  EXPECT_EQ(log, (Log{"undo break wire", "undo remove node"}));
  log.clear();
  stack.redo();  // no context: nothing new joins
  EXPECT_EQ(log, (Log{"redo remove node", "redo break wire"}));
  EXPECT_EQ(context.get_main_command()->commands().size(), 2u);
}

TEST(CompositeUndoCommand, UnpushedCompositeIsDeletedWithItsContext) {
  Log log;
  int alive = 0;
  {
    CommandCollectionContext context;
    CommandCollectionScope scope(context);
    join_current_context(new RecordingCommand("a", log, &alive), true);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  QUndoStack stack;
  {
    CommandCollectionContext context;
    CommandCollectionScope scope(context);
    join_current_context(new RecordingCommand("b", log, &alive), true);
    context.push_main_command(stack);
  }
  EXPECT_EQ(alive, 1);  // the stack owns it now
  stack.clear();
  EXPECT_EQ(alive, 0);
  {
    // No stack (a node on no workspace): run, and still deleted with the context.
    CommandCollectionContext context;
    CommandCollectionScope scope(context);
    join_current_context(new RecordingCommand("c", log, &alive), true);
    context.redo_main_command();
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(log, (Log{"redo b", "redo c"}));
}

TEST(PushUndoCommand, AHookPushingInsideACommandJoinsTheCurrentStep) {
  Log log;
  QUndoStack stack;
  auto* rename = new RecordingCommand("rename", log);
  rename->on_redo = [&] {
    // A manager hook that pushes its own step while the rename runs.
    push_undo_command(stack, new RecordingCommand("hook", log));
  };
  push_undo_command(stack, rename);
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(stack.text(0), "rename");
  EXPECT_EQ(log, (Log{"redo rename", "redo hook"}));
  log.clear();
  stack.undo();
  EXPECT_EQ(log, (Log{"undo hook", "undo rename"}));
  EXPECT_EQ(stack.index(), 0);
  log.clear();
  // Replaying from the stack: the hook fires again; the step already holds
  // its edit, so the new push neither runs nor adds a step.
  stack.redo();
  EXPECT_EQ(log, (Log{"redo rename", "redo hook"}));
  EXPECT_EQ(stack.command(0)->text(), "rename");
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(stack.index(), 1);
}

TEST(PushUndoCommand, DuringCollectionAPushJoinsAndTakesEffectAtOnce) {
  Log log;
  QUndoStack stack;
  CommandCollectionContext context("Paste");
  {
    CommandCollectionScope scope(context);
    push_undo_command(stack, new RecordingCommand("hook", log));
    EXPECT_EQ(log, (Log{"redo hook"}));
    context.get_main_command()->mark_as_executed();
    push_undo_command(stack, context.get_main_command());
  }
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(log, (Log{"redo hook"}));
  // The inner composite of a left context is pushed as its own step.
  CommandCollectionContext outer("outer");
  CommandCollectionScope outer_scope(outer);
  CommandCollectionContext inner("inner");
  {
    CommandCollectionScope inner_scope(inner);
    join_current_context(new RecordingCommand("inner cmd", log), true);
  }
  push_undo_command(stack, inner.get_main_command());
  EXPECT_EQ(stack.count(), 2);
  EXPECT_TRUE(outer.get_main_command()->is_empty());
}

// The two other ways a context takes what joins: run the moment it joins (an
// edit whose effects act as they come, its step pushed done), or kept unrun,
// pushes included, and gone with the context (a step being replayed).
TEST(CommandCollectionContext, JoiningRunsAtOnceOrDropsAsTheContextSays) {
  Log log;
  int alive = 0;
  QUndoStack stack;
  {
    CommandCollectionContext acting("Change", CommandCollectionContext::Joining::run_at_once);
    CommandCollectionScope scope(acting);
    join_current_context(new RecordingCommand("break", log, &alive), true);
    EXPECT_EQ(log, (Log{"redo break"}));
    push_undo_command(stack, new RecordingCommand("hook", log, &alive));
    EXPECT_EQ(log, (Log{"redo break", "redo hook"}));
    EXPECT_EQ(acting.get_main_command()->commands().size(), 2u);
    EXPECT_EQ(stack.count(), 0);
    // Taken by its new owner, the composite outlives the context.
    delete acting.take_main_command();
  }
  EXPECT_EQ(alive, 0);
  log.clear();
  {
    CommandCollectionContext replaying("Replay", CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(replaying);
    EXPECT_TRUE(join_current_context(new RecordingCommand("break", log, &alive), true));
    push_undo_command(stack, new RecordingCommand("hook", log, &alive));
    EXPECT_EQ(alive, 2);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(stack.count(), 0);
}

}  // namespace
}  // namespace quorvel
