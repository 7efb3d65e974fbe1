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
#include "core/wire_restore.h"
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

// A kept entry that has a text name.
bool is_named(const ordered_json& entry) {
  return entry.is_object() && entry.contains("name") && entry["name"].is_string();
}

// What a node record's position and id come to.
struct StoredPlace {
  double x = 0, y = 0;
  std::optional<NodeId> stored_id;
  // A stored id the model cannot keep (negative, beyond the range): the
  // node gets a fresh one, and the tab's wires are mapped to it.
  std::optional<std::int64_t> renumber_from;
  // The stored id as the tab's wires name it, where there is one.
  std::optional<std::int64_t> stored_number;
  // A renumbered id an earlier record of the tab held too: its wires stay
  // with that one.
  bool wires_stay_with_earlier = false;
  // What the report names of them: the kind, the record's member it is
  // about (or none) and the detail.
  struct Change {
    LoadEntryKind kind;
    std::string member;
    std::string what;
  };
  std::vector<Change> changes;
};

// Where a node record puts its node, the id it keeps or why it gets
// another, and what of these a line of the report names; an error where
// the record cannot be loaded. `index`, `tab`: where the record stands, for
// the printed line; `loaded`: the stored ids of the records loaded before.
StoredPlace read_stored_place(const ordered_json& stored, size_t index, const std::string& tab,
                              const std::unordered_set<std::int64_t>& loaded) {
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
  StoredPlace place;
  place.x = finite_or(position["x"].get<double>(), 0.0);
  place.y = finite_or(position["y"].get<double>(), 0.0);
  auto& changes = place.changes;
  for (const char* key : {"x", "y"}) {
    const double at = position[key].get<double>();
    const std::string member = std::string("position.") + key;
    if (!std::isfinite(at))
      changes.push_back({LoadEntryKind::position_moved, member,
                         std::string("its position's '") + key + "' is " + python_float_repr(at) +
                             ", not a finite number; it stands at 0"});
    // A place is a decimal number: an integer beyond what one holds
    // exactly stands at the nearest.
    else if (!held_exactly(position[key]))
      changes.push_back({LoadEntryKind::position_moved, member,
                         std::string("its position's '") + key + "' " + position[key].dump() +
                             " is more than a decimal number holds exactly; it stands at " + python_float_repr(at)});
  }
  auto& stored_id = place.stored_id;
  auto& renumber_from = place.renumber_from;
  if (stored.contains("id_in_grid") && !stored["id_in_grid"].is_null()) {
    const ordered_json& id = stored["id_in_grid"];
    if (!id.is_number_integer()) throw std::invalid_argument("'id_in_grid' is not an integer");
    stored_id = node_id_from_json(id);
    if (!stored_id && !(id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
      renumber_from = id.get<std::int64_t>();
    // An id the model cannot keep names no node: a second record of it
    // gets a new id too, as it would from the save of this load.
    place.wires_stay_with_earlier = renumber_from && loaded.count(*renumber_from) > 0;
    if (!stored_id) {
      std::cout << "Node record " << index << " of tab '" << tab << "': the id " << id.dump()
                << " is outside 0 to " << MAX_NODE_ID << "; the node gets a new id" << std::endl;
      changes.push_back({LoadEntryKind::renumbered_id, {},
                         "its id " + id.dump() + " is outside 0 to " + std::to_string(MAX_NODE_ID) +
                             "; it gets a new id" +
                             (!renumber_from                  ? ""
                              : place.wires_stay_with_earlier ? ", and the wires that name it stay with the earlier "
                                                                "node of that id"
                                                              : ", and the wires that name it follow it")});
    }
    // Of two records of one id the first is loaded (load_node_records).
    place.stored_number = stored_id ? std::optional<std::int64_t>(*stored_id) : renumber_from;
  } else {
    changes.push_back({LoadEntryKind::renumbered_id, {}, "it has no id; it gets a new one"});
  }
  return place;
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
  load.begin_node_records(records.size(), own != nullptr, !workspace_ || workspace_->load_outgrows_closed());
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
      const StoredPlace place = read_stored_place(stored, index, shown_tab_name(), loaded_ids);
      const auto& position = stored["position"];
      const double x = place.x, y = place.y;
      const auto& stored_id = place.stored_id;
      const auto& renumber_from = place.renumber_from;
      const auto& stored_number = place.stored_number;
      // Of two records of one id the first is loaded: the wires that name
      // the id are the first's (they were restored to it before), and the
      // other is kept as it was.
      if (stored_id && loaded_ids.count(static_cast<std::int64_t>(*stored_id))) {
        load.note_shared_id(*stored_number);
        const std::string id = stored["id_in_grid"].dump();
        throw std::invalid_argument("its id " + id +
                                    " is that of an earlier node of the tab, which is loaded; the wires that name " +
                                    id + " stay with that one");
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
        if (renumber_from && place.wires_stay_with_earlier)
          load.note_shared_id(*renumber_from);
        else if (renumber_from)
          load.note_renumbered(*renumber_from, node->id_in_grid);
        for (const auto& change : place.changes) {
          LoadPlace where = node_place(*node, index);
          where.member = change.member;
          report_.add(LoadEntry{change.kind, std::move(where), change.what});
        }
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
  if (!moved.empty()) port_remaps_[&node] = std::move(moved);
}

void TabGraphLoad::take_node_record(size_t place, ordered_json& record) {
  if (place >= node_record_texts_.size()) return;
  // Only memory is at stake: a record that cannot be written stays.
  try {
    const auto text = text_read_back_same(record);
    if (!text) return;
    constexpr size_t BLOCK = 256 * 1024;
    if (text_blocks_.empty() || text_blocks_.back().capacity() - text_blocks_.back().size() < text->size()) {
      std::string block;
      block.reserve(std::max(BLOCK, text->size()));
      text_blocks_.push_back(std::move(block));
    }
    std::string& block = text_blocks_.back();
    const HeldText held{static_cast<std::uint32_t>(text_blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                        static_cast<std::uint32_t>(text->size())};
    block += *text;
    node_record_texts_[place] = held;
    taken_records_.push_back(std::move(record));
    record = nullptr;
    if (taken_records_.size() >= 512) free_taken_records(hand_back_);
  } catch (const std::exception&) {
    node_record_texts_[place] = {};
  }
}

void TabGraphLoad::free_taken_records(bool pages_back) {
  document_thread::dispose(std::exchange(taken_records_, {}), pages_back);
}

void TabGraphLoad::begin_node_records(size_t count, bool own, bool hand_back) {
  if (own) node_record_texts_.resize(count);
  hand_back_ = hand_back;
}

std::optional<int> TabGraphLoad::moved_port(const NodeLogic& node, int stored) const {
  auto remap = port_remaps_.find(&node);
  if (remap == port_remaps_.end()) return std::nullopt;
  auto moved = remap->second.find(stored);
  if (moved == remap->second.end()) return std::nullopt;
  return moved->second;
}

void TabGraphLoad::copy_lent_wires() {
  if (borrowed_connections_) pending_connections_ = *std::exchange(borrowed_connections_, nullptr);
}

TabGraphLoad::TakenWires TabGraphLoad::take_wires() {
  return TakenWires(std::exchange(pending_connections_, nlohmann::ordered_json()),
                    std::exchange(borrowed_connections_, nullptr));
}

ordered_json TabGraphLoad::node_record_as_stored(size_t place, const ordered_json& stored) const {
  if (place >= node_record_texts_.size() || node_record_texts_[place].size == 0) return stored;
  const HeldText& held = node_record_texts_[place];
  return read_back(std::string_view(text_blocks_[held.block]).substr(held.offset, held.size));
}

int TabGraphLoad::written_port_id(const NodeLogic& node, int stored) const {
  const auto written = TabGraph::written_port_ids(node);
  // The port or kept entry of that place in the file's record.
  int now = stored;
  if (const auto moved = moved_port(node, stored)) {
    // A place no port or kept entry has now names none in the save
    // either: one past every id the save gives.
    if (*moved == -1) return int(std::max<size_t>(written.size(), node.get_all_port_ids().size())) + 1;
    now = *moved;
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
  if (stored.is_object() && stored.contains("id_in_grid") && stored["id_in_grid"].is_number_integer() &&
      !(stored["id_in_grid"].is_number_unsigned() && stored["id_in_grid"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    load.note_unreadable_node(stored["id_in_grid"].get<std::int64_t>());
  if (report_.add(LoadEntry{LoadEntryKind::unreadable_record, record_place('n', number), error}))
    std::cout << "Error loading node record " << number << " of tab '" << shown_tab_name() << "': " << error
              << ". The record was skipped." << std::endl;
}

std::string TabGraph::shown_tab_name() const { return shown_name(name_); }

LoadPlace TabGraph::record_place(char list, size_t number) const {
  LoadPlace place;
  place.tab = shown_tab_name();
  place.list = list;
  place.record = number;
  return place;
}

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

LoadPlace TabGraph::node_place(const NodeLogic& node, size_t number) const {
  LoadPlace place = record_place('n', number);
  place.node_id = node.id_in_grid;
  place.node_name = shown_name(node.name);
  return place;
}

void TabGraph::take_input_copies(NodeLogic& node, const std::vector<StoredInputs::Copies>& copies_of_inputs,
                                 size_t number) {
  for (const auto& copies : copies_of_inputs) {
    auto params = node.get_all_parameters();
    const auto& port = copies.position < params.size() ? params[copies.position] : nullptr;
    if (!port || ordered_json(port->name()).dump() != copies.name) continue;
    LoadPlace where = node_place(node, number);
    where.port = port->name();
    report_.add(LoadEntry{LoadEntryKind::input_copies, std::move(where),
                          copies.problem + (copies.stored.empty() ? "" : " in the file as it was")});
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
  if (missing_package) report_.add(LoadEntry{LoadEntryKind::missing_package, node_place(*node, number), type});
  take_input_copies(*node, inputs.copies, number);
  if (missing_package)
    node->keep_record_as_loaded(
        std::make_shared<const RecordAsLoaded>(RecordAsLoaded{stored, std::as_const(*node).node_definition()}));
  for (const auto& [list, name] : inputs.from_type)
    report_.add(LoadEntry{LoadEntryKind::member_from_type, node_place(*node, number),
                          (list == "parameters" ? "input " : "output ") + shown_name(name)});
  if (!inputs.lacking.empty()) {
    for (const auto& kept : inputs.lacking) {
      const char* what = kept.list == "parameters" ? "input" : kept.list == "fields" ? "field" : "output";
      const std::string named = is_named(kept.record) ? std::string(what) + " " + python_repr(kept.record["name"])
                                                      : std::string(what) + " record " + std::to_string(kept.position + 1);
      report_.add(LoadEntry{kept.second_of_its_name ? LoadEntryKind::second_member_kept
                                                    : LoadEntryKind::unknown_member_kept,
                            node_place(*node, number), named});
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
  if (records_stay) load_->lend_wires(records);
  else load_->keep_wires(records);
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
  if (load_) load_->copy_lent_wires();
}

ordered_json TabGraph::restore_pending_connections() {
  // Taken, so the timer and an explicit restore never make the wires twice:
  // the restore is the tab's last step of the load.
  const std::shared_ptr<TabGraphLoad> taken_load = std::exchange(load_, nullptr);
  const auto wires = taken_load ? taken_load->take_wires() : TabGraphLoad::TakenWires(ordered_json(), nullptr);
  const ordered_json& records = wires.records();
  broken_connections_ = ordered_json::array();
  if (!records.is_array() || records.empty()) {
    if (workspace_) workspace_->set_loading_state(false);
    return broken_connections_;
  }
  if (workspace_) workspace_->set_loading_state(true);
  py::gil_scoped_acquire gil;
  // Each node at an end of a restored wire is laid out once, after the last
  // of its wires, instead of once per wire end; the wires' paths are redrawn
  // after that, on the canvas's batched redraw.
  NodeRelayoutHold relayouts;
  WireRestore::Outcome outcome = WireRestore(*taken_load, nodes_, shown_tab_name(), relayouts).run(records);
  // The tab's wires in the order of their records, as the file has them.
  const auto& made_from = outcome.made_from;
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
  // Kept where they stood, whichever turn kept them.
  for (auto& kept : outcome.kept) unreadable_connections_.push_back(std::move(kept));
  std::stable_sort(unreadable_connections_.begin(), unreadable_connections_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, record] : outcome.broken) broken_connections_.push_back(std::move(record));
  for (auto& [at, entry] : outcome.lines) report_.add(std::move(entry));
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
std::int64_t id_now(std::int64_t stored, const TabGraphLoad* at_load, const std::unordered_map<NodeId, NodeId>& after) {
  if (at_load) stored = at_load->id_given_at_load(stored);
  if (auto it = after.find(stored); it != after.end()) stored = it->second;
  return stored;
}

}  // namespace

void TabGraph::name_changed_records(const TabGraphLoad* load, const ordered_json& tab_record,
                                    const std::unordered_map<NodeId, NodeId>& renumbered) {
  if (!tab_record.is_object()) return;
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
        id = id_now(id.get<std::int64_t>(), load, renumbered);
      else if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        id = id_now(static_cast<std::int64_t>(id.get<std::uint64_t>()), load, renumbered);
    };
    if (!record.is_object()) return record;
    if (ends.size() == 0 && record.contains("id_in_grid")) map(record["id_in_grid"]);
    for (const char* end : ends)
      if (record.contains(end) && record[end].is_object() && record[end].contains("node_id"))
        map(record[end]["node_id"]);
    return record;
  };
  auto walk = [&](const ordered_json* stored, const KeptRecords& kept, char list, auto&& written_of) {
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
      report_.add(LoadEntry{LoadEntryKind::saved_otherwise, record_place(list, number),
                            difference_text(file, written, where)});
    }
  };
  walk(list_of("nodes"), unreadable_nodes_, 'n',
       [&](size_t k) -> std::optional<ordered_json> {
         if (k >= nodes_.size()) return std::nullopt;
         return node_record(*nodes_[k]);
       });
  WrittenIds ports;
  const auto wires = connections();
  walk(list_of("connections"), unreadable_connections_, 'c',
       [&](size_t k) -> std::optional<ordered_json> {
         if (k >= wires.size()) return std::nullopt;
         return wire_record(*wires[k], ports);
       });
  walk(list_of("comments"), unreadable_comments_, 'm', [&](size_t k) -> std::optional<ordered_json> {
         if (k >= comment_boxes_.size()) return std::nullopt;
         return comment_boxes_[k]->to_record();
       });
}

void TabGraph::load_comments_from_json(const ordered_json& records) {
  if (!records.is_array() || records.empty()) return;
  const LoadPlace comments = record_place('m', 0);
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
    if (report_.full(comments)) {
      report_.note_record('m', number);
      report_.count(comments);
      continue;
    }
    report_.add(LoadEntry{LoadEntryKind::unreadable_record, record_place('m', number), why});
    std::cout << "Skipped comment record " << number << " of tab '" << shown_tab_name() << "': " << why << std::endl;
  }
}

}  // namespace quorvel
