/*
 * Takes a graph edit from ids and names to ports, applies it and reports how it ended. A connect
 * goes through find_node_pair and resolve_ports to connect_undoably or connect_directly. To learn
 * the outcome, a caller takes the wire-break mark before the edit, lets the deferred calls run out
 * and then passes that mark to connect_outcome_error or name_removed_connections. A parameter
 * value passes its truth, finiteness and port checks before it is set, so a refusal leaves the
 * port as it was. Nothing is remembered here between calls; undo steps, wire breaks and pending
 * calls are kept by the core code.
 */
#include "ui/graph/graph_edit_steps.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/deferred_calls.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/value_edit_step.h"
#include "core/variable_types/python_values.h"
#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_truth.h"
#include "foundation/py_json.h"
#include "foundation/python_repr.h"
#include "foundation/utf8.h"

namespace quorvel::ui {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of non-ASCII names can be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only `name` is lowered, so the aliases must be given in lower case or they never match.
bool is_one_of(const std::string& name, std::initializer_list<const char*> aliases) {
  const std::string l = lower(name);
  for (const char* alias : aliases)
    if (l == alias) return true;
  return false;
}

bool takes_one_wire(const PortLogic& port) {
  return !port.can_start_multi_connection() && !port.can_receive_multi_connection();
}

}  // namespace

// An unreadable catalogue throws, while one that is readable but has no "nodes" array counts as
// not having the type. Entries that are not objects, are empty or have no text "type" are passed
// over, so one malformed definition does not hide those after it.
std::optional<ordered_json> catalogue_node_copy(const std::string& type, const ordered_json& fields_when_missing) {
  DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  if (!catalogue) throw std::runtime_error("the node catalogue cannot be read");
  if (!catalogue->is_object()) return std::nullopt;
  auto list = catalogue->find("nodes");
  if (list == catalogue->end() || !list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    if (!entry.is_object() || entry.empty()) continue;
    auto it = entry.find("type");
    if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>() != type) continue;
    ordered_json copy = entry;
    // Tests for the key alone: a definition whose "fields" is present but empty or null keeps it
    // as it stands.
    if (!copy.contains("fields")) copy["fields"] = fields_when_missing;
    return copy;
  }
  return std::nullopt;
}

// The pair is cleared first, so ports from an earlier look-up cannot survive. On false, one of the
// two nodes may still be filled in, which lets the caller tell which is missing.
bool find_node_pair(const TabGraph& graph, NodeId src_id, NodeId dst_id, PortPair& pair) {
  pair = PortPair{};
  pair.src_node = graph.find_node(src_id);
  pair.dst_node = graph.find_node(dst_id);
  return pair.src_node && pair.dst_node;
}

// The aliases come last on each side, so a port really named "exit" or "entry" wins over the main
// execution port. The two sides search in opposite orders: with an output and a parameter both
// named "x", the source takes the output and the destination the parameter.
void resolve_ports(PortPair& pair, const std::string& src_name, const std::string& dst_name) {
  if (pair.src_node) {
    pair.src = pair.src_node->get_output_by_name(src_name);
    if (!pair.src) pair.src = pair.src_node->get_parameter_by_name(src_name);
    if (!pair.src && is_one_of(src_name, {"exec_out", "exit", "main_exit"}))
      pair.src = pair.src_node->get_main_exit_port();
  }
  if (pair.dst_node) {
    pair.dst = pair.dst_node->get_parameter_by_name(dst_name);
    if (!pair.dst) pair.dst = pair.dst_node->get_output_by_name(dst_name);
    if (!pair.dst && is_one_of(dst_name, {"exec_in", "entry", "main_entry"}))
      pair.dst = pair.dst_node->get_main_entry_port();
  }
}

// Ports are compared by identity, not by name. Both ends of each wire are tested, so a wire that
// runs from `dst` to `src` is found as well.
std::shared_ptr<Connection> wire_between(const PortLogic& src, const PortLogic& dst) {
  const auto wires = src.connections();
  for (const auto& wire : wires)
    if (wire && (wire->end_port().get() == &dst || wire->start_port().get() == &dst)) return wire;
  return nullptr;
}

std::shared_ptr<Connection> connect_undoably(const std::shared_ptr<PortLogic>& src,
                                             const std::shared_ptr<PortLogic>& dst) {
  // The canvas's own test: a pair it would refuse is refused before any wire
  // of either port is cleared.
  if (!src->is_valid_end_port(*dst)) return nullptr;
  // Returning here, before a step is recorded, keeps a repeated connect from breaking and remaking
  // the same wire on single-wire ports.
  if (auto existing = wire_between(*src, *dst)) return existing;
  const GraphRef graph = GraphRef::of_port(*src);
  // One step with what the wire sets off: the ports it re-types and the
  // wires that no longer fit.
  record_wire_step(graph.host(),
                   QStringLiteral("Connect ") + QString::fromStdString(src->name()) + QStringLiteral(" to ") +
                       QString::fromStdString(dst->name()),
                   [&] {
                     // The wires that a single-wire port gives up are broken
                     // in the step, so undo brings them back.
                     std::vector<std::shared_ptr<Connection>> displaced;
                     // The list is completed before anything is broken, since breaking a wire
                     // changes the connections being walked.
                     for (const auto* port : {src.get(), dst.get()})
                       if (takes_one_wire(*port))
                         for (const auto& wire : port->connections())
                           if (wire && std::find(displaced.begin(), displaced.end(), wire) == displaced.end())
                             displaced.push_back(wire);
                     // The breaks precede the creation so that a single-wire port is free when the
                     // new wire arrives.
                     for (const auto& wire : displaced) new BreakConnectionCommand(wire, graph);
                     new CreateConnectionCommand(src, dst, graph);
                   });
  // Looked up afresh, because type changes within the step may have removed the new wire; the
  // result is then null.
  return wire_between(*src, *dst);
}

// The returned wire says only that one was begun and handed to `dst`; whether both ends hold is
// what connect_outcome_error checks.
std::shared_ptr<Connection> connect_directly(const std::shared_ptr<PortLogic>& src,
                                             const std::shared_ptr<PortLogic>& dst) {
  if (!src->is_valid_end_port(*dst)) return nullptr;
  auto wire = src->set_connection(true);
  src->set_current_connection(wire);
  if (!wire) return nullptr;
  wire->connect_ports(dst, true);
  return wire;
}

void detach_wire(const std::shared_ptr<Connection>& wire) {
  if (!wire) return;
  if (auto* view = wire->view()) view->remove_from_scene();
  // Both ends are read before either port lets go, so the second is still known whatever the first
  // removal does to the wire.
  auto start = wire->start_port();
  auto end = wire->end_port();
  if (start) start->remove_connection(wire, false);
  if (end) end->remove_connection(wire, false);
}

std::string missing_parameter_text(const std::string& param, const NodeLogic& node) {
  return "Parameter '" + param + "' not found on node '" + node.name + "'";
}

void refuse_non_finite(const std::string& type_str, const std::string& data_structure, const ordered_json& value,
                       const char* member) {
  const std::string refused = std::string("'") + member + "' is not a finite number: ";
  if (!json_is_finite(value)) throw std::invalid_argument(refused + value.dump());
  if (type_str != "float" || data_structure != "single" || !value.is_string()) return;
  // The lock is taken only for text bound for a single float. It is declared outside the try block
  // so that a caught Python exception is also released under it.
  py::gil_scoped_acquire gil;
  double number = 0.0;
  try {
    // Python's own float() decides, so the text is read as Python reads it: "1e999" becomes
    // infinity and is refused below, while "abc" raises and is left to the typed value.
    number = variable_types::builtin("float")(py::str(value.get<std::string>())).cast<double>();
  } catch (py::error_already_set&) {
    return;  // not a number at all: the typed value has its own answer
  }
  if (!std::isfinite(number)) throw std::invalid_argument(refused + value.get<std::string>());
}

std::optional<ordered_json> stated_value(const std::string& type_str, const std::string& data_structure,
                                         const ordered_json& value) {
  if (type_str != "bool" || data_structure != "single") return value;
  const std::optional<bool> truth = stated_truth(value);
  if (!truth) return std::nullopt;
  return ordered_json(*truth);
}

std::string unstated_truth_text(const ordered_json& value) {
  constexpr size_t LIMIT = 80;
  std::string shown = python_repr(value);
  // LIMIT counts bytes, and a plain cut at byte 80 could fall inside a multi-byte character, so
  // the cutting point comes from utf8::cut_before.
  if (shown.size() > LIMIT) shown = shown.substr(0, utf8::cut_before(shown, LIMIT)) + "...";
  return std::string("takes true or false, written ") + TRUTH_WORDS + ": " + shown + " is none of them";
}

ordered_json caller_parameter_value(const PortLogic& port, const ordered_json& value) {
  if (auto stated = stated_value(port.type_str(), port.data_structure_str(), value)) return std::move(*stated);
  throw PortValueRefusedError("Parameter '" + port.name() + "' of type '" + port.type_str() + "' " +
                              unstated_truth_text(value));
}

// The lock is held until return because `given` is a Python object and must be released under it.
// Every check that can throw comes before set_value.
void set_parameter_value(PortLogic& port, const ordered_json& given_value) {
  const ordered_json value = caller_parameter_value(port, given_value);
  py::gil_scoped_acquire gil;
  refuse_non_finite(port.type_str(), port.data_structure_str(), value);
  py::object given = to_python(value);
  if (auto refused = port.value_refusal(given)) throw PortValueRefusedError(*refused);
  // Equality is Python's, where 1 == 1.0 == True: a port holding 1 that is given 1.0 keeps the 1,
  // and set_value is not called.
  if (holds_value(port, given)) return;
  port.set_value(std::move(given));
}

bool holds_value(const PortLogic& port, const py::object& value) {
  try {
    return port.get_value().equal(value);
  } catch (py::error_already_set&) {
    return false;  // values that cannot be compared are set
  }
}

// Gives the refusal as text, where caller_parameter_value throws. The truth check comes first
// since it needs no interpreter lock.
std::optional<std::string> variable_value_refusal(const std::string& name, const VariableType& type,
                                                  const ordered_json& value) {
  if (!stated_value(type.get_type_str(), type.get_data_structure_str(), value))
    return "Variable '" + name + "' of type '" + type.get_type_str() + "' " + unstated_truth_text(value);
  py::gil_scoped_acquire gil;
  py::object given = to_python(value);
  auto why = type.refusal_of(given);
  if (!why) return std::nullopt;
  return "Variable '" + name + "' of type '" + type.get_type_str() + "' cannot take the value " +
         shown_value(given) + ": " + *why;
}

// `mark` must be taken before the connect, or its breaks are missed. Text comes back even when the
// wire stands but others were lost, so a result here does not mean that the connect failed.
std::optional<std::string> connect_outcome_error(const PortLogic& src, const PortLogic& dst, uint64_t mark) {
  std::string broken;
  // The log tag is dropped and the lines are joined by spaces: "[PortLogic] A" and "[PortLogic] B"
  // give "A B".
  for (std::string line : wire_breaks_since(mark)) {
    const std::string tag = "[PortLogic] ";
    if (line.starts_with(tag)) line.erase(0, tag.size());
    broken += (broken.empty() ? "" : " ") + line;
  }
  auto wire = wire_between(src, dst);
  const bool made = wire && wire->start_port() && wire->end_port();
  if (!made)
    return "The connection did not hold once the ports had taken their types \u2014 src='" + src.name() +
           "', dst='" + dst.name() + "'" + (broken.empty() ? "" : ". " + broken);
  if (!broken.empty()) return "Connected, but the type change broke other connections. " + broken;
  return std::nullopt;
}

ordered_json removed_connections_since(uint64_t mark) {
  ordered_json records = ordered_json::array();
  for (const WireBreak& removed : wire_break_records_since(mark)) {
    std::string message = removed.line;
    const std::string tag = "[PortLogic] ";
    if (message.starts_with(tag)) message.erase(0, tag.size());
    // An end whose node id is not known is written as JSON null, so every record has the same
    // keys.
    auto id = [](const std::optional<NodeId>& node_id) { return node_id ? ordered_json(*node_id) : ordered_json(); };
    records.push_back({{"src_node_id", id(removed.from_node_id)},
                       {"src_port_name", removed.from_port},
                       {"dst_node_id", id(removed.to_node_id)},
                       {"dst_port_name", removed.to_port},
                       {"message", message}});
  }
  return records;
}

// With nothing removed the answer is left untouched, so callers test for the key. `answer` must be
// a JSON object or null, as indexing any other kind by name throws.
void name_removed_connections(ordered_json& answer, uint64_t mark) {
  ordered_json removed = removed_connections_since(mark);
  if (!removed.empty()) answer["removed_connections"] = std::move(removed);
}

namespace {

using Clock = std::chrono::steady_clock;
// How long an answer waits for what node packages put off: far longer
// than a chain of managers passing a change on takes, short enough that a
// package that keeps putting calls off holds no answer up for long.
constexpr auto DEFERRED_CALLS_LIMIT = std::chrono::seconds(5);

// The first check waits for a turn of the event loop even when nothing is pending, so `then` does
// not run inside the caller's own call. The deadline is handed on unchanged, which bounds the
// whole chain and not each turn; once it passes, `then` runs with calls still pending.
void poll_deferred_calls(QPointer<QObject> context, std::function<void()> then, Clock::time_point deadline) {
  if (!context) return;
  // With `context` as the receiver, Qt drops the call if that object is destroyed before the timer
  // fires.
  QTimer::singleShot(0, context.data(), [context, then = std::move(then), deadline]() mutable {
    if (pending_deferred_calls() > 0 && Clock::now() < deadline) {
      poll_deferred_calls(context, std::move(then), deadline);
      return;
    }
    then();
  });
}

}  // namespace

void after_deferred_calls(QObject* context, std::function<void()> then) {
  poll_deferred_calls(QPointer<QObject>(context), std::move(then), Clock::now() + DEFERRED_CALLS_LIMIT);
}

// Other events are handled inside this call, so nodes, ports and wires may change or go before it
// returns. It returns in the same way when the limit passes with calls still pending.
void wait_for_deferred_calls() {
  const auto deadline = Clock::now() + DEFERRED_CALLS_LIMIT;
  while (pending_deferred_calls() > 0 && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// `wire` must not be null, unlike in detach_wire. The tab is found through the start port; a wire
// without one gets an empty GraphRef.
void break_undoably(const std::shared_ptr<Connection>& wire) {
  auto start = wire->start_port();
  GraphRef graph = start ? GraphRef::of_port(*start) : GraphRef();
  // With the ports the break re-types (an input its wire had given a type
  // it does not take of its own), one step.
  record_wire_step(graph.host(), QStringLiteral("Break connection"), [&] { new BreakConnectionCommand(wire, graph); });
}

}  // namespace quorvel::ui
