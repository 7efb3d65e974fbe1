// A tab's graph read from its records: nodes, their wires (restored once
// every tab's nodes exist) and comment boxes, with what a load could not
// take as it was kept and named.

#include "core/tab_graph_load.h"
#include "core/tab_graph.h"
#include <QCoreApplication>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>
#include <tuple>
#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/graph_records.h"
#include "core/manager_loader.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/document_thread.h"
#include "foundation/json_reader.h"
#include "foundation/json_truth.h"
#include "foundation/json_writer.h"
#include "foundation/py_json.h"
#include "foundation/python_repr.h"
#include "foundation/shared_text.h"
#include "foundation/text_bounds.h"

namespace quorvel {

namespace {

// Whether a number of a record reads as a double without losing a digit.
bool held_exactly(const ordered_json& number) {
  if (number.is_number_unsigned()) {
    const std::uint64_t value = number.get<std::uint64_t>();
    const double near = static_cast<double>(value);
    return near < 18446744073709551616.0 && static_cast<std::uint64_t>(near) == value;
  }
  if (number.is_number_integer()) {
    const std::int64_t value = number.get<std::int64_t>();
    const double near = static_cast<double>(value);
    return near >= -9223372036854775808.0 && near < 9223372036854775808.0 && static_cast<std::int64_t>(near) == value;
  }
  return true;
}

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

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

// A kept entry that has a text name.
bool is_named(const ordered_json& entry) {
  return entry.is_object() && entry.contains("name") && entry["name"].is_string();
}

std::string node_label(const std::shared_ptr<NodeLogic>& node, const std::string& fallback = "Unknown") {
  return node ? node->name : fallback;
}

// The outdated context of a broken wire: whether either end carries the
// outdated-version mark, and {name, old, new} per marked node ("?" for a
// version the mark does not know).
std::pair<bool, ordered_json> outdated_context(const std::shared_ptr<NodeLogic>& start,
                                               const std::shared_ptr<NodeLogic>& end) {
  bool is_update = false;
  ordered_json info = ordered_json::array();
  auto shown = [](const std::string& version) { return version.empty() ? std::string("?") : version; };
  for (const auto& node : {start, end}) {
    if (!node || !node->outdated_mark()) continue;
    is_update = true;
    ordered_json entry = ordered_json::object();
    entry["name"] = node->name;
    entry["old"] = shown(node->outdated_mark()->stored_version);
    entry["new"] = shown(node->outdated_mark()->current_version);
    info.push_back(std::move(entry));
  }
  return {is_update, info};
}

// A broken-connection record of a wire whose nodes exist but whose ports do
// not fit ("missing_port" with null ports, or "type_mismatch").
ordered_json port_broken_record(const char* kind, const std::shared_ptr<NodeLogic>& start,
                                const std::shared_ptr<NodeLogic>& end, ordered_json start_port,
                                ordered_json end_port) {
  auto [is_update, info] = outdated_context(start, end);
  ordered_json broken = ordered_json::object();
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

}  // namespace

// ---- records in ------------------------------------------------------------------------

void TabGraph::clear_graph() {
  for (const auto& node : std::vector<NodePtr>(nodes_)) {
    // Every node goes, and its item with it: the ports let go of their
    // items first, so that no editor is shown and no node is laid out again
    // on the way out (a tab of thousands of nodes).
    for (auto* list : node->ports().port_lists())
      for (const auto& port : *list) {
        port->set_view(nullptr);
        port->remove_all_connections(false);
      }
    node->destroy();
  }
  nodes_.clear();
  by_id_.clear();
  variable_nodes_.clear();
  connections_.clear();
  comment_boxes_.clear();
  unreadable_nodes_.clear();
  unreadable_connections_.clear();
  unreadable_comments_.clear();
  report_.clear();
}

void TabGraph::load_nodes_from_json(const ordered_json& records) { load_node_records(records, nullptr); }

void TabGraph::load_nodes_from_own_json(ordered_json& records) { load_node_records(records, &records); }

void TabGraph::load_node_records(const ordered_json& records, ordered_json* own) {
  if (!records.is_array() || records.empty()) {
    if (!load_) load_ = std::make_shared<TabGraphLoad>();
    return;
  }
  py::gil_scoped_acquire gil;
  clear_graph();
  // A load begins: nothing an earlier one knew of its records holds now.
  load_ = std::make_shared<TabGraphLoad>();
  TabGraphLoad& load = *load_;
  if (own) load.node_record_texts.resize(records.size());
  load.hand_back = !workspace_ || workspace_->load_outgrows_closed();
  Q_EMIT graph_cleared();
  // Each node type's behaviour module is looked for once for the whole load.
  const manager_loader::LookupScope module_lookups;
  // One index of the catalogue for the whole load, made again only when the
  // data store hands out another catalogue document.
  DataDocument catalogue;
  const ordered_json no_catalogue = ordered_json::object();
  std::optional<CatalogueIndex> catalogue_index;
  // The stored ids of the records loaded so far.
  std::unordered_set<std::int64_t> loaded_ids;
  size_t index = 0;
  for (const auto& stored : records) {
    ++index;
    // One record that cannot be loaded costs that node only.
    try {
      if (!stored.is_object()) throw std::invalid_argument("the record is not an object");
      if (const auto raw = find_raw_number(stored)) throw std::invalid_argument(out_of_range_text(*raw));
      if (!stored.contains("position") || !stored["position"].is_object())
        throw std::invalid_argument("'position' is missing");
      const auto& position = stored["position"];
      if (!position.contains("x") || !position.contains("y") || !position["x"].is_number() ||
          !position["y"].is_number())
        throw std::invalid_argument("'position' lacks a numeric 'x' or 'y'");
      // A position a file holds as NaN or an infinity (written before such
      // values were refused) puts the node at the origin instead.
      const double x = finite_or(position["x"].get<double>(), 0.0);
      const double y = finite_or(position["y"].get<double>(), 0.0);
      std::vector<std::string> changes;
      for (const char* key : {"x", "y"}) {
        const double at = position[key].get<double>();
        if (!std::isfinite(at))
          changes.push_back(std::string("its position's '") + key + "' is " + python_float_repr(at) +
                            ", not a finite number; it stands at 0");
        // A place is a decimal number: an integer beyond what one holds
        // exactly stands at the nearest.
        else if (!held_exactly(position[key]))
          changes.push_back(std::string("its position's '") + key + "' " + position[key].dump() +
                            " is more than a decimal number holds exactly; it stands at " + python_float_repr(at));
      }
      std::optional<NodeId> stored_id;
      // A stored id the model cannot keep (negative, beyond the range): the
      // node gets a fresh one, and the tab's wires are mapped to it.
      std::optional<std::int64_t> renumber_from;
      std::optional<std::int64_t> stored_number;
      if (stored.contains("id_in_grid") && !stored["id_in_grid"].is_null()) {
        const ordered_json& id = stored["id_in_grid"];
        if (!id.is_number_integer()) throw std::invalid_argument("'id_in_grid' is not an integer");
        stored_id = node_id_from_json(id);
        if (!stored_id && !(id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
          renumber_from = id.get<std::int64_t>();
        if (!stored_id) {
          std::cout << "Node record " << index << " of tab '" << shown_tab_name() << "': the id " << id.dump()
                    << " is outside 0 to " << MAX_NODE_ID << "; the node gets a new id" << std::endl;
          changes.push_back("its id " + id.dump() + " is outside 0 to " + std::to_string(MAX_NODE_ID) +
                            "; it gets a new id" + (renumber_from ? ", and the wires that name it follow it" : ""));
        }
        // Of two records of one id the first is loaded: the wires that name
        // the id are the first's (they were restored to it before), and
        // the other is kept as it was.
        stored_number = stored_id ? std::optional<std::int64_t>(*stored_id) : renumber_from;
        if (stored_number && loaded_ids.count(*stored_number)) {
          load.shared_ids.insert(*stored_number);
          throw std::invalid_argument("its id " + id.dump() +
                                      " is that of an earlier node of the tab, which is loaded; the wires that name " +
                                      id.dump() + " stay with that one");
        }
      } else {
        changes.push_back("it has no id; it gets a new one");
      }
      const size_t count_before = nodes_.size();
      ordered_json record = stored;
      record.erase("position");
      record.erase("id_in_grid");
      // What the position holds beyond x and y goes back with it.
      ordered_json position_members = ordered_json::object();
      for (auto it = position.begin(); it != position.end(); ++it)
        if (it.key() != "x" && it.key() != "y") position_members[it.key()] = *it;
      if (is_variable_node_type(record_type_of(record)))
        load_variable_node(record, x, y, stored_id, index, std::move(position_members));
      else {
        DataDocument current = DataManager::get_data(data_keys::NODES);
        if (refresh_catalogue_for(current.get(), record_type_of(record),
                                  current == catalogue && catalogue_index ? &*catalogue_index : nullptr))
          current = DataManager::get_data(data_keys::NODES);
        // Referenced, never copied: the catalogue is large.
        const ordered_json& definitions = current ? *current : no_catalogue;
        if (!catalogue_index || current != catalogue) {
          catalogue = std::move(current);
          catalogue_index.emplace(definitions);
        }
        load_regular_node(load, std::move(record), x, y, stored_id, definitions, &*catalogue_index, index,
                          std::move(position_members), stored);
      }
      if (nodes_.size() > count_before) {
        const auto& node = nodes_.back();
        if (stored_number) loaded_ids.insert(*stored_number);
        if (renumber_from) load.renumbered_ids.emplace(*renumber_from, node->id_in_grid);
        if (!changes.empty()) report_.note_record('n', index);
        for (const auto& change : changes)
          report_.add(node_records_kind(), "Node '" + shown_name(node->name) + "' (" + std::to_string(node->id_in_grid) +
                                               ") of tab '" + shown_tab_name() + "', record " + std::to_string(index) +
                                               ": " + change);
        // Last: `stored` may be gone after it.
        if (own) load.take_node_record(index - 1, (*own)[index - 1]);
      }
    } catch (py::error_already_set& error) {
      keep_unreadable_node(load, stored, index, error.what());
    } catch (const std::exception& error) {
      keep_unreadable_node(load, stored, index, error.what());
    }
  }
  load.free_taken_records(false);
}

void TabGraphLoad::note_moved_ports(const NodeLogic& node, const std::vector<PortPlace>& stored) {
  // A port is known by its list, its name and how many of that name came
  // before it there: as the record laid them out, ids from 1 on...
  using Key = std::tuple<std::string, std::string, int>;
  std::map<Key, int> now;
  std::vector<Key> now_by_id;
  std::map<std::pair<std::string, std::string>, int> seen;
  int highest = 0;
  for (const int id : node.get_all_port_ids()) {
    highest = std::max(highest, id);
    const auto item = node.get_port_by_id(id);
    if (!item) continue;
    std::pair<std::string, std::string> place;
    if (const auto* port = std::get_if<std::shared_ptr<PortLogic>>(&*item)) {
      const std::string& list = (*port)->definition_list();
      place = list.empty() ? std::pair<std::string, std::string>("main", (*port)->port_type())
                           : std::pair<std::string, std::string>(list, entry_name_key(ordered_json{{"name", (*port)->name()}}));
    } else {
      place = {"fields", entry_name_key(ordered_json{{"name", std::get<std::shared_ptr<FieldLogic>>(*item)->name()}})};
    }
    const Key key{place.first, place.second, seen[place]++};
    now.emplace(key, id);
    if (id >= 1 && static_cast<size_t>(id) == now_by_id.size() + 1) now_by_id.push_back(key);
  }
  // The kept entries by their list and stored position.
  std::map<std::pair<std::string, size_t>, int> kept;
  const auto& entries = node.kept_record_entries();
  for (size_t k = 0; k < entries.size(); ++k)
    kept.emplace(std::pair{entries[k].list, entries[k].position}, -2 - static_cast<int>(k));
  // ... and as the node has them now. Only the ids that moved are noted.
  std::unordered_map<int, int> moved;
  std::map<std::string, size_t> position_in_list;
  seen.clear();
  for (size_t i = 0; i < stored.size(); ++i) {
    const auto& [list, name] = stored[i];
    const size_t position = list == "main" ? 0 : position_in_list[list]++;
    if (auto entry = kept.find({list, position}); entry != kept.end() && list != "main") {
      moved[static_cast<int>(i + 1)] = entry->second;
      continue;
    }
    const Key key{list, name, seen[{list, name}]++};
    if (i < now_by_id.size() && now_by_id[i] == key) continue;
    auto found = now.find(key);
    moved[static_cast<int>(i + 1)] = found == now.end() ? -1 : found->second;
  }
  // An id beyond the record's places named no port in the file, and names
  // none now.
  for (int id = static_cast<int>(stored.size()) + 1; id <= highest; ++id) moved[id] = -1;
  if (!moved.empty()) port_remaps[&node] = std::move(moved);
}

void TabGraphLoad::take_node_record(size_t place, ordered_json& record) {
  if (place >= node_record_texts.size()) return;
  // Only memory is at stake: a record that cannot be written stays.
  try {
    const auto text = text_read_back_same(record);
    if (!text) return;
    constexpr size_t BLOCK = 256 * 1024;
    if (text_blocks.empty() || text_blocks.back().capacity() - text_blocks.back().size() < text->size()) {
      std::string block;
      block.reserve(std::max(BLOCK, text->size()));
      text_blocks.push_back(std::move(block));
    }
    std::string& block = text_blocks.back();
    const HeldText held{static_cast<std::uint32_t>(text_blocks.size() - 1), static_cast<std::uint32_t>(block.size()),
                        static_cast<std::uint32_t>(text->size())};
    block += *text;
    node_record_texts[place] = held;
    taken_records.push_back(std::move(record));
    record = nullptr;
    if (taken_records.size() >= 512) free_taken_records(hand_back);
  } catch (const std::exception&) {
    node_record_texts[place] = {};
  }
}

void TabGraphLoad::free_taken_records(bool pages_back) {
  document_thread::dispose(std::exchange(taken_records, {}), pages_back);
}

ordered_json TabGraphLoad::node_record_as_stored(size_t place, const ordered_json& stored) const {
  if (place >= node_record_texts.size() || node_record_texts[place].size == 0) return stored;
  const HeldText& held = node_record_texts[place];
  return read_back(std::string_view(text_blocks[held.block]).substr(held.offset, held.size));
}

int TabGraphLoad::written_port_id(const NodeLogic& node, int stored) const {
  const auto written = TabGraph::written_port_ids(node);
  // The port or kept entry of that place in the file's record.
  int now = stored;
  if (auto remap = port_remaps.find(&node); remap != port_remaps.end())
    if (auto moved = remap->second.find(stored); moved != remap->second.end()) {
      // A place no port or kept entry has now names none in the save
      // either: one past every id the save gives.
      if (moved->second == -1) return int(std::max<size_t>(written.size(), node.get_all_port_ids().size())) + 1;
      now = moved->second;
    }
  if (written.empty()) return now;
  auto it = written.find(now);
  return it != written.end() ? it->second : stored;
}

void TabGraph::check_record_lists(const ordered_json& record) {
  // A node record holds its three lists; a record without one is read as
  // far as it goes nowhere: nothing is taken from the package for it.
  for (const char* key : {"parameters", "outputs", "fields"}) {
    auto it = record.find(key);
    if (it == record.end()) throw std::invalid_argument(std::string("'") + key + "' is missing");
    if (!it->is_array())
      throw std::invalid_argument(std::string("'") + key + "' is " + json_kind_text(*it) + ", not a list");
  }
}

void TabGraph::keep_unreadable_node(TabGraphLoad& load, const ordered_json& stored, size_t number,
                                    const std::string& error) {
  // Kept as it stands, where it stands, so that saving the project writes
  // it back.
  unreadable_nodes_.emplace_back(number - 1, stored);
  report_.note_record('n', number);
  if (stored.is_object() && stored.contains("id_in_grid") && stored["id_in_grid"].is_number_integer() &&
      !(stored["id_in_grid"].is_number_unsigned() && stored["id_in_grid"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    load.unreadable_node_ids.insert(stored["id_in_grid"].get<std::int64_t>());
  if (report_.add(node_records_kind(), "Node record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                           "' could not be loaded (" + error + "); it is kept in the file as it was"))
    std::cout << "Error loading node record " << number << " of tab '" << shown_tab_name() << "': " << error
              << ". The record was skipped." << std::endl;
}

std::string TabGraph::shown_tab_name() const { return shown_name(name_); }

std::string TabGraph::node_records_kind() const { return "the node records of tab '" + shown_tab_name() + "'"; }

std::string TabGraph::wire_records_kind() const { return "the connection records of tab '" + shown_tab_name() + "'"; }

void TabGraph::load_variable_node(const ordered_json& record, double x, double y, std::optional<NodeId> stored_id,
                                  size_t number, ordered_json position_members) {
  check_record_lists(record);
  VariableNodeSpec spec;
  spec.x = x;
  spec.y = y;
  spec.var_name = variable_name_of(record);
  spec.is_get = node_role_of_type(record_type_of(record)) == NodeRole::get;
  StoredInputs inputs;
  auto describe_from = [&](const ordered_json& port, bool with_default) {
    if (!port.is_object()) return;
    if (port.contains("type") && port["type"].is_string()) spec.var_type = port["type"].get<std::string>();
    spec.var_structure = port.contains("data_structure") && port["data_structure"].is_string()
                             ? port["data_structure"].get<std::string>()
                             : "single";
    if (!with_default) return;
    // Its two copies as every input's: the input holds the one the rule
    // gives, and one it cannot use stays in the file.
    ordered_json entry = port;
    entry["type"] = spec.var_type.value_or("");
    entry["data_structure"] = spec.var_structure;
    // What the node's template starts its input from is no damage.
    ordered_json blank;
    if (auto templates = DataManager::get_data(data_keys::MANDATORY_NODES); templates && templates->contains("nodes")) {
      const ordered_json& list = (*templates)["nodes"];
      const size_t at = spec.is_get ? 0 : 1;
      if (list.is_array() && at < list.size() && list[at].contains("parameters") && list[at]["parameters"].is_array() &&
          !list[at]["parameters"].empty() && list[at]["parameters"][0].is_object())
        blank = list[at]["parameters"][0].value("default", ordered_json());
    }
    judge_input_copies(entry, port, 0, &inputs, blank.is_null() ? nullptr : &blank);
    if (entry.contains("editable_default")) spec.default_value = entry["editable_default"];
    else if (entry.contains("default")) spec.default_value = entry["default"];
  };
  if (record.contains("parameters") && record["parameters"].is_array() && !record["parameters"].empty())
    describe_from(record["parameters"][0], true);
  else if (record.contains("outputs") && record["outputs"].is_array() && !record["outputs"].empty())
    describe_from(record["outputs"][0], false);
  auto node = create_variable_node(spec, stored_id);
  // The template makes the node; what else its record holds goes back with it.
  ordered_json& definition = node->node_definition();
  carry_unknown_record_members(definition, record);
  if (!position_members.empty()) definition["position"] = std::move(position_members);
  take_input_copies(*node, inputs.copies, number);
}

std::string TabGraph::node_record_place(const NodeLogic& node, size_t number) const {
  return "Node '" + shown_name(node.name) + "' (" + std::to_string(node.id_in_grid) + ") of tab '" + shown_tab_name() +
         "', record " + std::to_string(number);
}

void TabGraph::take_input_copies(NodeLogic& node, const std::vector<StoredInputs::Copies>& copies_of_inputs,
                                 size_t number) {
  const std::string where = node_record_place(node, number);
  for (const auto& copies : copies_of_inputs) {
    auto params = node.get_all_parameters();
    const auto& port = copies.position < params.size() ? params[copies.position] : nullptr;
    if (!port || ordered_json(port->name()).dump() != copies.name) continue;
    report_.note_record('n', number);
    report_.add(node_records_kind(), where + ", input '" + port->name() + "': " + copies.problem +
                             (copies.stored.empty() ? "" : " in the file as it was"));
    if (!copies.stored.empty()) {
      port->keep_stored_copies(copies.stored);
      // The record takes them now, as the file had them; the node's other
      // entries stay as loaded.
      for (const auto& [key, copy] : copies.stored.items()) port->port_def()[key] = copy;
    }
  }
}

void TabGraph::load_regular_node(TabGraphLoad& load, ordered_json record, double x, double y, std::optional<NodeId> stored_id,
                                 const ordered_json& catalogue, const CatalogueIndex* index, size_t number,
                                 ordered_json position_members, const ordered_json& stored) {
  const std::string type = record_type_of(record);
  if (type.empty()) {
    std::cout << "Error loading node: 'type' missing in saved data. Data: " << python_repr(record) << std::endl;
    throw std::invalid_argument("'type' is missing");
  }
  check_record_lists(record);
  StoredInputs inputs;
  // The record's ports by id, for wires whose port its package moved.
  const std::vector<PortPlace> layout = record_port_places(record);
  ordered_json definition = definition_from_record(catalogue, std::move(record), nullptr, index, &inputs);
  const bool missing_package = definition.contains(MISSING_PACKAGE_MARK);
  if (missing_package) {
    // The record as the file has it, its position and id where they stand
    // (a save writes the node's own in their places), and the mark.
    ordered_json whole = stored;
    whole[MISSING_PACKAGE_MARK] = std::move(definition[MISSING_PACKAGE_MARK]);
    if (auto params = definition.find("parameters"); params != definition.end())
      whole["parameters"] = std::move(*params);
    definition = std::move(whole);
  } else {
    take_template_visuals(definition);
    if (!position_members.empty()) definition["position"] = std::move(position_members);
  }
  auto node = create_node(definition, x, y, false, nullptr, stored_id);
  const std::string where = node_record_place(*node, number);
  if (missing_package || !inputs.from_type.empty() || !inputs.lacking.empty()) report_.note_record('n', number);
  if (missing_package)
    report_.add(node_records_kind(), where + " is of type '" + type +
                             "', which no installed package has; it is kept in the file as it was, and the node runs nothing until its package is installed");
  take_input_copies(*node, inputs.copies, number);
  if (missing_package)
    node->keep_record_as_loaded(
        std::make_shared<const RecordAsLoaded>(RecordAsLoaded{stored, std::as_const(*node).node_definition()}));
  for (const auto& [list, name] : inputs.from_type)
    report_.add(node_records_kind(), where + ": its record has no " + (list == "parameters" ? "input " : "output ") +
                                         shown_name(name) + ", which its node type has; it takes the type's");
  if (!inputs.lacking.empty()) {
    for (const auto& kept : inputs.lacking) {
      const char* what = kept.list == "parameters" ? "input" : kept.list == "fields" ? "field" : "output";
      const std::string named = is_named(kept.record) ? std::string(what) + " " + python_repr(kept.record["name"])
                                                      : std::string(what) + " record " + std::to_string(kept.position + 1);
      report_.add(node_records_kind(),
                  where + ": its " + named +
                      (kept.second_of_its_name ? " is a second record of that name; the first is loaded, and this one"
                                               : " is not one its node type has; it") +
                      " is kept in the file as it was");
    }
    node->keep_record_entries(std::move(inputs.lacking));
  }
  load.note_moved_ports(*node, layout);
}

void TabGraph::load_connections_from_json(const ordered_json& records, bool records_stay) {
  if (!records.is_array() || records.empty()) {
    if (workspace_) workspace_->set_loading_state(false);
    load_.reset();
    return;
  }
  if (!load_) load_ = std::make_shared<TabGraphLoad>();
  if (records_stay) load_->borrowed_connections = &records;
  else load_->pending_connections = records;
  // Without an event loop (a bare interpreter) the restore waits for
  // restore_pending_connections.
  if (!QCoreApplication::instance()) return;
  std::weak_ptr<TabGraph> weak = weak_from_this();
  QTimer::singleShot(0, this, [weak] {
    if (auto graph = weak.lock(); graph && graph->is_alive() && graph->has_pending_connections())
      graph->restore_pending_connections();
  });
}

void TabGraph::keep_own_pending_connections() {
  if (!load_ || !load_->borrowed_connections) return;
  load_->pending_connections = *std::exchange(load_->borrowed_connections, nullptr);
}

ordered_json TabGraph::restore_pending_connections() {
  // Taken, so the timer and an explicit restore never make the wires twice:
  // the restore is the tab's last step of the load.
  const std::shared_ptr<TabGraphLoad> taken_load = std::exchange(load_, nullptr);
  const ordered_json owned_records =
      taken_load ? std::exchange(taken_load->pending_connections, ordered_json()) : ordered_json();
  const ordered_json* borrowed = taken_load ? std::exchange(taken_load->borrowed_connections, nullptr) : nullptr;
  const ordered_json& records = borrowed ? *borrowed : owned_records;
  broken_connections_ = ordered_json::array();
  if (!records.is_array() || records.empty()) {
    if (workspace_) workspace_->set_loading_state(false);
    return broken_connections_;
  }
  const TabGraphLoad& load = *taken_load;
  if (workspace_) workspace_->set_loading_state(true);
  py::gil_scoped_acquire gil;
  // Built once: of nodes that share an id the first takes its wires.
  std::unordered_map<NodeId, NodePtr> index;
  for (const auto& node : nodes_) index.emplace(node->id_in_grid, node);
  auto lookup = [&](std::int64_t stored) -> NodePtr {
    auto it = index.find(load.node_id_now(stored));
    return it == index.end() ? nullptr : it->second;
  };
  // The skipped records are printed as far as the report tells them.
  size_t printed = 0;
  auto print_skipped = [&](size_t number, const char* why) {
    if (printed++ < LoadReport::MAX_LINES_PER_KIND)
      std::cout << "[LOAD] Skipped connection record " << number << " of tab '" << shown_tab_name() << "': " << why
                << std::endl;
  };
  auto node_text = [](const NodePtr& node, std::int64_t stored) {
    return node ? node->name : "node " + std::to_string(stored);
  };

  // What each record came to, told in the order of the records (a record
  // may have its turn after those behind it).
  std::vector<std::pair<size_t, ordered_json>> broken;
  std::vector<std::pair<size_t, std::string>> problems;
  // A record whose two ports are found and fit, waiting for its turn.
  struct Joinable {
    size_t number;
    const ordered_json* stored;
    WireRecord wire;
    NodePtr start_node, end_node;
    std::shared_ptr<PortLogic> start_port, end_port;
    // Its input as the file has it, taken before any wire is made.
    SharedText end_type, end_structure;
    // The wire made from it, while it counts as joined.
    std::weak_ptr<Connection> made;
    bool joined = false;
  };
  // A kept record names its ports as the save lays out the nodes it
  // joins: one whose numbering the load changed (a record's entries no port
  // holds, a package's other order) names them by their ids in the save.
  auto keep_as_written = [&](size_t number, const ordered_json& stored, const WireRecord* wire) {
    ordered_json record = stored;
    if (wire)
      for (const auto& [end, node_id, port] : {std::tuple{"start_port", wire->start_node, wire->start_port},
                                               std::tuple{"end_port", wire->end_node, wire->end_port}}) {
        const auto node = lookup(node_id);
        if (!node) continue;
        const int written = load.written_port_id(*node, port);
        if (written == port) continue;
        record[end]["port_id"] = written;
        problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                          "', kept as it was, names port " + std::to_string(port) + " of node '" +
                                          shown_name(node->name) + "' (" + std::to_string(node->id_in_grid) +
                                          ") as port " + std::to_string(written) +
                                          ", the number that place has in the node's record now");
      }
    unreadable_connections_.emplace_back(number - 1, std::move(record));
  };
  // A wire that cannot be made stays in the file as it was, and is named.
  auto keep_broken = [&](size_t number, const ordered_json& stored, const WireRecord& wire, const std::string& why) {
    keep_as_written(number, stored, &wire);
    std::string text = "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                       "' could not be restored (" + why;
    for (const std::int64_t id : {wire.start_node, wire.end_node})
      if (load.shared_ids.count(id)) {
        text += "; the id " + std::to_string(id) +
                " is held by more than one node record of the tab, and its wires stay with the first";
        break;
      }
    problems.emplace_back(number, text + "); it is kept in the file as it was");
  };
  // A record whose wire could not be made for an error of the node or port
  // model stays in the file as it was.
  auto keep_failed = [&](size_t number, const ordered_json& stored, const WireRecord* wire, const char* why) {
    print_skipped(number, why);
    keep_as_written(number, stored, wire);
    problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                      "' could not be restored (" + std::string(why) +
                                      "); it is kept in the file as it was");
  };
  // The port a record names on a node: by its id, or by its name where the
  // node's package moved it to another id (never another port because its
  // type fits). `moved` hears the id it has now.
  auto port_named = [&](const NodePtr& node, int stored, std::optional<int>* moved) -> std::optional<RegisteredItem> {
    if (auto remap = load.port_remaps.find(node.get()); remap != load.port_remaps.end())
      if (auto it = remap->second.find(stored); it != remap->second.end()) {
        if (it->second < 0) return std::nullopt;
        *moved = it->second;
        return node->get_port_by_id(it->second);
      }
    return node->get_port_by_id(stored);
  };

  // Each node at an end of a restored wire is laid out once, after the last
  // of its wires, instead of once per wire end; the wires' paths are redrawn
  // after that, on the canvas's batched redraw.
  NodeRelayoutHold relayouts;
  // Made wires and the records they came from, to put them in file order.
  std::unordered_map<const Connection*, size_t> made_from;
  std::vector<Joinable> joinable;
  joinable.reserve(records.size());
  size_t number = 0;
  for (const auto& stored : records) {
    ++number;
    WireRecord wire;
    try {
      if (const auto raw = find_raw_number(stored)) throw std::invalid_argument(out_of_range_text(*raw));
      wire = read_wire_record(stored);
    } catch (const std::exception& error) {
      print_skipped(number, error.what());
      keep_as_written(number, stored, nullptr);
      problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                        "' could not be read (" + error.what() + "); it is kept in the file as it was");
      continue;
    }
    try {
      auto start_node = lookup(wire.start_node);
      auto end_node = lookup(wire.end_node);
      // The report names each end by its node and port, or by the ids the
      // record holds where these do not exist.
      if (!start_node || !end_node) {
        // A wire of a node record that could not be loaded stays with it;
        // that record is named already.
        if (load.unreadable_node_ids.count(wire.start_node) || load.unreadable_node_ids.count(wire.end_node))
          keep_as_written(number, stored, &wire);
        else
          keep_broken(number, stored, wire,
                      "node " + std::to_string(!start_node ? wire.start_node : wire.end_node) + " does not exist");
        ordered_json record = ordered_json::object();
        record["start_node"] = node_text(start_node, wire.start_node);
        record["end_node"] = node_text(end_node, wire.end_node);
        record["start_node_id"] = start_node ? start_node->id_in_grid : wire.start_node;
        record["end_node_id"] = end_node ? end_node->id_in_grid : wire.end_node;
        auto port_of = [&](const NodePtr& node, int stored_port) {
          std::optional<int> moved;
          const auto item = node ? port_named(node, stored_port, &moved) : std::nullopt;
          const auto* port = item ? std::get_if<std::shared_ptr<PortLogic>>(&*item) : nullptr;
          return port ? port_text(**port) : "port " + std::to_string(stored_port);
        };
        record["start_port"] = port_of(start_node, wire.start_port);
        record["end_port"] = port_of(end_node, wire.end_port);
        broken.emplace_back(number, std::move(record));
        continue;
      }
      std::optional<int> start_moved, end_moved;
      auto start_item = port_named(start_node, wire.start_port, &start_moved);
      auto end_item = port_named(end_node, wire.end_port, &end_moved);
      auto* start_port_p = start_item ? std::get_if<std::shared_ptr<PortLogic>>(&*start_item) : nullptr;
      auto* end_port_p = end_item ? std::get_if<std::shared_ptr<PortLogic>>(&*end_item) : nullptr;
      auto end_text = [](const std::shared_ptr<PortLogic>* port, int stored_port) {
        return port ? port_text(**port) : "port " + std::to_string(stored_port);
      };
      if (!start_port_p || !end_port_p) {
        const bool start_missing = !start_port_p;
        keep_broken(number, stored, wire,
                    "node '" + shown_name((start_missing ? start_node : end_node)->name) + "' (" +
                        std::to_string(start_missing ? wire.start_node : wire.end_node) + ") has no port " +
                        std::to_string(start_missing ? wire.start_port : wire.end_port));
        broken.emplace_back(number, port_broken_record("missing_port", start_node, end_node,
                                                       end_text(start_port_p, wire.start_port),
                                                       end_text(end_port_p, wire.end_port)));
        continue;
      }
      for (const auto& [moved, node, port, stored_port] :
           {std::tuple{start_moved, start_node, *start_port_p, wire.start_port},
            std::tuple{end_moved, end_node, *end_port_p, wire.end_port}}) {
        if (moved && *moved != stored_port)
          std::cout << "[LOAD] Recovered connection by name: " << node_label(start_node) << "["
                    << port_label(**start_port_p) << "] -> " << node_label(end_node) << "[" << port->name()
                    << "] (was port_id " << stored_port << ")" << std::endl;
        // The record a save writes names the port by its place there.
        const int written = load.written_port_id(*node, stored_port);
        if (written != stored_port)
          problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                            "': the port '" + shown_name(port_text(*port)) + "' of node '" + shown_name(node->name) + "' (" +
                                            std::to_string(node->id_in_grid) + ") was port " +
                                            std::to_string(stored_port) + " and is port " + std::to_string(written) +
                                            " now; the wire follows it");
      }
      joinable.push_back(Joinable{number, &stored, std::move(wire), start_node, end_node, *start_port_p, *end_port_p});
    } catch (py::error_already_set& error) {
      keep_failed(number, stored, &wire, error.what());
    } catch (const std::exception& error) {
      keep_failed(number, stored, &wire, error.what());
    }
  }

  // A port that takes one wire and holds one already keeps it: the record
  // that names it too stays in the file, for the user to see.
  auto single = [](const PortLogic& port) {
    return !port.can_start_multi_connection() && !port.can_receive_multi_connection();
  };
  auto taken = [&](const PortLogic& port) { return port.has_connections() && single(port); };
  // Whether the wire would change its end's type or structure: a wire that
  // held when saved left the port as the file has it.
  auto retypes = [](const PortLogic& start, const PortLogic& end) {
    return (start.type_str() != end.type_str() && !end.keeps_own_type()) ||
           start.data_structure_str() != end.data_structure_str();
  };
  // Where records claim one port that takes one wire, the first that fits
  // its ports as the file has them holds it (else the first): one that
  // would re-type the port never takes it from one that fits, whatever
  // their order. The others find it taken. The wires are made in the order
  // of their records, as node packages see them come when they are drawn.
  std::unordered_map<const PortLogic*, const Joinable*> holder;
  for (const Joinable& record : joinable) {
    const bool fits = PortLogic::ends_fit(*record.start_port, *record.end_port);
    const bool as_saved = fits && !retypes(*record.start_port, *record.end_port);
    for (const PortLogic* port : {record.start_port.get(), record.end_port.get()}) {
      if (!fits || !single(*port)) continue;
      auto [at, first] = holder.emplace(port, &record);
      if (!first && as_saved && retypes(*at->second->start_port, *at->second->end_port)) at->second = &record;
    }
  }
  auto held_by_another = [&](const Joinable& record, const PortLogic& port) {
    auto it = holder.find(&port);
    return it != holder.end() && it->second != &record;
  };
  // The inputs the wires end at as the file has them, to tell a wire that
  // left one other than the file has it.
  for (Joinable& record : joinable) {
    record.end_type = record.end_port->type_str();
    record.end_structure = record.end_port->data_structure_str();
  }
  auto join = [&](Joinable& record) {
    const std::string start_label = port_text(*record.start_port);
    const std::string end_label = port_text(*record.end_port);
    // The test a type change keeps wires by: a wire that held when saved
    // comes back, and a wire whose ends do not fit never goes elsewhere.
    if (!PortLogic::ends_fit(*record.start_port, *record.end_port)) {
      keep_broken(record.number, *record.stored, record.wire,
                  "the types of '" + shown_name(start_label) + "' and '" + shown_name(end_label) + "' do not fit");
      broken.emplace_back(record.number, port_broken_record("type_mismatch", record.start_node, record.end_node,
                                                            start_label, end_label));
      return;
    }
    const bool start_taken = taken(*record.start_port) || held_by_another(record, *record.start_port);
    if (start_taken || taken(*record.end_port) || held_by_another(record, *record.end_port)) {
      keep_broken(record.number, *record.stored, record.wire,
                  std::string(start_taken ? "its start" : "its end") + " '" +
                      shown_name(start_taken ? start_label : end_label) +
                      "' of node '" + shown_name((start_taken ? record.start_node : record.end_node)->name) + "' (" +
                      std::to_string(start_taken ? record.wire.start_node : record.wire.end_node) +
                      ") is taken by another wire");
      broken.emplace_back(record.number, port_broken_record("port_taken", record.start_node, record.end_node,
                                                            start_label, end_label));
      return;
    }
    relayouts.add(record.start_node);
    relayouts.add(record.end_node);
    auto connection = record.start_port->set_connection(true);
    if (!connection) {
      keep_failed(record.number, *record.stored, &record.wire, "its start port makes no wire");
      return;
    }
    connection->connect_ports(record.end_port, true);
    made_from.emplace(connection.get(), record.number);
    record.made = connection;
    record.joined = true;
    for (const auto& [px, py_] : record.wire.points)
      if (std::isfinite(px) && std::isfinite(py_)) connection->bend_points.emplace_back(px, py_);
    connection->kept_record_members = wire_record_extras(*record.stored);
    connection->update_path();
    // What the record lacks the wire has of its own; the save writes it.
    const std::string lacked = record.wire.lacks_type && record.wire.lacks_points ? "'type' or 'intermediate_points'"
                               : record.wire.lacks_type                           ? "'type'"
                               : record.wire.lacks_points                         ? "'intermediate_points'"
                                                                                  : "";
    if (!lacked.empty())
      problems.emplace_back(record.number,
                            "Connection record " + std::to_string(record.number) + " of tab '" + shown_tab_name() +
                                "' has no " + lacked + "; it is restored" +
                                (record.wire.lacks_points ? " without bend points" : "") + ", and the save writes " +
                                (record.wire.lacks_type ? "its start port's type" : "") +
                                (record.wire.lacks_type && record.wire.lacks_points ? " and " : "") +
                                (record.wire.lacks_points ? "an empty list of bend points" : ""));
  };
  for (Joinable& record : joinable) {
    try {
      join(record);
    } catch (py::error_already_set& error) {
      if (!record.joined) keep_failed(record.number, *record.stored, &record.wire, error.what());
    } catch (const std::exception& error) {
      if (!record.joined) keep_failed(record.number, *record.stored, &record.wire, error.what());
    }
  }
  // A wire made that a later one took away again (its ports re-typed so
  // it no longer fits: a hand-made file, or one older than the rules) stays
  // in the file as it was, and is named, as one that never fitted is.
  for (Joinable& record : joinable) {
    if (!record.joined) continue;
    auto connection = record.made.lock();
    if (connection && connection->start_port() && connection->end_port()) continue;
    record.joined = false;
    const std::string start_label = port_text(*record.start_port);
    const std::string end_label = port_text(*record.end_port);
    keep_broken(record.number, *record.stored, record.wire,
                "the types of '" + shown_name(start_label) + "' and '" + shown_name(end_label) +
                    "' no longer fit once the tab's other wires were made");
    broken.emplace_back(record.number, port_broken_record("type_mismatch", record.start_node, record.end_node,
                                                          start_label, end_label));
  }
  // A wire that left its input of another type or structure than the file
  // has it (once every wire is made: a node package may re-type an input
  // again as its next wire comes) is a change of the file, and named.
  std::unordered_set<const PortLogic*> told;
  for (const Joinable& record : joinable) {
    const PortLogic& end_port = *record.end_port;
    if (!record.joined || !told.insert(&end_port).second) continue;
    if (end_port.type_str() == record.end_type && end_port.data_structure_str() == record.end_structure) continue;
    problems.emplace_back(record.number, "Connection record " + std::to_string(record.number) + " of tab '" +
                                             shown_tab_name() + "' makes the input '" +
                                             shown_name(port_text(end_port)) + "' of node '" +
                                             shown_name(record.end_node->name) + "' (" +
                                             std::to_string(record.wire.end_node) + ") a " +
                                             end_port.data_structure_str() + " " + end_port.type_str() +
                                             " where the file has a " + record.end_structure + " " + record.end_type);
  }
  // The tab's wires in the order of their records, as the file has them.
  std::stable_sort(connections_.begin(), connections_.end(),
                   [&](const std::weak_ptr<Connection>& a, const std::weak_ptr<Connection>& b) {
                     auto order = [&](const std::weak_ptr<Connection>& weak) {
                       auto held = weak.lock();
                       auto it = held ? made_from.find(held.get()) : made_from.end();
                       return it == made_from.end() ? size_t(0) : it->second;
                     };
                     return order(a) < order(b);
                   });
  relayouts.release();
  auto by_record = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Kept where they stood, whichever turn kept them.
  std::stable_sort(unreadable_connections_.begin(), unreadable_connections_.end(), by_record);
  std::stable_sort(broken.begin(), broken.end(), by_record);
  std::stable_sort(problems.begin(), problems.end(), by_record);
  for (auto& [at, record] : broken) broken_connections_.push_back(std::move(record));
  for (auto& [at, text] : problems) {
    report_.note_record('c', at);
    report_.add(wire_records_kind(), std::move(text));
  }
  if (workspace_) workspace_->set_loading_state(false);
  if (!broken_connections_.empty())
    Q_EMIT broken_connections_found(broken_connections_);
  return broken_connections_;
}

namespace {

// A value of a record as a line of the report shows it: its Python form,
// cut.
std::string shown_value(const ordered_json* value) {
  if (!value) return "nothing";
  std::string text = python_repr(*value);
  constexpr size_t MOST = 60;
  if (text.size() > MOST) text = text.substr(0, MOST) + "...";
  return text;
}

// "at '<path>' the file holds <a> and the save <b>".
std::string difference_text(const ordered_json& file, const ordered_json& written, const std::string& where) {
  const ordered_json::json_pointer pointer(where == "/" ? "" : where);
  auto at = [&](const ordered_json& record) -> const ordered_json* {
    try {
      return record.contains(pointer) ? &record.at(pointer) : nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  return "at '" + (where == "/" ? std::string("/") : where.substr(1)) + "' the file holds " + shown_value(at(file)) +
         " and the save " + shown_value(at(written));
}

// Takes the members `drop` names out of `entry`, an object, in one pass
// (each erase would move every member behind it).
template <class Drop>
void drop_members(ordered_json& entry, const Drop& drop) {
  auto& members = entry.get_ref<ordered_json::object_t&>();
  if (std::none_of(members.begin(), members.end(), [&](const auto& member) { return drop(member.first); })) return;
  ordered_json::object_t kept;
  kept.reserve(members.size());
  for (auto& member : members)
    if (!drop(member.first)) kept.emplace_back(member.first, std::move(member.second));
  members.swap(kept);
}

// Two node records without what the node's package or its own logic sets
// in their port entries (types, structures, what they accept, texts; the
// values of outputs, and of an entry whose type or structure the node
// changed): a node adapts those from its wires and fields after the load,
// so they are not what a load keeps or changes.
void drop_derived_members(ordered_json& file, ordered_json& written) {
  static const std::unordered_set<std::string_view> derived = {
      "type", "data_structure", "authorized_types", "authorized_values", "editable", "is_execution_parameter",
      "is_execution_output", "description", "tooltip", "display_name", "button_text", "options", "style", "text",
      "exec_connected_nodes"};
  static const std::unordered_set<std::string_view> values = {"default", "editable_default", "value"};
  if (!file.is_object() || !written.is_object()) return;
  // The node's own texts and looks come from its package: a save never
  // writes them.
  drop_members(file, written_by_package_only);
  drop_members(written, written_by_package_only);
  for (const char* list : {"parameters", "fields", "outputs"}) {
    auto a = file.find(list), b = written.find(list);
    if (a == file.end() || b == written.end() || !a->is_array() || !b->is_array()) continue;
    const bool outputs = std::string_view(list) == "outputs";
    for (size_t i = 0; i < a->size() && i < b->size(); ++i) {
      ordered_json& x = (*a)[i];
      ordered_json& y = (*b)[i];
      if (!x.is_object() || !y.is_object()) continue;
      static const ordered_json absent;
      auto member = [](const ordered_json& entry, const char* key) -> const ordered_json& {
        auto it = entry.find(key);
        return it == entry.end() ? absent : *it;
      };
      const bool adapted = member(x, "type") != member(y, "type") ||
                           member(x, "data_structure") != member(y, "data_structure");
      auto dropped = [&](const std::string& key) {
        return derived.count(key) > 0 || ((outputs || adapted) && values.count(key) > 0);
      };
      drop_members(x, dropped);
      drop_members(y, dropped);
    }
  }
}

// A stored node id as the records a save writes hold it.
std::int64_t id_now(std::int64_t stored, const std::unordered_map<std::int64_t, NodeId>& at_load,
                    const std::unordered_map<NodeId, NodeId>& after) {
  if (auto it = at_load.find(stored); it != at_load.end()) stored = it->second;
  if (auto it = after.find(stored); it != after.end()) stored = it->second;
  return stored;
}

}  // namespace

void TabGraph::name_changed_records(const TabGraphLoad* load, const ordered_json& tab_record,
                                    const std::unordered_map<NodeId, NodeId>& renumbered) {
  if (!tab_record.is_object()) return;
  static const std::unordered_map<std::int64_t, NodeId> none;
  const auto& renumbered_at_load = load ? load->renumbered_ids : none;
  auto list_of = [&](const char* key) -> const ordered_json* {
    auto it = tab_record.find(key);
    return it != tab_record.end() && it->is_array() ? &*it : nullptr;
  };
  // Each record of a list against what a save writes of it: the kept ones
  // stand at their places, the loaded ones follow in the order of the file.
  // The ids the load or the workspace gave nodes afresh are named where
  // they were given; records are compared with them in place of the file's.
  auto with_ids_now = [&](ordered_json record, std::initializer_list<const char*> ends) {
    auto map = [&](ordered_json& id) {
      if (id.is_number_integer() && !id.is_number_unsigned())
        id = id_now(id.get<std::int64_t>(), renumbered_at_load, renumbered);
      else if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        id = id_now(static_cast<std::int64_t>(id.get<std::uint64_t>()), renumbered_at_load, renumbered);
    };
    if (!record.is_object()) return record;
    if (ends.size() == 0 && record.contains("id_in_grid")) map(record["id_in_grid"]);
    for (const char* end : ends)
      if (record.contains(end) && record[end].is_object() && record[end].contains("node_id"))
        map(record[end]["node_id"]);
    return record;
  };
  auto walk = [&](const ordered_json* stored, const KeptRecords& kept, char list, const std::string& kind,
                  const std::string& label, auto&& written_of) {
    if (!stored) return;
    size_t next_kept = 0, next_live = 0;
    for (size_t i = 0; i < stored->size(); ++i) {
      const size_t number = i + 1;
      const bool is_kept = next_kept < kept.size() && kept[next_kept].first == i;
      const size_t kept_at = next_kept, live_at = next_live;
      std::optional<ordered_json> live;
      if (is_kept) ++next_kept;
      else live = written_of(next_live++);
      if (report_.names_record(list, number) || (!is_kept && !live)) continue;
      ordered_json file = list == 'n'   ? with_ids_now(load ? load->node_record_as_stored(i, (*stored)[i]) : (*stored)[i], {})
                          : list == 'c' ? with_ids_now((*stored)[i], {"start_port", "end_port"})
                                        : (*stored)[i];
      std::string where;
      // The comparison trims its copy of what the save writes; a live one
      // is written again for the rare line that names a difference.
      ordered_json compared = is_kept ? kept[kept_at].second : std::move(*live);
      if (list == 'n') drop_derived_members(file, compared);
      // A wire's type is its start port's, which the node adapts after a
      // load as it adapts the port: one type name for another is no damage
      // (what is no type name at all still is).
      if (list == 'c' && file.is_object() && compared.is_object() && file.contains("type") &&
          file["type"].is_string() && compared.contains("type") && compared["type"].is_string()) {
        file.erase("type");
        compared.erase("type");
      }
      if (values_equal(file, compared, &where)) continue;
      const ordered_json written = is_kept ? kept[kept_at].second : *written_of(live_at);
      report_.note_record(list, number);
      report_.add(kind, label + " " + std::to_string(number) + " of tab '" + shown_tab_name() +
                            "' is saved otherwise than the file has it: " + difference_text(file, written, where));
    }
  };
  walk(list_of("nodes"), unreadable_nodes_, 'n', node_records_kind(), "Node record",
       [&](size_t k) -> std::optional<ordered_json> {
         if (k >= nodes_.size()) return std::nullopt;
         return node_record(*nodes_[k]);
       });
  WrittenIds ports;
  const auto wires = connections();
  walk(list_of("connections"), unreadable_connections_, 'c', wire_records_kind(), "Connection record",
       [&](size_t k) -> std::optional<ordered_json> {
         if (k >= wires.size()) return std::nullopt;
         return wire_record(*wires[k], ports);
       });
  walk(list_of("comments"), unreadable_comments_, 'm', "the comment records of tab '" + shown_tab_name() + "'",
       "Comment record", [&](size_t k) -> std::optional<ordered_json> {
         if (k >= comment_boxes_.size()) return std::nullopt;
         return comment_boxes_[k]->to_record();
       });
}

void TabGraph::load_comments_from_json(const ordered_json& records) {
  if (!records.is_array() || records.empty()) return;
  const std::string kind = "the comment records of tab '" + shown_tab_name() + "'";
  size_t number = 0;
  std::string why;
  for (const auto& stored : records) {
    ++number;
    std::optional<CommentRecord> record;
    if (const auto raw = find_raw_number(stored))
      why = out_of_range_text(*raw);
    else
      record = try_read_comment_record(stored, why);
    if (record) {
      try {
        create_comment_box(record->title, record->color, record->rect, record->id_in_grid)->other_members =
            std::move(record->other_members);
        continue;
      } catch (const std::exception& error) {
        why = error.what();
      }
    }
    unreadable_comments_.emplace_back(number - 1, stored);
    report_.note_record('m', number);
    if (report_.full(kind)) {
      report_.count(kind);
      continue;
    }
    report_.add(kind, "Comment record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                          "' could not be read (" + why + "); it is kept in the file as it was");
    std::cout << "Skipped comment record " << number << " of tab '" << shown_tab_name() << "': " << why << std::endl;
  }
}

}  // namespace quorvel
