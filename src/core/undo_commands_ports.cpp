/*
 * Adds and removes single ports on a node as undoable steps. Each command finds its node by id at
 * every run and does nothing to it when it is gone. Port ids don't survive a removal and
 * re-adding, so both commands store the new id whenever they make a port, and the opposite
 * direction uses it. Definitions are read back from the port just before it goes, so the next
 * re-adding uses its latest state. A constructor may hand its command to an open collection, which
 * should_execute_immediately() then reports.
 */
#include "core/undo_commands_ports.h"

#include <pybind11/pybind11.h>

#include <algorithm>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/port_logic.h"

namespace py = pybind11;

namespace quorvel {

namespace {

// Strings come back without quotes, and other values as JSON text: 5 gives "5". A missing key and
// an explicit null both give the fallback.
std::string text_of(const ordered_json& def, const char* key, const std::string& fallback) {
  auto it = def.find(key);
  if (it == def.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Compares by identity, so two ports with equal definitions are not confused.
std::optional<long long> index_in(const std::vector<std::shared_ptr<PortLogic>>& list, const PortLogic* port) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == port) return static_cast<long long>(i);
  return std::nullopt;
}

}  // namespace

// ---- add parameter --------------------------------------------------------------

AddParameterCommand::AddParameterCommand(const std::shared_ptr<NodeLogic>& node, ordered_json param_def,
                                         std::optional<long long> insert_position, const QString& description,
                                         bool auto_collect)
    : graph_(GraphRef::of(node->graph_host())),
      node_id_(node->id_in_grid),
      param_def_(std::move(param_def)),
      insert_position_(insert_position) {
  // Only a null description gets the default text; an empty but non-null QString is used as it is.
  setText(description.isNull() ? QString::fromStdString("Add parameter '" + text_of(param_def_, "name", "parameter") +
                                                        "' to node '" + node->name + "'")
                               : description);
  added_to_context_ = join_current_context(this, auto_collect);
}

// A port can outlive its removal while someone still holds it, so a successful lock is not enough.
std::shared_ptr<PortLogic> AddParameterCommand::created_port() const {
  auto port = created_port_.lock();
  return port && port->is_alive() ? port : nullptr;
}

void AddParameterCommand::redo() {
  auto node = graph_.node(node_id_);
  if (!node) return;
  auto port = node->add_parameter(param_def_, insert_position_);
  if (port) {
    created_port_ = port;
    // Taken anew on every redo, since undo has to remove the port made by this run.
    created_port_id_ = port->port_id;
  }
  graph_.reset_compile_status();
}

void AddParameterCommand::undo() {
  auto node = graph_.node(node_id_);
  if (node && created_port_id_) {
    if (auto port = node->find_port_by_id(*created_port_id_)) {
      // What the node wrote into the entry meanwhile is what the next redo adds.
      param_def_ = port->port_def();
      // The behaviour object is told while the port and its wires are still in place. The GIL is
      // held for this call alone and released at the end of the block.
      if (node->manager()) {
        py::gil_scoped_acquire gil;
        node->manager()->on_undo_call();
      }
      take_all_connections_off(*port);
      node->remove_port_by_id(*created_port_id_);
    }
  }
  // Cleared even when the node or port was not found, so a repeated undo removes nothing.
  created_port_id_.reset();
  created_port_.reset();
  graph_.reset_compile_status();
}

// ---- remove port ------------------------------------------------------------------

RemovePortCommand::RemovePortCommand(const std::shared_ptr<NodeLogic>& node, int port_id, const QString& description,
                                     bool auto_collect)
    : graph_(GraphRef::of(node->graph_host())), node_id_(node->id_in_grid), port_id_(port_id) {
  auto port = node->find_port_by_id(port_id);
  std::string port_name = "port";
  // The id may belong to a field instead of a port. The port lookup then gives null, and the name
  // comes from the field held in the variant.
  if (auto item = node->get_port_by_id(port_id)) {
    if (port) port_name = port->name();
    else if (auto field = std::get<std::shared_ptr<FieldLogic>>(*item)) port_name = field->name();
  }
  setText(description.isNull()
              ? QString::fromStdString("Remove port '" + port_name + "' from node '" + node->name + "'")
              : description);
  added_to_context_ = join_current_context(this, auto_collect);
}

void RemovePortCommand::redo() {
  removed_ = false;
  auto node = graph_.node(node_id_);
  if (!node) return;
  auto port = node->find_port_by_id(port_id_);
  if (port) {
    // Recorded as the port is now (the stack's order makes that the state
    // the undo returns to).
    category_.clear();
    const auto& ports = node->ports();
    if (auto at = index_in(ports.parameters, port.get())) {
      category_ = "parameters";
      insert_index_ = *at;
    } else if (auto out = index_in(ports.outputs, port.get())) {
      category_ = "outputs";
      insert_index_ = *out;
    } else if (!port->owns_definition() && index_in(ports.entry, port.get())) {
      category_ = "parameters";
      // An execution parameter sits among the entry ports; its definition
      // entry is where it stands in the parameter list.
      long long index = 0;
      // Entries are matched by address, which works because this port does not own its definition
      // but refers to the one in the list. With entries a, run, b and the port of run, the loop
      // stops at index 1, although run may be first among the entry ports.
      for (const auto& entry : node->parameters_list()) {
        if (&entry == &port->port_def()) break;
        ++index;
      }
      insert_index_ = index;
    }
    // A port in none of the handled lists leaves an empty object, which makes undo return early.
    port_def_ = category_.empty() ? ordered_json::object() : port->port_def();
    wires_.clear();
    for (const auto& wire : port->connections()) {
      auto other = wire->get_other_port(port.get());
      auto other_node = other ? other->parent_node() : nullptr;
      // Wires with no port or node at the far end are not recorded.
      if (!other_node) continue;
      wires_.push_back({other_node->id_in_grid, other->port_id, wire->start_port() == port, wire->bend_points});
    }
    // The wires go first and with no break steps of their own: a break that
    // ran after the removal would find its ports by ids the removal shifted.
    take_all_connections_off(*port);
  }
  node->remove_port_by_id(port_id_);
  // Undo acts only after a real port was taken off. For a field or an unknown id this stays false.
  removed_ = port != nullptr;
  graph_.reset_compile_status();
}

void RemovePortCommand::undo() {
  if (!removed_ || port_def_.empty()) return;
  auto node = graph_.node(node_id_);
  if (!node) return;
  std::shared_ptr<PortLogic> port;
  if (category_ == "outputs") {
    // The flag counts only as a JSON boolean. An entry with is_execution_output true becomes
    // "execution" whatever its type says; otherwise its type is used, or "any" if it has none.
    auto exec = port_def_.find("is_execution_output");
    const bool is_exec = exec != port_def_.end() && exec->is_boolean() && exec->get<bool>();
    port = node->add_output(text_of(port_def_, "name", "output"), is_exec ? "execution" : text_of(port_def_, "type", "any"),
                            insert_index_);
    // The node builds an output from name and type alone; the rest of the
    // entry (description, tooltip, accepted types) would be lost otherwise.
    if (port) port->port_def() = port_def_;
  } else if (category_ == "parameters") {
    port = node->add_parameter(port_def_, insert_index_);
  }
  // On failure removed_ stays true and the record is kept, so undo can be tried again.
  if (!port) return;
  // The re-added port may have a different id, and the next redo must remove this one.
  port_id_ = port->port_id;
  removed_ = false;
  for (const auto& far : wires_) {
    auto other = port_by_ids(graph_, far.node_id, far.port_id);
    if (!other || connection_already_exists(*port, *other)) continue;
    // Keeps the wire's direction: if the removed port was the start, the new port is the start
    // again, otherwise the far port is. The bend points are passed in the order they were
    // recorded.
    make_connection(far.is_start ? port : other, far.is_start ? other : port, far.points);
  }
  graph_.reset_compile_status();
}

}  // namespace quorvel
