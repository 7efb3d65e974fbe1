#pragma once
// Edits that automated callers (the assistant's graph interface and the test
// interface) make on a tab by node id and port name: the catalogue look-up
// of a node type, port resolution with the execution-port aliases, and
// wiring and unwiring as undo steps under the editor's own rules.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/node_id.h"

class QObject;

namespace pybind11 {
class object;
}

namespace quorvel {

using ordered_json = nlohmann::ordered_json;
class Connection;
class NodeLogic;
class PortLogic;
class TabGraph;
class VariableType;

namespace ui {

// A deep copy of the catalogue's first definition whose "type" is exactly
// `type`, with "fields" set to `fields_when_missing` where the definition has
// none; nullopt when no definition has that type. Throws when the node
// catalogue cannot be read.
std::optional<ordered_json> catalogue_node_copy(const std::string &type,
                                                const ordered_json &fields_when_missing);

// Two nodes of one tab and a port of each.
struct PortPair {
  std::shared_ptr<NodeLogic> src_node;
  std::shared_ptr<NodeLogic> dst_node;
  std::shared_ptr<PortLogic> src;
  std::shared_ptr<PortLogic> dst;
};

// The nodes `src_id` and `dst_id` of `graph` itself (not of other tabs);
// false when either is missing.
bool find_node_pair(const TabGraph &graph, NodeId src_id, NodeId dst_id, PortPair &pair);

// Fills the ports of a found pair: the source is the output, else the
// parameter, of that exact name, else the main exit for "exec_out", "exit" or
// "main_exit" in any letter case; the destination the parameter, else the
// output, else the main entry for "exec_in", "entry" or "main_entry". A port
// stays null when nothing matches.
void resolve_ports(PortPair &pair, const std::string &src_name, const std::string &dst_name);

// Wires `src` to `dst` as the editor would: null, with nothing changed, for a
// pair the editor refuses; the existing wire when the two are joined already;
// otherwise one undo step that breaks the wires a single-wire port of the two
// must give up and makes the new wire.
std::shared_ptr<Connection> connect_undoably(const std::shared_ptr<PortLogic> &src,
                                             const std::shared_ptr<PortLogic> &dst);

// Wires `src` to `dst` straight on the ports, without an undo step, the way
// a drag from `src` does: null, with nothing changed, for a pair the editor
// refuses, or when `src` yields no wire. A single-wire port lets go of its
// older wire.
std::shared_ptr<Connection> connect_directly(const std::shared_ptr<PortLogic> &src,
                                             const std::shared_ptr<PortLogic> &dst);

// Why a connect of `src` to `dst` did not end as asked, once it and the type
// changes it set off are over: the wire is not there, or other wires had to
// go (the lines of wire_breaks_since(`mark`)). nullopt when neither.
std::optional<std::string> connect_outcome_error(const PortLogic &src, const PortLogic &dst, uint64_t mark);

// Takes the wire and its bend points off the canvas and lets both ends go of
// it, without asking it to unconnect itself and without an undo step.
void detach_wire(const std::shared_ptr<Connection> &wire);

// "Parameter '<param>' not found on node '<node name>'".
std::string missing_parameter_text(const std::string &param, const NodeLogic &node);

// A value from an outside caller (the test interface, the graph
// interface's tools) as a typed value of `type_str` and `data_structure`
// takes it: a single "bool" takes only a truth the value states
// (stated_truth), as JSON true or false, where Python's truth would make
// the text "false" true; any other type takes the value as it is. Nothing
// when a bool is given no truth.
std::optional<ordered_json> stated_value(const std::string &type_str, const std::string &data_structure,
                                         const ordered_json &value);
// What a bool refused by stated_value says of `value`: "takes true or
// false, written ...: <value> is none of them".
std::string unstated_truth_text(const ordered_json &value);

// Hands the JSON value, as a caller states it (stated_value), to the port
// (the typed value converts it; the node and its behaviour hear of it),
// under the interpreter lock; no undo step. A value the port would not keep
// is refused: PortValueRefusedError, whose text names the port and its
// type, and the port is unchanged; so is a value refuse_non_finite refuses
// (std::invalid_argument). The value the port already holds changes
// nothing: no hook hears of it.
void set_parameter_value(PortLogic &port, const ordered_json &value);
// The value as the parameter `port` takes it from a caller (stated_value),
// or PortValueRefusedError naming the parameter and the words it takes.
ordered_json caller_parameter_value(const PortLogic &port, const ordered_json &value);
// Whether the port holds a value equal to `value` (Python's ==). Needs the GIL.
bool holds_value(const PortLogic &port, const pybind11::object &value);

// The wires that type and structure changes removed since
// wire_break_count() was `mark`, one record each: "src_node_id",
// "src_port_name", "dst_node_id", "dst_port_name" (the wire's two ends as it
// ran) and "message".
ordered_json removed_connections_since(uint64_t mark);
// Adds those records to an answer as "removed_connections" when there are any.
void name_removed_connections(ordered_json &answer, uint64_t mark);
// Runs `then` on the interface thread once the calls node packages put off
// "by 0 ms" have run, those they put off in turn included (an edit a
// manager passes on to the nodes wired to it), or once a few seconds have
// passed; nothing runs when `context` goes first.
void after_deferred_calls(QObject *context, std::function<void()> then);
// The same, waiting here: runs the event loop until then.
void wait_for_deferred_calls();

// Why the variable `name` would not keep the JSON `value` (its typed value
// refuses it, or it states no truth for a bool: stated_value), naming the
// variable and its type; nullopt when it would. Such a value is given to
// the variable as stated_value gives it.
std::optional<std::string> variable_value_refusal(const std::string &name, const VariableType &type,
                                                  const ordered_json &value);

// std::invalid_argument naming `member` when the value is or holds a number
// that is not finite, or when a "float" value of the single structure would
// become one (float() reads "nan", "inf" and "1e999"): a project file
// cannot hold such numbers. Needs the GIL for text values.
void refuse_non_finite(const std::string &type_str, const std::string &data_structure,
                       const ordered_json &value, const char *member = "value");

// The first wire of `src` whose start or end is `dst` itself, or null.
std::shared_ptr<Connection> wire_between(const PortLogic &src, const PortLogic &dst);

// Breaks the wire as one undo step (both ends let go, the item leaves the
// canvas; undo makes it again).
void break_undoably(const std::shared_ptr<Connection> &wire);

}  // namespace ui
}  // namespace quorvel
