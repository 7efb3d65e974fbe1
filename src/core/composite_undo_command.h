#pragma once
// One undo step made of the commands of one user action. Removal commands
// (re-creating a node or a sidebar variable on undo) run before all others in
// both directions, so the other sub-commands find what they refer to.
//
// The composite owns its sub-commands; they are not Qt child commands. While
// it is still held by its collection context it is deleted with the context;
// the first redo (the push on the undo stack) hands it to the stack.

#include <QString>
#include <QUndoCommand>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace quorvel {

class CommandCollectionContext;

// A step that goes whole or not at all: try_undo / try_redo make the change,
// or change nothing and say why not (a node gone, a port re-typed since).
// After a successful try, the stack's own undo() / redo() of that step only
// moves its index (Workspace::undo and redo go this way).
class RefusableStep {
 public:
  virtual ~RefusableStep() = default;
  virtual std::optional<std::string> try_undo() = 0;
  virtual std::optional<std::string> try_redo() = 0;
};

// The usual RefusableStep: made once its change took effect, so its first
// redo (the push) changes nothing; undo() and redo() called directly (not
// through a try) go as far as they can and say nothing.
class WholeUndoCommand : public QUndoCommand, public RefusableStep {
 public:
  void undo() override;
  void redo() override;
  std::optional<std::string> try_undo() override;
  std::optional<std::string> try_redo() override;

 protected:
  // Goes to the state after the change (forward) or before it, whole, or
  // changes nothing and says why not.
  virtual std::optional<std::string> apply(bool forward) = 0;

 private:
  bool skip_redo_ = true;  // the push
  bool skip_undo_ = false;
};

// A command that acts on one tab (its tab graph, a QObject), so that undo and
// redo can show that tab before they act.
class TabStep {
 public:
  virtual ~TabStep() = default;
  virtual const QObject* step_tab() const = 0;
};
// The tabs a step acts on, in the order its parts name them (the parts of a
// composite and Qt child commands included), each once.
std::vector<const QObject*> tabs_of_step(const QUndoCommand& step);

// Marker of the commands whose undo re-creates a removed node or variable
// (RemovedNodeCommand, RemovedVariableCommand and their subclasses).
class RemovalUndoCommand : public QUndoCommand {
 public:
  using QUndoCommand::QUndoCommand;
};

// Held while a command's undo or redo runs (every composite holds one), so
// that a step pushed meanwhile, by a hook, joins the step being run instead
// of reaching the undo stack in the middle of its own operation.
class UndoStepRunScope {
 public:
  UndoStepRunScope();
  ~UndoStepRunScope();
  UndoStepRunScope(const UndoStepRunScope&) = delete;
  UndoStepRunScope& operator=(const UndoStepRunScope&) = delete;
  static bool is_running();
};

class CompositeUndoCommand : public QUndoCommand {
 public:
  explicit CompositeUndoCommand(const QString& description = QStringLiteral("Composite Action"));
  ~CompositeUndoCommand() override;
  CompositeUndoCommand(const CompositeUndoCommand&) = delete;
  CompositeUndoCommand& operator=(const CompositeUndoCommand&) = delete;

  // Takes ownership. Adding the same command twice runs it twice (it is
  // still deleted once).
  void add_command(QUndoCommand* command);
  // The next redo runs nothing: the sub-commands already took effect.
  void mark_as_executed();

  void undo() override;
  void redo() override;

  const std::vector<QUndoCommand*>& commands() const { return commands_; }
  const std::vector<QUndoCommand*>& node_recreation_commands() const { return node_recreation_commands_; }
  bool is_empty() const { return commands_.empty() && node_recreation_commands_.empty(); }
  // True until the first redo hands the composite to the undo stack.
  bool is_held_by_context() const { return owner_ != nullptr; }
  // True inside this composite's redo loops: a command joining now runs in
  // the same pass.
  bool is_redoing() const { return is_redoing_; }

 private:
  friend class CommandCollectionContext;

  bool is_redoing_ = false;
  std::vector<QUndoCommand*> commands_;
  std::vector<QUndoCommand*> node_recreation_commands_;
  bool skip_next_redo_ = false;
  // The context that still owns this composite, or null once pushed.
  CommandCollectionContext* owner_ = nullptr;
};

}  // namespace quorvel
