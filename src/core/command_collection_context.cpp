/*
 * Gathers the commands of one action into a single composite and settles, for a command pushed at
 * any moment, whether it joins, runs, waits or is deleted. Contexts chain through current_context:
 * entering saves the slot and leaving puts it back. The context deletes its composite until it is
 * released, which owns_main_command_ and the composite's owner_ link record together.
 */
#include "core/command_collection_context.h"

namespace quorvel {

namespace {

CommandCollectionContext* current_context = nullptr;

}  // namespace

CommandCollectionContext::CommandCollectionContext(const QString& description, Joining joining)
    : description_(description), joining_(joining), main_command_(new CompositeUndoCommand(description)) {
  main_command_->owner_ = this;
}

CommandCollectionContext::~CommandCollectionContext() {
  // Leaving first keeps the slot from pointing at a destroyed context.
  if (is_entered_) leave();
  if (owns_main_command_) {
    main_command_->owner_ = nullptr;
    delete main_command_;
  }
}

CommandCollectionContext& CommandCollectionContext::enter() {
  previous_context_ = current_context;
  current_context = this;
  is_entered_ = true;
  return *this;
}

void CommandCollectionContext::leave() {
  if (is_entered_) current_context = previous_context_;
  is_entered_ = false;
  // enter does not set this again, so a context that was left once deletes whatever is added
  // later.
  is_collecting_ = false;
}

void CommandCollectionContext::add_command(QUndoCommand* command) {
  if (!command) return;
  if (!is_collecting_) {
    // Ownership passed to us; a left context drops the command.
    delete command;
    return;
  }
  main_command_->add_command(command);
  // Runs after the add, so commands that this redo sets off land behind it in the composite.
  if (joining_ == Joining::run_at_once) command->redo();
}

void CommandCollectionContext::push_main_command(QUndoStack& stack) { stack.push(main_command_); }

void CommandCollectionContext::redo_main_command() {
  const bool owned = owns_main_command_;
  main_command_->redo();
  // Whatever the redo did to the ownership, a context that owned the composite before still
  // deletes it.
  if (owned) {
    owns_main_command_ = true;
    main_command_->owner_ = this;
  }
}

CompositeUndoCommand* CommandCollectionContext::take_main_command() {
  release_main_command();
  return main_command_;
}

void CommandCollectionContext::release_main_command() {
  owns_main_command_ = false;
  main_command_->owner_ = nullptr;
}

bool CommandCollectionContext::has_processed_connection(const Connection* connection) const {
  return processed_connections_.count(connection) > 0;
}

void CommandCollectionContext::add_processed_connection(const Connection* connection) {
  processed_connections_.insert(connection);
}

CommandCollectionContext* CommandCollectionContext::get_current() { return current_context; }

bool CommandCollectionContext::is_active() { return current_context && current_context->is_collecting_; }

bool join_current_context(QUndoCommand* command, bool auto_collect) {
  if (!auto_collect || !CommandCollectionContext::is_active()) return false;
  CommandCollectionContext* context = CommandCollectionContext::get_current();
  if (!context) return false;
  context->add_command(command);
  return true;
}

void push_undo_command(QUndoStack& stack, QUndoCommand* command) {
  if (!command) return;
  // Tested before the open context: during push_main_command the context is usually still active,
  // and its composite would otherwise be added to itself.
  if (auto* composite = dynamic_cast<CompositeUndoCommand*>(command); composite && composite->is_held_by_context()) {
    stack.push(composite);
    return;
  }
  if (CommandCollectionContext::is_active()) {
    CommandCollectionContext* context = CommandCollectionContext::get_current();
    if (context->joining() == CommandCollectionContext::Joining::dropped) {
      // Kept unrun: it goes with the context.
      context->get_main_command()->add_command(command);
      return;
    }
    CompositeUndoCommand* step = context->get_main_command();
    const bool runs_in_pass = step->is_redoing();
    step->add_command(command);
    if (!runs_in_pass) command->redo();
    return;
  }
  if (UndoStepRunScope::is_running()) {
    delete command;
    return;
  }
  // The push calls redo while the scope is still open, so commands set off by it join this
  // composite. The scope is destroyed before the context it refers to.
  CommandCollectionContext context(command->text());
  CommandCollectionScope scope(context);
  context.add_command(command);
  context.push_main_command(stack);
}

}  // namespace quorvel
