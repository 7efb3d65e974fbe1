/*
 * Implements the undo steps for variables, tabs and comment boxes, and keeps in each command what
 * its reverse needs. Variable steps look the variable up by name on each run. Comment box steps
 * lock a weak tab pointer and search the box by id, so a target that is gone turns the run into a
 * no-op. Type and structure changes share one pair of templates that keep the value and wires
 * before the change and give them back after the reversal. The tab step instead swaps whole tabs
 * and answers with a reason when it cannot go. Python values are copied and restored with the GIL
 * held.
 */
#include "core/undo_commands_workspace.h"

#include <pybind11/pybind11.h>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands_nodes.h"
#include "core/workspace.h"

namespace py = pybind11;

namespace quorvel {

namespace {

// Gives null both when the tab object is destroyed and when it still exists but is_alive() says
// no. The returned shared_ptr keeps the tab in memory while the caller works on it.
std::shared_ptr<TabGraph> live(const std::weak_ptr<TabGraph>& graph) {
  auto locked = graph.lock();
  return locked && locked->is_alive() ? locked : nullptr;
}

// The tab must already be owned by a shared_ptr, since shared_from_this() throws std::bad_weak_ptr
// otherwise. The commands hold this weak pointer, so a step on the undo stack does not keep a tab
// in memory.
std::weak_ptr<TabGraph> weak_of(TabGraph& graph) { return graph.shared_from_this(); }

// Walks the ports of the variable's nodes tab by tab and records each wire with both ends present.
// A wire joining two of these nodes is met from either end and so recorded twice; restore_missing
// copes with that, because the second record finds the connection already there. Tabs without such
// wires get no entry.
std::vector<TabConnections> variable_node_wires(Workspace& workspace, const std::string& var_name) {
  std::vector<TabConnections> out;
  for (const auto& graph : workspace.get_all_grids()) {
    const auto* nodes = graph->variable_nodes_of(var_name);
    if (!nodes) continue;
    TabConnections tab{graph, {}};
    for (const auto& node : *nodes)
      for (const char* category : {"parameters", "outputs", "entry", "exit"})
        if (const auto* ports = node->ports().port_list(category))
          for (const auto& port : *ports)
            for (const auto& wire : port->connections())
              if (wire->start_port() && wire->end_port()) tab.records.push_back(record_connection(*wire));
    if (!tab.records.empty()) out.push_back(std::move(tab));
  }
  return out;
}

// Looks the ports up by node and port id, as the records hold no port pointers. Wires that
// survived the change are skipped, and a record whose port is not found is passed over without
// stopping the rest.
void restore_missing(const std::vector<TabConnections>& wires) {
  for (const auto& tab : wires) {
    auto graph = live(tab.graph);
    if (!graph) continue;
    const GraphRef ref = GraphRef::of(graph.get());
    for (const auto& record : tab.records) {
      auto from = port_by_ids(ref, record.from_node_id, record.from_port_id);
      auto to = port_by_ids(ref, record.to_node_id, record.to_port_id);
      if (from && to && !connection_already_exists(*from, *to)) make_connection(from, to, record.intermediate_points);
    }
  }
}

void restore_value(const Variable::Ptr& variable, const std::shared_ptr<py::object>& value) {
  if (!variable || !value) return;
  // Acquiring the GIL again on a thread that already holds it is allowed, so this works under
  // change_variable_back as well as from RemovedVariableCommand::undo, which has released it by
  // then.
  py::gil_scoped_acquire gil;
  try {
    // The variable gets its own deep copy. Were the kept object handed over, later in-place edits
    // of a list or dict would change what the command holds.
    variable->set_value(py::module_::import("copy").attr("deepcopy")(*value));
  } catch (const py::error_already_set&) {
    // The old kind refuses its own former value only if something else
    // changed it meanwhile; the variable keeps its fresh value.
  }
}

// Takes the GIL itself because RemovedVariableCommand::redo calls it without holding it.
std::shared_ptr<py::object> copy_value(const Variable& variable) {
  py::gil_scoped_acquire gil;
  return hold_python_copy(variable.var_type()->get_value());
}

}  // namespace

// ---- rename ----------------------------------------------------------------------------

LineEditUndoCommand::LineEditUndoCommand(Workspace& workspace, std::string old_text, std::string new_text)
    : workspace_(&workspace), old_text_(std::move(old_text)), new_text_(std::move(new_text)) {
  // Built from the members, since the parameters were moved from in the initializer list.
  setText(QString::fromStdString("Rename variable '" + old_text_ + "' to '" + new_text_ + "'"));
}

// Serves both directions, with the names swapped for undo. Nothing happens when `from` does not
// exist or `to` is taken, which also covers renaming a variable to its own name. The workspace is
// notified after the variable carries the new name.
void LineEditUndoCommand::rename(const std::string& from, const std::string& to) {
  if (!workspace_) return;
  auto variable = workspace_->variables().get_variable_by_name(from);
  if (!variable || workspace_->variables().has_variable(to)) return;
  variable->set_name(to);
  workspace_->on_variable_name_changed(from, to);
}

// ---- type and structure ------------------------------------------------------------------

ChangeVariableTypeCommand::ChangeVariableTypeCommand(Workspace& workspace, std::string var_name, std::string old_type,
                                                     std::string new_type)
    : workspace_(&workspace), var_name_(std::move(var_name)), old_type_(std::move(old_type)),
      new_type_(std::move(new_type)) {
  setText(QString::fromStdString("Change variable '" + var_name_ + "' type from '" + old_type_ + "' to '" +
                                 new_type_ + "'"));
}

namespace {

// A type or structure change: the value and the wires of the variable's
// nodes are kept first, so undo can give them back. The stack runs steps
// from menus and shortcuts, where nothing holds the GIL; a new typed value
// needs it.
template <typename Change>
void change_variable(Workspace* workspace, const std::string& var_name, std::shared_ptr<py::object>& old_value,
                     std::vector<TabConnections>& wires, Change change) {
  if (!workspace) return;
  py::gil_scoped_acquire gil;
  auto variable = workspace->variables().get_variable_by_name(var_name);
  if (!variable) return;
  // Both snapshots must come before change(), which replaces the value and can break wires. They
  // are taken afresh on each redo, so undo returns the value held just before the latest redo, not
  // the first one.
  old_value = copy_value(*variable);
  wires = variable_node_wires(*workspace, var_name);
  change(*variable);
}

template <typename Change>
void change_variable_back(Workspace* workspace, const std::string& var_name,
                          const std::shared_ptr<py::object>& old_value, const std::vector<TabConnections>& wires,
                          Change change) {
  if (!workspace) return;
  py::gil_scoped_acquire gil;
  auto variable = workspace->variables().get_variable_by_name(var_name);
  if (!variable) return;
  // The order matters: the old kind has to be back before the old value can fit it, and the ports
  // must have their old form before the wires are made again. The value held under the new kind is
  // not kept.
  change(*variable);
  restore_value(variable, old_value);
  restore_missing(wires);
}

}  // namespace

void ChangeVariableTypeCommand::redo() {
  change_variable(workspace_, var_name_, old_value_, wires_, [this](Variable& v) { v.set_type(new_type_); });
}

void ChangeVariableTypeCommand::undo() {
  change_variable_back(workspace_, var_name_, old_value_, wires_, [this](Variable& v) { v.set_type(old_type_); });
}

ChangeVariableStructureCommand::ChangeVariableStructureCommand(Workspace& workspace, std::string var_name,
                                                               std::string old_structure, std::string new_structure)
    : workspace_(&workspace), var_name_(std::move(var_name)), old_structure_(std::move(old_structure)),
      new_structure_(std::move(new_structure)) {
  setText(QString::fromStdString("Change variable '" + var_name_ + "' structure from '" + old_structure_ + "' to '" +
                                 new_structure_ + "'"));
}

// Takes the same path as the type change; set_structure is the sole difference.
void ChangeVariableStructureCommand::redo() {
  change_variable(workspace_, var_name_, old_value_, wires_,
                  [this](Variable& v) { v.set_structure(new_structure_); });
}

void ChangeVariableStructureCommand::undo() {
  change_variable_back(workspace_, var_name_, old_value_, wires_,
                       [this](Variable& v) { v.set_structure(old_structure_); });
}

// ---- removal -----------------------------------------------------------------------------

RemovedVariableCommand::RemovedVariableCommand(Workspace& workspace, std::string var_name, const QString& description)
    : workspace_(&workspace), var_name_(std::move(var_name)) {
  setText(description);
}

// removed_ is cleared first and set again once the variable is out of the list, so a redo that
// found nothing leaves undo with nothing to put back.
void RemovedVariableCommand::redo() {
  removed_ = false;
  if (!workspace_) return;
  auto variable = workspace_->variables().get_variable_by_name(var_name_);
  if (!variable) return;
  // Everything undo needs is read here, before the variable leaves the list and on_destroyed()
  // runs. The local shared_ptr keeps the object valid through both calls.
  type_str_ = variable->var_type()->get_type_str();
  structure_ = variable->var_type()->get_data_structure_str();
  description_ = variable->description;
  value_ = copy_value(*variable);
  // The position is kept for undo: a variable taken from index 2 is inserted at index 2 again.
  index_ = workspace_->variables().take_variable(variable);
  removed_ = true;
  {
    py::gil_scoped_acquire gil;
    variable->on_destroyed();
  }
  workspace_->set_compile_status(false);
}

// Builds a new Variable object rather than reviving the old one, so pointers to the old one do not
// lead here; finding it by name does. If the name is in use by now, nothing is inserted and
// removed_ stays true.
void RemovedVariableCommand::undo() {
  if (!workspace_ || !removed_ || workspace_->variables().has_variable(var_name_)) return;
  Variable::Ptr variable;
  {
    py::gil_scoped_acquire gil;
    variable = std::make_shared<Variable>(variable_type_factory().create(type_str_, structure_), var_name_);
  }
  // Notes and value go in before the insertion, so the variable is complete when it enters the
  // list. If its type refuses the value, it enters with the fresh one.
  variable->description = description_;
  restore_value(variable, value_);
  workspace_->variables().insert_variable(variable, index_);
  removed_ = false;
  workspace_->set_compile_status(false);
}

AddedVariableCommand::AddedVariableCommand(Workspace& workspace, std::string var_name, std::string type_str,
                                           std::string structure, ordered_json value, std::string description,
                                           const QString& text)
    : workspace_(&workspace), var_name_(std::move(var_name)), type_str_(std::move(type_str)),
      structure_(std::move(structure)), value_(std::move(value)), description_(std::move(description)) {
  setText(text);
}

// Each redo builds the variable from the values given to the constructor, not from what it held
// when undo took it out.
void AddedVariableCommand::redo() {
  added_ = false;
  if (!workspace_ || workspace_->variables().has_variable(var_name_)) return;
  {
    py::gil_scoped_acquire gil;
    // JSON null selects the type's default value; other JSON, including 0, false or an empty
    // string, goes through create_from_json.
    VariableType::Ptr kind = value_.is_null() ? variable_type_factory().create(type_str_, structure_)
                                              : variable_type_factory().create_from_json(type_str_, structure_, value_);
    Variable::Ptr variable = workspace_->variables().add_variable(kind, var_name_);
    variable->description = description_;
  }
  // Set after the variable is in the list, so if creating the type throws, added_ stays false and
  // undo does nothing.
  added_ = true;
  workspace_->set_compile_status(false);
}

// added_ protects a variable this step did not make: if redo found "x" already there, it added
// nothing, and undo must leave that "x" alone.
void AddedVariableCommand::undo() {
  if (!workspace_ || !added_) return;
  added_ = false;
  auto variable = workspace_->variables().get_variable_by_name(var_name_);
  if (!variable) return;
  workspace_->variables().take_variable(variable);
  {
    py::gil_scoped_acquire gil;
    variable->on_destroyed();
  }
  workspace_->set_compile_status(false);
}

// Unknown names are skipped. For the others, the variable's removal and those of its nodes are
// collected in one context, so a single undo covers them all. With nothing collected, no step
// reaches the stack.
bool remove_variables_with_undo(Workspace& workspace, const std::vector<std::string>& names) {
  CommandCollectionContext context(QStringLiteral("Remove Variable"));
  CommandCollectionScope scope(context);
  for (const auto& name : names) {
    if (!workspace.variables().has_variable(name)) continue;
    context.add_command(new RemovedVariableCommand(workspace, name));
    // The tab is given a factory that makes a removal command for a node id, which lets the node
    // removals join the step being collected.
    for (const auto& graph : workspace.get_all_grids())
      graph->delete_variable_node(name, [](TabGraph& tab, NodeId node_id) -> QUndoCommand* {
        return new RemovedNodeCommand(tab, node_id);
      });
  }
  if (context.get_main_command()->is_empty()) return false;
  context.push_main_command(workspace.stack());
  return true;
}

// ---- comment boxes ---------------------------------------------------------------------------

// ---- tabs ----------------------------------------------------------------------------

RemoveTabCommand::RemoveTabCommand(Workspace& workspace, Workspace::KeptTab removed,
                                   std::optional<Workspace::KeptTab> fresh, std::optional<ordered_json> set_aside)
    : workspace_(&workspace), removed_(std::move(removed)), fresh_(std::move(fresh)),
      other_document_(std::move(set_aside)) {
  // Deleting the last tab leaves both a removed and a fresh tab; testing the removed one first
  // labels that step as a deletion.
  if (removed_.graph)
    setText(QString::fromStdString("Delete tab '" + removed_.graph->name() + "'"));
  else if (fresh_ && fresh_->graph)
    setText(QString::fromStdString("Add tab '" + fresh_->graph->name() + "'"));
}

// Returns nullopt when the step went, otherwise the reason it did not. For a plain deletion,
// forward has the removed tab going and nothing coming, and undo has it coming and nothing going.
// For an addition the roles are reversed, and when the last tab was replaced, both are set in
// either direction. The checks before the first take_tab_off change nothing.
std::optional<std::string> RemoveTabCommand::apply(bool forward) {
  Workspace* workspace = workspace_;
  if (!workspace) return std::string("the workspace is gone");
  // A direct undo or redo that could not go leaves the step where it was:
  // the stack's next move must not put back a tab that something outside
  // the history closed.
  if (forward == done_) return std::string(forward ? "the tab step is done already" : "the tab step is undone already");
  // The tab to take off now, and the one to put back.
  Workspace::KeptTab* removed = removed_.graph ? &removed_ : nullptr;
  // A kept tab without a graph counts as no tab.
  Workspace::KeptTab* fresh = fresh_ && fresh_->graph ? &*fresh_ : nullptr;
  Workspace::KeptTab* going = forward ? removed : fresh;
  Workspace::KeptTab* coming = forward ? fresh : removed;
  const int going_index = going ? workspace->index_of(going->graph.get()) : -1;
  if (going && going_index < 0) return "the tab '" + going->graph->name() + "' is not open";
  // There is always a tab.
  if (going && !coming && workspace->tab_count() == 1)
    return "the tab '" + going->graph->name() + "' is the only one left";
  // The name must be free, except that the tab about to leave may hold it, since it is taken off
  // before the other is put back.
  if (coming) {
    auto in_the_way = workspace->find_tab(coming->graph->name());
    if (in_the_way && (!going || in_the_way != going->graph))
      return "a tab named '" + coming->graph->name() + "' is open now; rename it first";
  }
  if (going) {
    // Must be read before the tab is taken off, because the indices and the current tab can change
    // with that.
    const bool was_current = going_index == workspace->get_current_tab_index();
    *going = workspace->take_tab_off(going_index);
    // With no tab coming in, the left neighbour is shown: taking off current index 3 switches to
    // 2, while taking off index 0 switches to the new index 0.
    if (!coming && was_current && workspace->tab_count() > 0)
      workspace->switch_to_tab(going_index > 0 ? going_index - 1 : 0);
  }
  if (coming)
    if (auto why = workspace->put_tab_back(*coming)) return why;
  // A swap: the kept document goes in and the one it replaces is kept for the opposite direction.
  // Steps without a set-aside document skip this.
  if (other_document_) other_document_ = workspace->exchange_document(std::move(*other_document_));
  // Flipped once the whole move is made. As done_ starts out true, the first direction that can go
  // is undo.
  done_ = forward;
  return std::nullopt;
}

// Uses lock() rather than live(), so a tab that is no longer alive but still exists is still
// reported; a destroyed one gives null. The pointer owns nothing and serves to identify the tab.
const QObject* AddCommentBoxCommand::step_tab() const { return graph_.lock().get(); }
const QObject* RemoveCommentBoxCommand::step_tab() const { return graph_.lock().get(); }
const QObject* MoveCommentBoxCommand::step_tab() const { return graph_.lock().get(); }
const QObject* ChangeCommentBoxPropertyCommand::step_tab() const { return graph_.lock().get(); }

AddCommentBoxCommand::AddCommentBoxCommand(TabGraph& graph, std::string title, std::string color, ordered_json rect,
                                           std::optional<NodeId> forced_id, const QString& description)
    : graph_(weak_of(graph)), title_(std::move(title)), color_(std::move(color)), rect_(std::move(rect)),
      box_id_(forced_id) {
  setText(description);
}

// Without a forced id, the first run lets the tab choose one and keeps it. Later redos ask for
// that same id, so other steps that name the box by id find it again. If a box with the id is
// already there, no second one is made.
void AddCommentBoxCommand::redo() {
  auto graph = live(graph_);
  if (!graph || (box_id_ && graph->find_comment_box(*box_id_))) return;
  auto box = graph->create_comment_box(title_, color_, rect_, box_id_);
  if (box) box_id_ = box->id_in_grid;
}

// box_id_ stays set after the removal, which is what lets redo reuse the id.
void AddCommentBoxCommand::undo() {
  auto graph = live(graph_);
  if (!graph || !box_id_) return;
  if (auto box = graph->find_comment_box(*box_id_)) {
    // What the box became meanwhile (renamed, moved) comes back with it.
    title_ = box->title;
    color_ = box->color;
    rect_ = box->rect;
    graph->remove_comment_box(box);
  }
}

RemoveCommentBoxCommand::RemoveCommentBoxCommand(TabGraph& graph, NodeId box_id, const QString& description)
    : graph_(weak_of(graph)), box_id_(box_id) {
  setText(description);
}

void RemoveCommentBoxCommand::redo() {
  auto graph = live(graph_);
  if (!graph) return;
  auto box = graph->find_comment_box(box_id_);
  if (!box) return;
  // Copied before the box is removed, as undo builds a new box from these values under the same
  // id.
  title_color_ = std::make_pair(box->title, box->color);
  rect_ = box->rect;
  graph->remove_comment_box(box);
}

// title_color_ doubles as the flag that redo really removed a box. It is reset after the box is
// made, so a second undo in a row does nothing.
void RemoveCommentBoxCommand::undo() {
  auto graph = live(graph_);
  if (!graph || !title_color_ || graph->find_comment_box(box_id_)) return;
  graph->create_comment_box(title_color_->first, title_color_->second, rect_, box_id_);
  title_color_.reset();
}

MoveCommentBoxCommand::MoveCommentBoxCommand(TabGraph& graph, NodeId box_id, ordered_json old_rect, ordered_json new_rect,
                                             std::vector<std::pair<NodeId, QPointF>> carried_nodes,
                                             std::vector<std::pair<PointKey, QPointF>> carried_points,
                                             const QString& description)
    : graph_(weak_of(graph)), box_id_(box_id), old_rect_(std::move(old_rect)), new_rect_(std::move(new_rect)),
      carried_nodes_(std::move(carried_nodes)), carried_points_(std::move(carried_points)) {
  setText(description);
}

// Moves the box, then the items it carried. With the new corner at (100, 50), a node carried at
// offset (10, 20) goes to (110, 70); undo to an old corner at (0, 0) puts it at (10, 20). After a
// plain resize the carried lists are empty and no item moves.
void MoveCommentBoxCommand::set_rect(const ordered_json& rect) {
  auto graph = live(graph_);
  if (!graph) return;
  auto box = graph->find_comment_box(box_id_);
  if (!box) return;
  box->rect = rect;
  Q_EMIT graph->comment_box_changed(box_id_);
  // A missing or non-numeric coordinate reads as 0. contains() has to come first, because
  // operator[] on a const JSON object requires the key to exist.
  auto number = [&](const char* key) { return rect.contains(key) && rect[key].is_number() ? rect[key].get<double>() : 0.0; };
  const QPointF corner(number("x"), number("y"));
  std::map<NodeId, MoveNodesCommand::Move> nodes;
  // Both positions of each Move are the same target. The temporary MoveNodesCommand is run once on
  // the spot and never reaches the undo stack, so this command alone undoes the move.
  for (const auto& [id, offset] : carried_nodes_) nodes[id] = {corner + offset, corner + offset};
  std::map<PointKey, MoveNodesCommand::Move> points;
  for (const auto& [key, offset] : carried_points_) points[key] = {corner + offset, corner + offset};
  // Carried items land at the corner plus their offsets.
  MoveNodesCommand(GraphRef::of(graph.get()), std::move(nodes), std::move(points)).redo();
}

ChangeCommentBoxPropertyCommand::ChangeCommentBoxPropertyCommand(TabGraph& graph, NodeId box_id, std::string property_name,
                                                                 std::string old_value, std::string new_value,
                                                                 const QString& description)
    : graph_(weak_of(graph)), box_id_(box_id), property_name_(std::move(property_name)),
      old_value_(std::move(old_value)), new_value_(std::move(new_value)) {
  // An empty description, the default, gives a label made from the property, such as "Change
  // Comment Box title".
  setText(description.isEmpty() ? QString::fromStdString("Change Comment Box " + property_name_) : description);
}

// Writes the title or the color; another property name writes nothing, though comment_box_changed
// is still emitted.
void ChangeCommentBoxPropertyCommand::set(const std::string& value) {
  auto graph = live(graph_);
  if (!graph) return;
  auto box = graph->find_comment_box(box_id_);
  if (!box) return;
  if (property_name_ == "title") box->title = value;
  else if (property_name_ == "color") box->color = value;
  Q_EMIT graph->comment_box_changed(box_id_);
}

}  // namespace quorvel
