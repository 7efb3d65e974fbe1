#include "core/composite_undo_command.h"

#include <unordered_set>

#include "core/command_collection_context.h"

namespace quorvel {

namespace {

int running_depth = 0;

}  // namespace

UndoStepRunScope::UndoStepRunScope() { ++running_depth; }
UndoStepRunScope::~UndoStepRunScope() { --running_depth; }
bool UndoStepRunScope::is_running() { return running_depth > 0; }

CompositeUndoCommand::CompositeUndoCommand(const QString& description) { setText(description); }

CompositeUndoCommand::~CompositeUndoCommand() {
  std::unordered_set<QUndoCommand*> deleted;
  for (auto* list : {&node_recreation_commands_, &commands_}) {
    for (QUndoCommand* command : *list) {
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
    ~RedoingFlag() { flag = before; }
  } redoing{is_redoing_};
  // Indexed loops: commands that join during this redo are appended and run
  // in the same pass.
  for (std::size_t i = 0; i < node_recreation_commands_.size(); ++i) node_recreation_commands_[i]->redo();
  for (std::size_t i = 0; i < commands_.size(); ++i) commands_[i]->redo();
}

}  // namespace quorvel
