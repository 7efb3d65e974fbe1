/*
 * Carries out undo steps that are made of several commands or that can refuse to run, and finds
 * the tabs a step touches. A successful try sets a one-shot flag, which the stack's following undo
 * or redo uses up instead of applying the change twice. A composite replays its two command lists
 * and holds a run scope meanwhile, which is_running() reports.
 */
#include "core/composite_undo_command.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/command_collection_context.h"

namespace quorvel {

namespace {

// A count, not a flag: a composite run inside another must not end the outer one's running state.
int running_depth = 0;

void add_tabs_of(const QUndoCommand& step, std::vector<const QObject*>& tabs) {
  if (const auto* on_tab = dynamic_cast<const TabStep*>(&step)) {
    const QObject* tab = on_tab->step_tab();
    if (tab && std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) tabs.push_back(tab);
  }
  // A composite's parts are not Qt children, so the childCount loop below would miss them.
  if (const auto* composite = dynamic_cast<const CompositeUndoCommand*>(&step))
    for (const auto* list : {&composite->node_recreation_commands(), &composite->commands()})
      for (const QUndoCommand* part : *list) add_tabs_of(*part, tabs);
  for (int i = 0; i < step.childCount(); ++i) add_tabs_of(*step.child(i), tabs);
}

}  // namespace

std::vector<const QObject*> tabs_of_step(const QUndoCommand& step) {
  std::vector<const QObject*> tabs;
  add_tabs_of(step, tabs);
  return tabs;
}

void WholeUndoCommand::undo() {
  if (std::exchange(skip_undo_, false)) return;
  apply(false);
}

void WholeUndoCommand::redo() {
  // The flag starts true, so the push uses it up and the next direct redo applies the change.
  if (std::exchange(skip_redo_, false)) return;
  apply(true);
}

std::optional<std::string> WholeUndoCommand::try_undo() {
  auto why = apply(false);
  // Done: the stack's own undo, which follows, only moves its index.
  if (!why) skip_undo_ = true;
  return why;
}

std::optional<std::string> WholeUndoCommand::try_redo() {
  auto why = apply(true);
  if (!why) skip_redo_ = true;
  return why;
}

UndoStepRunScope::UndoStepRunScope() { ++running_depth; }
UndoStepRunScope::~UndoStepRunScope() { --running_depth; }
bool UndoStepRunScope::is_running() { return running_depth > 0; }

CompositeUndoCommand::CompositeUndoCommand(const QString& description) { setText(description); }

CompositeUndoCommand::~CompositeUndoCommand() {
  std::unordered_set<QUndoCommand*> deleted;
  for (auto* list : {&node_recreation_commands_, &commands_}) {
    for (QUndoCommand* command : *list) {
      // A command added twice is in the list twice; the set keeps it from being deleted again.
      if (deleted.insert(command).second) delete command;
    }
  }
}

void CompositeUndoCommand::add_command(QUndoCommand* command) {
  if (!command) return;
  if (dynamic_cast<RemovalUndoCommand*>(command))
    node_recreation_commands_.push_back(command);
  else
    commands_.push_back(command);
}

void CompositeUndoCommand::mark_as_executed() { skip_next_redo_ = true; }

void CompositeUndoCommand::undo() {
  UndoStepRunScope running;
  // With removals R1, R2 and others C1, C2, undo runs R2, R1, C2, C1, while redo runs R1, R2, C1,
  // C2.
  for (std::size_t i = node_recreation_commands_.size(); i-- > 0;) node_recreation_commands_[i]->undo();
  for (std::size_t i = commands_.size(); i-- > 0;) commands_[i]->undo();
}

void CompositeUndoCommand::redo() {
  // The first redo is the push: the stack owns this composite from now on.
  if (owner_) owner_->release_main_command();
  if (skip_next_redo_) {
    skip_next_redo_ = false;
    return;
  }
  UndoStepRunScope running;
  struct RedoingFlag {
    bool& flag;
    bool before;
    explicit RedoingFlag(bool& f) : flag(f), before(f) { flag = true; }
    // Restores the earlier value even when a sub-command throws.
    ~RedoingFlag() { flag = before; }
  } redoing{is_redoing_};
  // Indexed loops: commands that join during this redo are appended and run
  // in the same pass.
  for (std::size_t i = 0; i < node_recreation_commands_.size(); ++i) node_recreation_commands_[i]->redo();
  for (std::size_t i = 0; i < commands_.size(); ++i) commands_[i]->redo();
}

}  // namespace quorvel
