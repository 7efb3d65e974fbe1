#pragma once
// The scope one user action opens around its edits: every command made while
// it is open gathers into one CompositeUndoCommand, pushed as one undo step.
// One process-wide slot holds the open context (not one per tab).
//
//   CommandCollectionContext context("Delete nodes");
//   CommandCollectionScope scope(context);          // enters; leaves on every path
//   ... make commands (auto-collecting ones join by themselves) ...
//   if (!context.get_main_command()->is_empty())
//     context.push_main_command(workspace.stack());  // first redo runs inside the scope
//
// Python: Quorvel.core.commands.CommandCollectionContext, a context manager.

#include <QString>
#include <QUndoCommand>
#include <QUndoStack>

#include <unordered_set>

#include "core/composite_undo_command.h"

namespace quorvel {

class Connection;

class CommandCollectionContext {
 public:
  // What becomes of a command that joins: kept for the owner's push (the
  // usual way), run the moment it joins (an edit whose effects act as they
  // come and are pushed already done), or dropped: kept unrun, also when it
  // is pushed, and deleted with the context, which is never pushed (a step
  // being replayed holds what its first run recorded).
  enum class Joining { collected, run_at_once, dropped };

  explicit CommandCollectionContext(const QString& description = QStringLiteral("Complex Operation"),
                                    Joining joining = Joining::collected);
  // Deletes the composite unless it was pushed. Leaves the slot if still current.
  ~CommandCollectionContext();
  CommandCollectionContext(const CommandCollectionContext&) = delete;
  CommandCollectionContext& operator=(const CommandCollectionContext&) = delete;

  // Scopes must nest: leaving restores the context current at entry.
  CommandCollectionContext& enter();
  void leave();

  // Forwards to the composite while collecting; dropped silently (and
  // deleted) once the context was left.
  void add_command(QUndoCommand* command);
  CompositeUndoCommand* get_main_command() const { return main_command_; }
  // Pushes the composite on `stack`, which owns it from then on.
  void push_main_command(QUndoStack& stack);
  // Runs the composite where there is no stack (a node on no workspace);
  // the context keeps and deletes it.
  void redo_main_command();
  // Hands the composite to the caller, who owns it from now on (a step that
  // keeps it as a part of its own).
  CompositeUndoCommand* take_main_command();
  Joining joining() const { return joining_; }

  const QString& description() const { return description_; }
  bool is_collecting() const { return is_collecting_; }

  // The wires whose break was already requested during this action: the node
  // model skips them so a wire between two removed nodes breaks once.
  bool has_processed_connection(const Connection* connection) const;
  void add_processed_connection(const Connection* connection);

  static CommandCollectionContext* get_current();
  static bool is_active();

 private:
  friend class CompositeUndoCommand;
  void release_main_command();

  QString description_;
  Joining joining_ = Joining::collected;
  CompositeUndoCommand* main_command_;
  bool owns_main_command_ = true;
  bool is_collecting_ = true;
  bool is_entered_ = false;
  CommandCollectionContext* previous_context_ = nullptr;
  std::unordered_set<const Connection*> processed_connections_;
};

// Enters on construction, leaves on destruction (exceptions included).
class CommandCollectionScope {
 public:
  explicit CommandCollectionScope(CommandCollectionContext& context) : context_(context) { context_.enter(); }
  ~CommandCollectionScope() { context_.leave(); }
  CommandCollectionScope(const CommandCollectionScope&) = delete;
  CommandCollectionScope& operator=(const CommandCollectionScope&) = delete;

 private:
  CommandCollectionContext& context_;
};

// The join step of the auto-collecting commands: adds `command` to the open
// context when `auto_collect` and a context is active; true when it joined.
bool join_current_context(QUndoCommand* command, bool auto_collect);

// The one way to push a step (also what Python's stack.push uses); takes
// ownership.
// - A context's own composite is pushed as it is.
// - Inside an open context that drops what joins, the command is kept unrun.
// - Inside an open context the command joins the current step: run by the
//   composite's redo when that is running, otherwise run now, because such an
//   action applies its edits as it goes (a hook reacting to a node the canvas
//   made during collection).
// - While the stack undoes or redoes a step with no context open, the command
//   is dropped unrun: the step being replayed holds what its first run
//   collected, so the hook's edit is already replayed in its place.
// - Otherwise the command is pushed as a step of its own, wrapped in a
//   composite of the same text so that steps its redo sets off join it.
void push_undo_command(QUndoStack& stack, QUndoCommand* command);

}  // namespace quorvel
