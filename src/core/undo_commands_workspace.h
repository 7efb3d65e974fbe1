#pragma once
// Undo commands on the workspace's variables and on comment boxes. They name
// what they change (a variable by name, a box by id on its tab) and find it
// again each time they run, so they follow a variable or a box that another
// step removed and brought back. A command whose workspace or tab is gone
// does nothing.

#include <QPointF>
#include <QPointer>
#include <QUndoCommand>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/composite_undo_command.h"
#include "core/undo_commands.h"
#include "core/workspace.h"
#include "foundation/node_id.h"

namespace pybind11 {
class object;
}

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class TabGraph;
class Workspace;

// The wires of a variable's GET and SET nodes on every tab, so a step that
// retypes the nodes' ports can give back the wires the retyping broke.
struct TabConnections {
  std::weak_ptr<TabGraph> graph;
  std::vector<ConnectionRecord> records;
};

// ---- variables ---------------------------------------------------------------

class LineEditUndoCommand : public QUndoCommand {
 public:
  LineEditUndoCommand(Workspace& workspace, std::string old_text, std::string new_text);
  void redo() override { rename(old_text_, new_text_); }
  void undo() override { rename(new_text_, old_text_); }

 private:
  void rename(const std::string& from, const std::string& to);
  QPointer<Workspace> workspace_;
  std::string old_text_;
  std::string new_text_;
};

// Type and structure: redo gives the variable a fresh value of the new kind
// (its nodes' ports follow, wires that no longer fit break within the same
// step); undo gives back the old kind, the value it held and the wires.
class ChangeVariableTypeCommand : public QUndoCommand {
 public:
  ChangeVariableTypeCommand(Workspace& workspace, std::string var_name, std::string old_type, std::string new_type);
  void redo() override;
  void undo() override;

 private:
  QPointer<Workspace> workspace_;
  std::string var_name_;
  std::string old_type_;
  std::string new_type_;
  std::shared_ptr<pybind11::object> old_value_;
  std::vector<TabConnections> wires_;
};

class ChangeVariableStructureCommand : public QUndoCommand {
 public:
  ChangeVariableStructureCommand(Workspace& workspace, std::string var_name, std::string old_structure,
                                 std::string new_structure);
  void redo() override;
  void undo() override;

 private:
  QPointer<Workspace> workspace_;
  std::string var_name_;
  std::string old_structure_;
  std::string new_structure_;
  std::shared_ptr<pybind11::object> old_value_;
  std::vector<TabConnections> wires_;
};

// Removes one variable; undo puts it back at its place with its type,
// structure, value and notes. Its GET and SET nodes go through node-removal
// commands of the same step.
class RemovedVariableCommand : public RemovalUndoCommand {
 public:
  RemovedVariableCommand(Workspace& workspace, std::string var_name,
                         const QString& description = QStringLiteral("Remove variable"));
  void redo() override;
  void undo() override;

 private:
  QPointer<Workspace> workspace_;
  std::string var_name_;
  int index_ = -1;
  std::string type_str_;
  std::string structure_;
  std::string description_;
  std::shared_ptr<pybind11::object> value_;
  bool removed_ = false;
};

// Adds one variable at the bottom of the list with its type, structure,
// value (JSON; null: the type's default) and notes; undo takes it out
// again. Redo adds nothing when a variable of that name exists by then.
class AddedVariableCommand : public QUndoCommand {
 public:
  AddedVariableCommand(Workspace& workspace, std::string var_name, std::string type_str, std::string structure,
                       ordered_json value, std::string description,
                       const QString& text = QStringLiteral("Add variable"));
  void redo() override;
  void undo() override;

 private:
  QPointer<Workspace> workspace_;
  std::string var_name_;
  std::string type_str_;
  std::string structure_;
  ordered_json value_;
  std::string description_;
  bool added_ = false;
};

// The "Remove Variable" step: each named variable and its GET and SET nodes
// on every tab, one undo step. Returns false (no step) when none exists.
bool remove_variables_with_undo(Workspace& workspace, const std::vector<std::string>& names);

// ---- tabs ----------------------------------------------------------------------------

// The deletion of one tab (Workspace::delete_tab): redo takes it off whole
// and, when it was the last, puts the fresh tab that took its place; undo
// takes the fresh tab off again and puts the tab back as it was, at its
// place and shown. Without a removed tab it is the addition of the fresh
// one (Workspace::add_new_tab): undo takes it off, redo puts it back; the
// only tab left is never taken off. Each takes the tab as it stands then, so edits that are
// no step (typed values, a rename) go and come back with it. The steps made
// on the tab before find it again once it is back; while it is off, none of
// them can be reached (this step lies above them).
// When the deletion of the last tab started the project from a new
// document, the step holds the document it did not hand over (the one set
// aside, or after an undo the new one) and exchanges it with the holder's
// each time it goes.
class RemoveTabCommand : public WholeUndoCommand {
 public:
  // Made with the deletion done; `set_aside`, the document the fresh start
  // replaced.
  RemoveTabCommand(Workspace& workspace, Workspace::KeptTab removed, std::optional<Workspace::KeptTab> fresh,
                   std::optional<ordered_json> set_aside = std::nullopt);

 protected:
  std::optional<std::string> apply(bool forward) override;

 private:
  QPointer<Workspace> workspace_;
  Workspace::KeptTab removed_;
  std::optional<Workspace::KeptTab> fresh_;
  std::optional<ordered_json> other_document_;
  bool done_ = true;  // made with the change done
};

// ---- comment boxes ---------------------------------------------------------------

class AddCommentBoxCommand : public QUndoCommand, public TabStep {
 public:
  AddCommentBoxCommand(TabGraph& graph, std::string title, std::string color, ordered_json rect,
                       std::optional<NodeId> forced_id = std::nullopt,
                       const QString& description = QStringLiteral("Add Comment Box"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override;
  std::optional<NodeId> box_id() const { return box_id_; }

 private:
  std::weak_ptr<TabGraph> graph_;
  std::string title_;
  std::string color_;
  ordered_json rect_;
  std::optional<NodeId> box_id_;
};

class RemoveCommentBoxCommand : public QUndoCommand, public TabStep {
 public:
  RemoveCommentBoxCommand(TabGraph& graph, NodeId box_id,
                          const QString& description = QStringLiteral("Remove Comment Box"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override;

 private:
  std::weak_ptr<TabGraph> graph_;
  NodeId box_id_;
  // The box as the last redo took it away.
  std::optional<std::pair<std::string, std::string>> title_color_;
  ordered_json rect_;
};

// A drag or resize: the box's rectangle, and after a drag the nodes (by id)
// and bend points (by key) it carried, each at its offset from the box's
// top-left corner.
class MoveCommentBoxCommand : public QUndoCommand, public TabStep {
 public:
  MoveCommentBoxCommand(TabGraph& graph, NodeId box_id, ordered_json old_rect, ordered_json new_rect,
                        std::vector<std::pair<NodeId, QPointF>> carried_nodes = {},
                        std::vector<std::pair<PointKey, QPointF>> carried_points = {},
                        const QString& description = QStringLiteral("Move/Resize Comment Box"));
  void redo() override { set_rect(new_rect_); }
  void undo() override { set_rect(old_rect_); }
  const QObject* step_tab() const override;

 private:
  void set_rect(const ordered_json& rect);
  std::weak_ptr<TabGraph> graph_;
  NodeId box_id_;
  ordered_json old_rect_;
  ordered_json new_rect_;
  std::vector<std::pair<NodeId, QPointF>> carried_nodes_;
  std::vector<std::pair<PointKey, QPointF>> carried_points_;
};

// "title" or "color".
class ChangeCommentBoxPropertyCommand : public QUndoCommand, public TabStep {
 public:
  ChangeCommentBoxPropertyCommand(TabGraph& graph, NodeId box_id, std::string property_name, std::string old_value,
                                  std::string new_value, const QString& description = {});
  void redo() override { set(new_value_); }
  void undo() override { set(old_value_); }
  const QObject* step_tab() const override;

 private:
  void set(const std::string& value);
  std::weak_ptr<TabGraph> graph_;
  NodeId box_id_;
  std::string property_name_;
  std::string old_value_;
  std::string new_value_;
};

}  // namespace quorvel
