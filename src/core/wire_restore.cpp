#include "core/wire_restore.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "core/connection.h"
#include "core/load_report.h"
#include "core/port_logic.h"
#include "core/tab_graph_load.h"
#include "foundation/json_reader.h"
#include "foundation/text_bounds.h"

namespace quorvel {

namespace {

std::string port_label(const PortLogic& port) {
  std::string shown = port.display_name();
  return shown.empty() ? port.name() : shown;
}

// A port as a report names it: its label, else what kind of port it is
// (execution ports are often unnamed).
std::string port_text(const PortLogic& port) {
  const std::string label = port_label(port);
  if (!label.empty()) return label;
  const std::string& kind = port.port_type();
  if (kind == "parameters") return "input";
  if (kind == "outputs") return "output";
  return kind;
}

std::string node_label(const std::shared_ptr<NodeLogic>& node, const std::string& fallback = "Unknown") {
  return node ? node->name : fallback;
}

// The outdated context of a broken wire: whether either end carries the
// outdated-version mark, and {name, old, new} per marked node ("?" for a
// version the mark does not know).
std::pair<bool, nlohmann::ordered_json> outdated_context(const std::shared_ptr<NodeLogic>& start,
                                                         const std::shared_ptr<NodeLogic>& end) {
  bool is_update = false;
  nlohmann::ordered_json info = nlohmann::ordered_json::array();
  auto shown = [](const std::string& version) { return version.empty() ? std::string("?") : version; };
  for (const auto& node : {start, end}) {
    if (!node || !node->outdated_mark()) continue;
    is_update = true;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["name"] = node->name;
    entry["old"] = shown(node->outdated_mark()->stored_version);
    entry["new"] = shown(node->outdated_mark()->current_version);
    info.push_back(std::move(entry));
  }
  return {is_update, info};
}

// A broken-connection record of a wire whose nodes exist but whose ports do
// not fit ("missing_port" with null ports, or "type_mismatch").
nlohmann::ordered_json port_broken_record(const char* kind, const std::shared_ptr<NodeLogic>& start,
                                          const std::shared_ptr<NodeLogic>& end, nlohmann::ordered_json start_port,
                                          nlohmann::ordered_json end_port) {
  auto [is_update, info] = outdated_context(start, end);
  nlohmann::ordered_json broken = nlohmann::ordered_json::object();
  broken["type"] = kind;
  broken["start_node"] = node_label(start);
  broken["end_node"] = node_label(end);
  // Nodes of one name are told apart by their ids.
  if (start) broken["start_node_id"] = start->id_in_grid;
  if (end) broken["end_node_id"] = end->id_in_grid;
  broken["start_port"] = std::move(start_port);
  broken["end_port"] = std::move(end_port);
  broken["is_update"] = is_update;
  broken["outdated_info"] = std::move(info);
  return broken;
}

// A port that takes one wire, and one that holds it already.
bool single(const PortLogic& port) { return !port.can_start_multi_connection() && !port.can_receive_multi_connection(); }
bool taken(const PortLogic& port) { return port.has_connections() && single(port); }

// Whether the wire would change its end's type or structure: a wire that
// held when saved left the port as the file has it.
bool retypes(const PortLogic& start, const PortLogic& end) {
  return (start.type_str() != end.type_str() && !end.keeps_own_type()) ||
         start.data_structure_str() != end.data_structure_str();
}

const std::shared_ptr<PortLogic>* port_of_item(const std::optional<RegisteredItem>& item) {
  return item ? std::get_if<std::shared_ptr<PortLogic>>(&*item) : nullptr;
}

}  // namespace

WireRestore::WireRestore(const TabGraphLoad& load, const std::vector<NodePtr>& nodes, std::string tab_name,
                         NodeRelayoutHold& relayouts)
    : load_(load), tab_name_(std::move(tab_name)), relayouts_(relayouts) {
  for (const auto& node : nodes) index_.emplace(node->id_in_grid, node);
}

WireRestore::Outcome WireRestore::run(const nlohmann::ordered_json& records) {
  joinable_.reserve(records.size());
  size_t number = 0;
  for (const auto& stored : records) read_record(++number, stored);
  choose_holders();
  note_inputs_as_stored();
  join_all();
  name_taken_back();
  name_retyped_inputs();
  auto by_record = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(outcome_.broken.begin(), outcome_.broken.end(), by_record);
  std::stable_sort(outcome_.lines.begin(), outcome_.lines.end(), by_record);
  return std::move(outcome_);
}

// ---- reading the records --------------------------------------------------------

void WireRestore::read_record(size_t number, const nlohmann::ordered_json& stored) {
  WireRecord wire;
  try {
    if (const auto raw = find_raw_number(stored)) throw std::invalid_argument(out_of_range_text(*raw));
    wire = read_wire_record(stored);
  } catch (const std::exception& error) {
    print_skipped(number, error.what());
    keep_as_written(number, stored, nullptr);
    name(number, LoadEntryKind::unreadable_record, error.what());
    return;
  }
  try {
    find_ends(number, stored, wire);
  } catch (py::error_already_set& error) {
    keep_failed(number, stored, &wire, error.what());
  } catch (const std::exception& error) {
    keep_failed(number, stored, &wire, error.what());
  }
}

// The nodes and ports a record names; a record whose ends are there waits
// for its turn, the others are kept. The report names each end by its node
// and port, or by the ids the record holds where these do not exist.
void WireRestore::find_ends(size_t number, const nlohmann::ordered_json& stored, WireRecord wire) {
  auto start_node = lookup(wire.start_node);
  auto end_node = lookup(wire.end_node);
  if (!start_node || !end_node) {
    keep_with_missing_node(number, stored, wire, start_node, end_node);
    return;
  }
  std::optional<int> start_moved, end_moved;
  auto start_item = port_named(start_node, wire.start_port, &start_moved);
  auto end_item = port_named(end_node, wire.end_port, &end_moved);
  auto* start_port_p = port_of_item(start_item);
  auto* end_port_p = port_of_item(end_item);
  auto end_text = [](const std::shared_ptr<PortLogic>* port, int stored_port) {
    return port ? port_text(**port) : "port " + std::to_string(stored_port);
  };
  if (!start_port_p || !end_port_p) {
    const bool start_missing = !start_port_p;
    keep_broken(number, stored, wire,
                "node '" + shown_name((start_missing ? start_node : end_node)->name) + "' (" +
                    std::to_string(start_missing ? wire.start_node : wire.end_node) + ") has no port " +
                    std::to_string(start_missing ? wire.start_port : wire.end_port));
    outcome_.broken.emplace_back(number, port_broken_record("missing_port", start_node, end_node,
                                                            end_text(start_port_p, wire.start_port),
                                                            end_text(end_port_p, wire.end_port)));
    return;
  }
  for (const auto& [moved, node, port, stored_port] :
       {std::tuple{start_moved, start_node, *start_port_p, wire.start_port},
        std::tuple{end_moved, end_node, *end_port_p, wire.end_port}}) {
    if (moved && *moved != stored_port)
      std::cout << "[LOAD] Recovered connection by name: " << node_label(start_node) << "["
                << port_label(**start_port_p) << "] -> " << node_label(end_node) << "[" << port->name()
                << "] (was port_id " << stored_port << ")" << std::endl;
    // The record a save writes names the port by its place there.
    const int written = load_.written_port_id(*node, stored_port);
    if (written != stored_port)
      name_port_numbered_otherwise(number, LoadEntryKind::port_moved, *node, stored_port, written,
                                   "'" + shown_name(port_text(*port)) + "' of node '" + shown_name(node->name) +
                                       "' (" + std::to_string(node->id_in_grid) + ") was port " +
                                       std::to_string(stored_port) + " and is port " + std::to_string(written));
  }
  joinable_.push_back(Joinable{number, &stored, std::move(wire), start_node, end_node, *start_port_p, *end_port_p});
}

void WireRestore::keep_with_missing_node(size_t number, const nlohmann::ordered_json& stored, const WireRecord& wire,
                                         const NodePtr& start_node, const NodePtr& end_node) {
  // A wire of a node record that could not be loaded stays with it; that
  // record is named already.
  if (load_.is_unreadable_node(wire.start_node) || load_.is_unreadable_node(wire.end_node))
    keep_as_written(number, stored, &wire);
  else
    keep_broken(number, stored, wire,
                "node " + std::to_string(!start_node ? wire.start_node : wire.end_node) + " does not exist");
  auto node_text = [](const NodePtr& node, std::int64_t stored_id) {
    return node ? node->name : "node " + std::to_string(stored_id);
  };
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["start_node"] = node_text(start_node, wire.start_node);
  record["end_node"] = node_text(end_node, wire.end_node);
  record["start_node_id"] = start_node ? start_node->id_in_grid : wire.start_node;
  record["end_node_id"] = end_node ? end_node->id_in_grid : wire.end_node;
  auto port_of = [&](const NodePtr& node, int stored_port) {
    std::optional<int> moved;
    const auto item = node ? port_named(node, stored_port, &moved) : std::nullopt;
    const auto* port = port_of_item(item);
    return port ? port_text(**port) : "port " + std::to_string(stored_port);
  };
  record["start_port"] = port_of(start_node, wire.start_port);
  record["end_port"] = port_of(end_node, wire.end_port);
  outcome_.broken.emplace_back(number, std::move(record));
}

// ---- making the wires ---------------------------------------------------------------

// Where records claim one port that takes one wire, the first that fits its
// ports as the file has them holds it (else the first): one that would
// re-type the port never takes it from one that fits, whatever their order.
// The others find it taken. A port that holds one wire already keeps it.
void WireRestore::choose_holders() {
  for (const Joinable& record : joinable_) {
    const bool fits = PortLogic::ends_fit(*record.start_port, *record.end_port);
    const bool as_saved = fits && !retypes(*record.start_port, *record.end_port);
    for (const PortLogic* port : {record.start_port.get(), record.end_port.get()}) {
      if (!fits || !single(*port)) continue;
      auto [at, first] = holder_.emplace(port, &record);
      if (!first && as_saved && retypes(*at->second->start_port, *at->second->end_port)) at->second = &record;
    }
  }
}

// The inputs the wires end at as the file has them, to tell a wire that
// left one other than the file has it.
void WireRestore::note_inputs_as_stored() {
  for (Joinable& record : joinable_) {
    record.end_type = record.end_port->type_str();
    record.end_structure = record.end_port->data_structure_str();
  }
}

// The wires are made in the order of their records, as node packages see
// them come when they are drawn.
void WireRestore::join_all() {
  for (Joinable& record : joinable_) {
    try {
      join(record);
    } catch (py::error_already_set& error) {
      if (!record.joined) keep_failed(record.number, *record.stored, &record.wire, error.what());
    } catch (const std::exception& error) {
      if (!record.joined) keep_failed(record.number, *record.stored, &record.wire, error.what());
    }
  }
}

void WireRestore::join(Joinable& record) {
  const std::string start_label = port_text(*record.start_port);
  const std::string end_label = port_text(*record.end_port);
  // The test a type change keeps wires by: a wire that held when saved
  // comes back, and a wire whose ends do not fit never goes elsewhere.
  if (!PortLogic::ends_fit(*record.start_port, *record.end_port)) {
    keep_broken(record.number, *record.stored, record.wire,
                "the types of '" + shown_name(start_label) + "' and '" + shown_name(end_label) + "' do not fit");
    outcome_.broken.emplace_back(record.number, port_broken_record("type_mismatch", record.start_node,
                                                                   record.end_node, start_label, end_label));
    return;
  }
  const bool start_taken = taken(*record.start_port) || held_by_another(record, *record.start_port);
  if (start_taken || taken(*record.end_port) || held_by_another(record, *record.end_port)) {
    keep_broken(record.number, *record.stored, record.wire,
                std::string(start_taken ? "its start" : "its end") + " '" +
                    shown_name(start_taken ? start_label : end_label) + "' of node '" +
                    shown_name((start_taken ? record.start_node : record.end_node)->name) + "' (" +
                    std::to_string(start_taken ? record.wire.start_node : record.wire.end_node) +
                    ") is taken by another wire");
    outcome_.broken.emplace_back(record.number, port_broken_record("port_taken", record.start_node, record.end_node,
                                                                   start_label, end_label));
    return;
  }
  relayouts_.add(record.start_node);
  relayouts_.add(record.end_node);
  auto connection = record.start_port->set_connection(true);
  if (!connection) {
    keep_failed(record.number, *record.stored, &record.wire, "its start port makes no wire");
    return;
  }
  connection->connect_ports(record.end_port, true);
  outcome_.made_from.emplace(connection.get(), record.number);
  record.made = connection;
  record.joined = true;
  for (const auto& [px, py_] : record.wire.points)
    if (std::isfinite(px) && std::isfinite(py_)) connection->bend_points.emplace_back(px, py_);
  connection->kept_record_members = wire_record_extras(*record.stored);
  connection->update_path();
  name_lacked_members(record);
}

// What the record lacks the wire has of its own; the save writes it.
void WireRestore::name_lacked_members(const Joinable& record) {
  const WireRecord& wire = record.wire;
  const std::string lacked = wire.lacks_type && wire.lacks_points ? "'type' or 'intermediate_points'"
                             : wire.lacks_type                   ? "'type'"
                             : wire.lacks_points                 ? "'intermediate_points'"
                                                                 : "";
  if (lacked.empty()) return;
  name(record.number, LoadEntryKind::wire_member_supplied,
       lacked + "; it is restored" + (wire.lacks_points ? " without bend points" : "") + ", and the save writes " +
           (wire.lacks_type ? "its start port's type" : "") + (wire.lacks_type && wire.lacks_points ? " and " : "") +
           (wire.lacks_points ? "an empty list of bend points" : ""));
}

// A wire made that a later one took away again (its ports re-typed so it
// no longer fits: a hand-made file, or one older than the rules) stays in
// the file as it was, and is named, as one that never fitted is.
void WireRestore::name_taken_back() {
  for (Joinable& record : joinable_) {
    if (!record.joined) continue;
    auto connection = record.made.lock();
    if (connection && connection->start_port() && connection->end_port()) continue;
    record.joined = false;
    const std::string start_label = port_text(*record.start_port);
    const std::string end_label = port_text(*record.end_port);
    keep_broken(record.number, *record.stored, record.wire,
                "the types of '" + shown_name(start_label) + "' and '" + shown_name(end_label) +
                    "' no longer fit once the tab's other wires were made");
    outcome_.broken.emplace_back(record.number, port_broken_record("type_mismatch", record.start_node,
                                                                   record.end_node, start_label, end_label));
  }
}

// A wire that left its input of another type or structure than the file has
// it (once every wire is made: a node package may re-type an input again as
// its next wire comes) is a change of the file, and named.
void WireRestore::name_retyped_inputs() {
  std::unordered_set<const PortLogic*> told;
  for (const Joinable& record : joinable_) {
    const PortLogic& end_port = *record.end_port;
    if (!record.joined || !told.insert(&end_port).second) continue;
    if (end_port.type_str() == record.end_type && end_port.data_structure_str() == record.end_structure) continue;
    name(record.number, LoadEntryKind::input_retyped,
         "'" + shown_name(port_text(end_port)) + "' of node '" + shown_name(record.end_node->name) + "' (" +
             std::to_string(record.wire.end_node) + ") a " + end_port.data_structure_str() + " " +
             end_port.type_str() + " where the file has a " + record.end_structure + " " + record.end_type);
  }
}

// ---- what the steps share ------------------------------------------------------------

WireRestore::NodePtr WireRestore::lookup(std::int64_t stored) const {
  auto it = index_.find(load_.node_id_now(stored));
  return it == index_.end() ? nullptr : it->second;
}

// The port a record names on a node: by its id, or by its name where the
// node's package moved it to another id (never another port because its
// type fits). `moved` hears the id it has now.
std::optional<RegisteredItem> WireRestore::port_named(const NodePtr& node, int stored,
                                                      std::optional<int>* moved) const {
  if (const auto now = load_.moved_port(*node, stored)) {
    if (*now < 0) return std::nullopt;
    *moved = *now;
    return node->get_port_by_id(*now);
  }
  return node->get_port_by_id(stored);
}

bool WireRestore::held_by_another(const Joinable& record, const PortLogic& port) const {
  auto it = holder_.find(&port);
  return it != holder_.end() && it->second != &record;
}

void WireRestore::name(size_t number, LoadEntryKind kind, std::string what) { name(number, kind, {}, std::move(what)); }

void WireRestore::name(size_t number, LoadEntryKind kind, LoadPlace where, std::string what) {
  where.tab = tab_name_;
  where.list = 'c';
  where.record = number;
  outcome_.lines.emplace_back(number, LoadEntry{kind, std::move(where), std::move(what)});
}

// The entry carries the numbers its sentence gives, for readers of the
// entries.
void WireRestore::name_port_numbered_otherwise(size_t number, LoadEntryKind kind, const NodeLogic& node, int stored,
                                               int written, std::string what) {
  LoadPlace where;
  where.node_id = node.id_in_grid;
  where.port_id = stored;
  where.saved_port_id = written;
  name(number, kind, std::move(where), std::move(what));
}

// The skipped records are printed as far as the report tells them.
void WireRestore::print_skipped(size_t number, const char* why) {
  if (printed_++ < LoadReport::MAX_LINES_PER_KIND)
    std::cout << "[LOAD] Skipped connection record " << number << " of tab '" << tab_name_ << "': " << why
              << std::endl;
}

// A kept record names its ports as the save lays out the nodes it joins:
// one whose numbering the load changed (a record's entries no port holds, a
// package's other order) names them by their ids in the save.
void WireRestore::keep_as_written(size_t number, const nlohmann::ordered_json& stored, const WireRecord* wire) {
  nlohmann::ordered_json record = stored;
  if (wire)
    for (const auto& [end, node_id, port] : {std::tuple{"start_port", wire->start_node, wire->start_port},
                                             std::tuple{"end_port", wire->end_node, wire->end_port}}) {
      const auto node = lookup(node_id);
      if (!node) continue;
      const int written = load_.written_port_id(*node, port);
      if (written == port) continue;
      record[end]["port_id"] = written;
      name_port_numbered_otherwise(number, LoadEntryKind::kept_wire_renumbered, *node, port, written,
                                   "port " + std::to_string(port) + " of node '" + shown_name(node->name) + "' (" +
                                       std::to_string(node->id_in_grid) + ") as port " + std::to_string(written) +
                                       ", the number that place has in the node's record now");
    }
  outcome_.kept.emplace_back(number - 1, std::move(record));
}

// A wire that cannot be made stays in the file as it was, and is named.
void WireRestore::keep_broken(size_t number, const nlohmann::ordered_json& stored, const WireRecord& wire,
                              const std::string& why) {
  keep_as_written(number, stored, &wire);
  std::string text = why;
  for (const std::int64_t id : {wire.start_node, wire.end_node})
    if (load_.is_shared_id(id)) {
      text += "; the id " + std::to_string(id) +
              " is held by more than one node record of the tab, and its wires stay with the first";
      break;
    }
  name(number, LoadEntryKind::wire_not_restored, std::move(text));
}

// A record whose wire could not be made for an error of the node or port
// model stays in the file as it was.
void WireRestore::keep_failed(size_t number, const nlohmann::ordered_json& stored, const WireRecord* wire,
                              const char* why) {
  print_skipped(number, why);
  keep_as_written(number, stored, wire);
  name(number, LoadEntryKind::wire_not_restored, why);
}

}  // namespace quorvel
