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

// The user's step being recorded: the ports it changed, as they stood first.
// The step hands it to its graph's host for as long as it runs; the port
// model and the wire notices reach it there, through their node.
class ValueEditRecording {
 public:
  std::optional<NodeId> edited_node_id;  // none: a step that edits no value
  // The edited node's manager re-typed, reshaped, re-admitted, showed or hid
  // a port of its own (changed or not): the value is one that shapes ports.
  bool shapes_own_ports = false;
  std::optional<std::string> undo_text;  // what the wire notices say undo does
  std::vector<RecordedStep::ChangedPort> ports;
  std::vector<std::weak_ptr<PortLogic>> live;  // the same ports, to read how they end
  std::vector<RecordedStep::ChangedNode> nodes;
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

// What a recorded action left: the ports it changed, the commands it ran,
// whether a port changed its form, and what its action threw.
struct Recorded {
  RecordedStep::Changes changes;
  std::unique_ptr<CompositeUndoCommand> effects;
  bool changed_form = false;
  bool shapes_own_ports = false;
  std::exception_ptr failure;
};

// Whether `host` records a step now: it has an undo stack, no step is being
// recorded there already, and none is being replayed.
bool records_steps(NodeGraphHost* host) {
  if (!host || !host->undo_stack() || host->value_edit_recording()) return false;
  const CommandCollectionContext* open = CommandCollectionContext::get_current();
  const bool replaying = (open && open->joining() == CommandCollectionContext::Joining::dropped) ||
                         (UndoStepRunScope::is_running() && !CommandCollectionContext::is_active());
  return !replaying;
}

// Runs `action` on `host` (records_steps holds) with every port it changes
// noted and every command it makes run as it goes.
Recorded record(NodeGraphHost& host, std::optional<NodeId> edited_node_id, std::optional<std::string> undo_text, const QString& text,
                const std::function<void()>& action) {
  ValueEditRecording recording;
  recording.edited_node_id = edited_node_id;
  recording.undo_text = std::move(undo_text);
  // The edited node's entries as they stand before the value goes in.
  if (edited_node_id)
    if (auto node = host.get_node_by_id(*edited_node_id)) {
      RecordedStep::ChangedNode entries;
      entries.node_id = *edited_node_id;
      entries.before_parameters = std::as_const(*node).node_definition().value("parameters", ordered_json::array());
      entries.before_outputs = std::as_const(*node).node_definition().value("outputs", ordered_json::array());
      recording.nodes.push_back(std::move(entries));
    }
  Recorded done;
  // Every command that joins runs at once, as the action goes: the step is
  // pushed done.
  CommandCollectionContext context(text, CommandCollectionContext::Joining::run_at_once);
  {
    struct Installed {
      Installed(NodeGraphHost& host, ValueEditRecording& r) : host_(host) { host_.set_value_edit_recording(&r); }
      ~Installed() { host_.set_value_edit_recording(nullptr); }
      NodeGraphHost& host_;
    } installed(host, recording);
    CommandCollectionScope collecting(context);
    // What the managers pass on belongs to this step: it runs here, inside.
    DeferredCallsHeld passed_on;
    try {
      action();
      passed_on.run_kept();
    } catch (...) {
      done.failure = std::current_exception();
    }
  }
  for (size_t i = 0; i < recording.ports.size(); ++i) {
    auto port = recording.live[i].lock();
    // A port the step removed again is for its effects to give back.
    if (!port || !port->is_alive()) continue;
    RecordedStep::ChangedPort& changed = recording.ports[i];
    changed.after = port->shape();
    done.changed_form = done.changed_form || !changed.before.same_form(changed.after);
    done.changes.ports.push_back(std::move(changed));
  }
  const NodeGraphHost& graph = host;
  for (RecordedStep::ChangedNode& changed : recording.nodes)
    if (auto node = graph.get_node_by_id(changed.node_id)) {
      changed.after_parameters = node->node_definition().value("parameters", ordered_json::array());
      changed.after_outputs = node->node_definition().value("outputs", ordered_json::array());
      done.changes.nodes.push_back(std::move(changed));
    }
  done.shapes_own_ports = recording.shapes_own_ports;
  done.effects.reset(context.take_main_command());
  return done;
}

// Inside a step being collected the command joins that one; else it is a
// step of its own.
void push_step(NodeGraphHost& host, QUndoCommand* command) {
  if (CommandCollectionContext::is_active())
    push_undo_command(*host.undo_stack(), command);
  else
    host.undo_stack()->push(command);
}

// Records `edit` as the user's edit of `edited` (its old value set already);
// `read_new_value` fills in the value the edit left.
void record_edit(NodeLogic& node, ValueEditCommand::Edited edited, const std::function<void()>& edit,
                 const std::function<void(ValueEditCommand::Edited&)>& read_new_value) {
  NodeGraphHost* host = node.graph_host();
  // Headless, inside another step being recorded, or while a step is
  // replayed: the edit is made as any value change is.
  if (!records_steps(host)) {
    edit();
    return;
  }
  const std::string undo_text = "Undo (Ctrl+Z) puts " + edited_text(edited) + " back to " +
                                value_text(edited, true) + " and brings back what was removed.";
  Recorded done = record(*host, edited.node_id, undo_text,
                         QString::fromStdString("Change " + edited_text(edited)), edit);
  read_new_value(edited);
  // A value that shapes its node's ports is a step even where this change
  // happens to leave them as they were (float64 to float32 re-types no
  // port): each of its changes is one the user can take back.
  const bool changed = done.changed_form || !done.effects->is_empty() ||
                       (done.shapes_own_ports && value_differs(edited));
  if (changed) {
    const QString text = QString::fromStdString("Change " + edited_text(edited) + " to " + value_text(edited, false));
    auto* command = new ValueEditCommand(GraphRef::of(host), std::move(edited), std::move(done.changes),
                                         std::move(done.effects));
    command->setText(text);
    push_step(*host, command);
  }
  if (done.failure) std::rethrow_exception(done.failure);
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
  RecordedStep::ChangedPort changed;
  changed.node_id = node->id_in_grid;
  changed.port_id = port.port_id;
  changed.before = port.shape();
  recording->ports.push_back(std::move(changed));
  const bool node_seen = std::any_of(recording->nodes.begin(), recording->nodes.end(),
                                     [&](const RecordedStep::ChangedNode& seen) { return seen.node_id == node->id_in_grid; });
  if (!node_seen) {
    RecordedStep::ChangedNode entries;
    entries.node_id = node->id_in_grid;
    entries.before_parameters = std::as_const(*node).node_definition().value("parameters", ordered_json::array());
    entries.before_outputs = std::as_const(*node).node_definition().value("outputs", ordered_json::array());
    recording->nodes.push_back(std::move(entries));
  }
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

void record_wire_step(NodeGraphHost* host, const QString& text, const std::function<void()>& make) {
  if (!records_steps(host)) {
    // Collected and run as one step, or only run where there is no stack.
    CommandCollectionContext context(text);
    CommandCollectionScope scope(context);
    make();
    if (context.get_main_command()->is_empty()) return;
    if (QUndoStack* stack = host ? host->undo_stack() : nullptr)
      context.push_main_command(*stack);
    else
      context.redo_main_command();
    return;
  }
  py::gil_scoped_acquire gil;
  // Its notices say what any removal's undo does: the wire comes back.
  Recorded done = record(*host, std::nullopt, std::nullopt, text, make);
  if (!done.effects->is_empty() || done.changed_form) {
    auto* command = new RecordedStep(GraphRef::of(host), std::move(done.changes), std::move(done.effects));
    command->setText(text);
    push_step(*host, command);
  }
  if (done.failure) std::rethrow_exception(done.failure);
}

// ---- the step ------------------------------------------------------------------

RecordedStep::RecordedStep(GraphRef graph, Changes changes, std::unique_ptr<CompositeUndoCommand> effects)
    : graph_(std::move(graph)), changes_(std::move(changes)), effects_(std::move(effects)) {}

namespace {

// The entries of `list` as `saved` holds them, where the node has as many
// as then (a port added or removed since is its own step's to give back).
void put_entries_back(ordered_json& list, const ordered_json& saved) {
  if (!list.is_array() || !saved.is_array() || list.size() != saved.size()) return;
  for (size_t i = 0; i < list.size(); ++i) list[i] = saved[i];
}

}  // namespace

// The kept shapes let go of their Python objects with the GIL.
RecordedStep::~RecordedStep() = default;

std::optional<std::string> RecordedStep::apply(bool forward) {
  py::gil_scoped_acquire gil;
  if (auto why = edited_refusal()) return why;
  // Going back, every port the step changed must be there to take its old
  // shape; going forward, a port the step made comes with its effects.
  if (!forward)
    for (const ChangedPort& changed : changes_.ports)
      if (!port_by_ids(graph_, changed.node_id, changed.port_id))
        return "a port the change re-typed (port " + std::to_string(changed.port_id) + " of node " +
               std::to_string(changed.node_id) + ") is gone";
  auto reshape = [this](bool after) {
    for (const ChangedPort& changed : changes_.ports)
      if (auto port = port_by_ids(graph_, changed.node_id, changed.port_id))
        port->restore_shape(after ? changed.after : changed.before);
  };
  // Each port's entry in its node's definition as it stood, the entries of
  // the ports it did not change among them.
  auto write_entries = [this](bool after) {
    for (const ChangedNode& changed : changes_.nodes)
      if (auto node = graph_.node(changed.node_id)) {
        put_entries_back(node->parameters_list(), after ? changed.after_parameters : changed.before_parameters);
        put_entries_back(node->outputs_list(), after ? changed.after_outputs : changed.before_outputs);
      }
  };
  {
    UndoStepRunScope running;
    // The managers hear of the value again (they keep what they derive from
    // it); what they would change or take meanwhile is the step's own to
    // give, so their commands are dropped and their calls run here.
    CommandCollectionContext replaying(text(), CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(replaying);
    DeferredCallsHeld passed_on;
    set_edited(forward);
    // The ports stand as the step leaves them before its wires are made or
    // given back, so a wire made again re-types nothing.
    reshape(forward);
    if (forward) {
      effects_->redo();
    } else {
      std::vector<const BreakConnectionCommand*> breaks;
      collect_breaks(*effects_, breaks);
      for (const BreakConnectionCommand* wire : breaks) {
        auto why = wire->restore_refusal();
        if (!why) continue;
        // Back to where the step left it, as it was before this undo.
        set_edited(true);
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
  write_entries(forward);
  graph_.reset_compile_status();
  return std::nullopt;
}

ValueEditCommand::ValueEditCommand(GraphRef graph, Edited edited, Changes changes,
                                   std::unique_ptr<CompositeUndoCommand> effects)
    : RecordedStep(std::move(graph), std::move(changes), std::move(effects)), edited_(std::move(edited)) {}

// The kept values let go of their Python objects with the GIL.
ValueEditCommand::~ValueEditCommand() = default;

std::optional<std::string> ValueEditCommand::edited_refusal() const {
  auto node = graph_.node(edited_.node_id);
  if (!node)
    return "the node " + in_quotes(edited_.node_name) + " (" + std::to_string(edited_.node_id) + ") is gone";
  const bool target_there =
      edited_.port_id ? node->find_port_by_id(*edited_.port_id) != nullptr : node->get_field_by_name(edited_.name) != nullptr;
  if (!target_there) return edited_text(edited_) + " is gone";
  return std::nullopt;
}

void ValueEditCommand::set_edited(bool forward) {
  auto node = graph_.node(edited_.node_id);
  if (!node) return;
  if (edited_.port_id) {
    auto port = node->find_port_by_id(*edited_.port_id);
    const auto& value = forward ? edited_.new_port_value : edited_.old_port_value;
    if (port && value) port->set_value(py::module_::import("copy").attr("deepcopy")(*value));
    return;
  }
  if (auto field = node->get_field_by_name(edited_.name))
    field->_on_value_changed(forward ? edited_.new_field_value : edited_.old_field_value);
}

}  // namespace quorvel
