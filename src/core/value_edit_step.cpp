#include "core/value_edit_step.h"

#include <pybind11/pybind11.h>

#include <QUndoStack>

#include <algorithm>
#include <exception>

#include "core/command_collection_context.h"
#include "core/deferred_calls.h"
#include "core/field_logic.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"

namespace py = pybind11;

namespace quorvel {

// The user's edit being recorded: the ports it changed, as they stood first.
// The edit hands it to its graph's host for as long as it runs; the port
// model and the wire notices reach it there, through their node.
class ValueEditRecording {
 public:
  NodeId edited_node_id = 0;
  // The edited node's manager re-typed, reshaped, re-admitted, showed or hid
  // a port of its own (changed or not): the value is one that shapes ports.
  bool shapes_own_ports = false;
  std::string undo_text;
  std::vector<ValueEditCommand::ChangedPort> ports;
  std::vector<std::weak_ptr<PortLogic>> live;  // the same ports, to read how they end
};

namespace {

// The edit being recorded where `node` stands, or nullptr.
ValueEditRecording* recording_of(const NodeLogic& node) {
  const NodeGraphHost* host = node.graph_host();
  return host ? host->value_edit_recording() : nullptr;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// A field value as its editor shows it, text quoted.
std::string shown_field_value(const ordered_json& value) {
  return value.is_string() ? in_quotes(value.get<std::string>()) : field_value_text(value);
}

std::string edited_text(const ValueEditCommand::Edited& edited) {
  return in_quotes(edited.name) + " of " + in_quotes(edited.node_name);
}

void collect_breaks(const QUndoCommand& command, std::vector<const BreakConnectionCommand*>& breaks) {
  if (const auto* wire = dynamic_cast<const BreakConnectionCommand*>(&command)) breaks.push_back(wire);
  if (const auto* composite = dynamic_cast<const CompositeUndoCommand*>(&command))
    for (const auto* list : {&composite->node_recreation_commands(), &composite->commands()})
      for (const QUndoCommand* part : *list) collect_breaks(*part, breaks);
  for (int i = 0; i < command.childCount(); ++i) collect_breaks(*command.child(i), breaks);
}

// The value as the edit found it (old) or left it, shown.
std::string value_text(const ValueEditCommand::Edited& edited, bool old) {
  if (!edited.port_id) return shown_field_value(old ? edited.old_field_value : edited.new_field_value);
  const auto& value = old ? edited.old_port_value : edited.new_port_value;
  return value ? shown_value(*value) : std::string("None");
}

bool value_differs(const ValueEditCommand::Edited& edited) {
  if (!edited.port_id) return edited.old_field_value != edited.new_field_value;
  if (!edited.old_port_value || !edited.new_port_value) return true;
  try {
    return !edited.old_port_value->equal(*edited.new_port_value);
  } catch (py::error_already_set&) {
    return true;  // values that cannot be compared count as changed
  }
}

// Records `edit` as the user's edit of `edited` (its old value set already);
// `read_new_value` fills in the value the edit left.
void record_edit(NodeLogic& node, ValueEditCommand::Edited edited, const std::function<void()>& edit,
                 const std::function<void(ValueEditCommand::Edited&)>& read_new_value) {
  NodeGraphHost* host = node.graph_host();
  QUndoStack* stack = host ? host->undo_stack() : nullptr;
  const CommandCollectionContext* open = CommandCollectionContext::get_current();
  const bool replaying = (open && open->joining() == CommandCollectionContext::Joining::dropped) ||
                         (UndoStepRunScope::is_running() && !CommandCollectionContext::is_active());
  // Headless, inside another edit being recorded, or while a step is
  // replayed: the edit is made as any value change is.
  if (!stack || host->value_edit_recording() || replaying) {
    edit();
    return;
  }
  ValueEditRecording record;
  record.edited_node_id = edited.node_id;
  record.undo_text = "Undo (Ctrl+Z) puts " + edited_text(edited) + " back to " + value_text(edited, true) +
                     " and brings back what was removed.";
  std::exception_ptr failure;
  // Every command that joins runs at once, as the edit goes: the step is
  // pushed done.
  CommandCollectionContext context(QString::fromStdString("Change " + edited_text(edited)),
                                   CommandCollectionContext::Joining::run_at_once);
  {
    struct Recorded {
      Recorded(NodeGraphHost& host, ValueEditRecording& r) : host_(host) { host_.set_value_edit_recording(&r); }
      ~Recorded() { host_.set_value_edit_recording(nullptr); }
      NodeGraphHost& host_;
    } recorded(*host, record);
    CommandCollectionScope collecting(context);
    // What the managers pass on belongs to this edit: it runs here, inside.
    DeferredCallsHeld passed_on;
    try {
      edit();
      passed_on.run_kept();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  read_new_value(edited);
  std::vector<ValueEditCommand::ChangedPort> ports;
  bool changed = false;
  for (size_t i = 0; i < record.ports.size(); ++i) {
    auto port = record.live[i].lock();
    // A port the edit removed again is for its effects to give back.
    if (!port || !port->is_alive()) continue;
    ValueEditCommand::ChangedPort& changed_port = record.ports[i];
    changed_port.after = port->shape();
    changed = changed || !changed_port.before.same_form(changed_port.after);
    ports.push_back(std::move(changed_port));
  }
  std::unique_ptr<CompositeUndoCommand> effects(context.take_main_command());
  // A value that shapes its node's ports is a step even where this change
  // happens to leave them as they were (float64 to float32 re-types no
  // port): each of its changes is one the user can take back.
  changed = changed || !effects->is_empty() || (record.shapes_own_ports && value_differs(edited));
  if (changed) {
    const QString text = QString::fromStdString("Change " + edited_text(edited) + " to " + value_text(edited, false));
    auto* command = new ValueEditCommand(GraphRef::of(host), std::move(edited), std::move(ports), std::move(effects));
    command->setText(text);
    // Inside a step being collected it joins that one; else it is a step.
    if (CommandCollectionContext::is_active())
      push_undo_command(*stack, command);
    else
      stack->push(command);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void note_port_reshape(const PortLogic& port) {
  auto node = port.parent_node();
  ValueEditRecording* recording = node ? recording_of(*node) : nullptr;
  if (!recording) return;
  // Only a port its node has registered (one being built is not a change).
  if (node->find_port_by_id(port.port_id).get() != &port) return;
  if (node->id_in_grid == recording->edited_node_id) recording->shapes_own_ports = true;
  for (const auto& seen : recording->live)
    if (seen.lock().get() == &port) return;
  ValueEditCommand::ChangedPort changed;
  changed.node_id = node->id_in_grid;
  changed.port_id = port.port_id;
  changed.before = port.shape();
  recording->ports.push_back(std::move(changed));
  recording->live.push_back(std::const_pointer_cast<PortLogic>(port.shared_from_this()));
}

std::optional<std::string> recorded_edit_undo_text(const NodeLogic& node) {
  const ValueEditRecording* recording = recording_of(node);
  if (!recording) return std::nullopt;
  return recording->undo_text;
}

namespace {

// The edit of `name` on `node`, its old value still to be set.
ValueEditCommand::Edited edit_of(const NodeLogic& node, const std::string& name) {
  ValueEditCommand::Edited edited;
  edited.node_id = node.id_in_grid;
  edited.node_name = node.name;
  edited.name = name;
  return edited;
}

}  // namespace

void edit_port_value(PortLogic& port, const std::function<void()>& edit) {
  auto node = port.parent_node();
  if (!node) return edit();
  py::gil_scoped_acquire gil;
  ValueEditCommand::Edited edited = edit_of(*node, port.name());
  edited.port_id = port.port_id;
  edited.old_port_value = hold_python_copy(port.get_value());
  record_edit(*node, std::move(edited), edit, [self = port.shared_from_this()](ValueEditCommand::Edited& done) {
    done.new_port_value = hold_python_copy(self->get_value());
  });
}

void edit_field_value(FieldLogic& field, const std::function<void()>& edit) {
  auto node = field.parent_node();
  if (!node) return edit();
  py::gil_scoped_acquire gil;
  ValueEditCommand::Edited edited = edit_of(*node, field.name());
  edited.old_field_value = field.get_current_value();
  record_edit(*node, std::move(edited), edit, [self = field.shared_from_this()](ValueEditCommand::Edited& done) {
    done.new_field_value = self->get_current_value();
  });
}

// ---- the step ------------------------------------------------------------------

ValueEditCommand::ValueEditCommand(GraphRef graph, Edited edited, std::vector<ChangedPort> ports,
                                   std::unique_ptr<CompositeUndoCommand> effects)
    : graph_(std::move(graph)), edited_(std::move(edited)), ports_(std::move(ports)), effects_(std::move(effects)) {}

// The kept values and shapes let go of their Python objects with the GIL.
ValueEditCommand::~ValueEditCommand() = default;

void ValueEditCommand::set_value(NodeLogic& node, bool forward) {
  if (edited_.port_id) {
    auto port = node.find_port_by_id(*edited_.port_id);
    const auto& value = forward ? edited_.new_port_value : edited_.old_port_value;
    if (port && value) port->set_value(py::module_::import("copy").attr("deepcopy")(*value));
    return;
  }
  if (auto field = node.get_field_by_name(edited_.name))
    field->_on_value_changed(forward ? edited_.new_field_value : edited_.old_field_value);
}

std::optional<std::string> ValueEditCommand::apply(bool forward) {
  py::gil_scoped_acquire gil;
  auto node = graph_.node(edited_.node_id);
  if (!node)
    return "the node " + in_quotes(edited_.node_name) + " (" + std::to_string(edited_.node_id) + ") is gone";
  const bool target_there =
      edited_.port_id ? node->find_port_by_id(*edited_.port_id) != nullptr : node->get_field_by_name(edited_.name) != nullptr;
  if (!target_there) return edited_text(edited_) + " is gone";
  // Going back, every port the edit changed must be there to take its old
  // shape; going forward, a port the edit made comes with its effects.
  if (!forward)
    for (const ChangedPort& changed : ports_)
      if (!port_by_ids(graph_, changed.node_id, changed.port_id))
        return "a port the change re-typed (port " + std::to_string(changed.port_id) + " of node " +
               std::to_string(changed.node_id) + ") is gone";
  auto reshape = [this](bool after) {
    for (const ChangedPort& changed : ports_)
      if (auto port = port_by_ids(graph_, changed.node_id, changed.port_id))
        port->restore_shape(after ? changed.after : changed.before);
  };
  {
    UndoStepRunScope running;
    // The managers hear of the value again (they keep what they derive from
    // it); what they would change or take meanwhile is the step's own to
    // give, so their commands are dropped and their calls run here.
    CommandCollectionContext replaying(text(), CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(replaying);
    DeferredCallsHeld passed_on;
    set_value(*node, forward);
    reshape(forward);
    if (forward) {
      effects_->redo();
    } else {
      std::vector<const BreakConnectionCommand*> breaks;
      collect_breaks(*effects_, breaks);
      for (const BreakConnectionCommand* wire : breaks) {
        auto why = wire->restore_refusal();
        if (!why) continue;
        // Back to where the edit left it, as it was before this undo.
        set_value(*node, true);
        reshape(true);
        passed_on.run_kept();
        reshape(true);
        return why;
      }
      effects_->undo();
    }
    passed_on.run_kept();
  }
  reshape(forward);
  graph_.reset_compile_status();
  return std::nullopt;
}

}  // namespace quorvel
