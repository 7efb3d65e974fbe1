/*
 * Turns a JSON definition into a live node, answers queries about it and takes it down again.
 * build checks the record, adopts a definition shared with nodes of the same type, numbers ports
 * and fields from one counter, restores groups, shows the record's marks and creates the Python
 * behaviour object last. Category lists keep ports in definition order, while a registry sorted by
 * id finds them by number; both hold the same objects. Changes to the definition go through
 * own_definition, which copies it while others share it. destroy ends the node's life once, and
 * the destructor releases whatever Python references remain.
 */
#include "core/node_logic.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/connection.h"
#include "core/field_logic.h"
#include "core/manager_loader.h"
#include "core/node_graph_host.h"
#include "core/node_manager.h"
#include "core/type_following.h"
#include "foundation/localization_manager.h"
#include "foundation/py_json.h"

namespace quorvel {
namespace {

// Execution test of a port definition: its flag, else a type of "Exec" or
// "execution" (exact).
bool is_execution_definition(const ordered_json& def, const char* flag) {
  // A false flag does not settle the matter, since the type is still looked at:
  // {"is_execution_output": false, "type": "Exec"} counts as execution. Other spellings such as
  // "exec" do not.
  auto it = def.find(flag);
  if (it != def.end() && json_truth(*it)) return true;
  auto type = def.find("type");
  return type != def.end() && (*type == "Exec" || *type == "execution");
}

// The definitions nodes share: for each type the last two a node of that
// type was built from or wrote back (a type-following node's ports change
// alike on every node of a graph). The table's own reference keeps each
// shared, so a node copies it before any change and it stays as it was made.
template <typename Definition>
std::shared_ptr<ordered_json> shared_definition(Definition&& definition, const std::string& type) {
  // The limit covers only what the table itself holds. A definition pushed out of it lives on for
  // as long as some node still points to it.
  constexpr size_t KEPT_PER_TYPE = 2;
  static std::mutex guard;
  static std::unordered_map<std::string, std::vector<std::shared_ptr<ordered_json>>> kept;
  // The lock spans both search and insertion, so two threads bringing equal definitions end up
  // with one entry, not two.
  const std::lock_guard<std::mutex> lock(guard);
  auto& held = kept[type];
  // Most recent first.
  for (auto it = held.begin(); it != held.end(); ++it)
    if (same_json(**it, definition)) {
      // Moves the match to the front and keeps the rest in order: with [A, B] and a match on B the
      // list becomes [B, A], so A is the next to be dropped.
      std::rotate(held.begin(), it, it + 1);
      return held.front();
    }
  // Reached only when nothing equal is held. The forward copies a definition passed as const, as
  // build does, and moves one handed over by share_written_definition. With [A, B] held, C gives
  // [C, A, B], and the line below cuts it to [C, A].
  held.insert(held.begin(), std::make_shared<ordered_json>(std::forward<Definition>(definition)));
  if (held.size() > KEPT_PER_TYPE) held.pop_back();
  return held.front();
}

// A null mark gives no message at all, a text is used without JSON quotes, and other values are
// shown as JSON, so true becomes "true".
std::optional<std::string> marker_text(const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::vector<std::shared_ptr<PortLogic>>* PortCategories::port_list(const std::string& category) {
  if (category == "entry") return &entry;
  if (category == "exit") return &exit;
  if (category == "parameters") return &parameters;
  if (category == "outputs") return &outputs;
  return nullptr;
}

const std::vector<std::shared_ptr<PortLogic>>* PortCategories::port_list(const std::string& category) const {
  // The cast only reuses the lookup above, which changes nothing; the result is const again for
  // the caller.
  return const_cast<PortCategories*>(this)->port_list(category);
}

// A bare node starts with a JSON null rather than a null pointer, so a const query that uses find
// gets end() instead of dereferencing nothing.
NodeLogic::NodeLogic() : definition_(std::make_shared<ordered_json>()) {}

void NodeLogic::share_written_definition(ordered_json&& written) {
  // The table is keyed by node_type_, which build must have set before. If an equal definition is
  // already held, that one is adopted and the written one is dropped.
  definition_ = shared_definition(std::move(written), node_type_);
}

ordered_json& NodeLogic::own_definition() {
  // The table counts as a holder too. A node just built has a count of at least 2 and copies on
  // its first change; the copy has a count of 1, so later changes edit it in place. References
  // taken into the definition before the copy still point into the old one, so fetch them again
  // after calling this.
  if (definition_.use_count() > 1) definition_ = std::make_shared<ordered_json>(*definition_);
  return *definition_;
}

NodeLogic::~NodeLogic() {
  // py::object tests for a null handle here, and None is not null, so a node that was built takes
  // the GIL even after destroy. A bare node with neither member set needs no interpreter.
  if (manager_ || python_self_) {
    py::gil_scoped_acquire gil;
    // The manager is told first, because the raw pointer is only valid while the Python object
    // lives. Both members are then emptied inside the block: member destructors run after the GIL
    // guard is gone and must find nothing left to release.
    if (manager_cpp_) manager_cpp_->clear_node();
    manager_ = py::object();
    python_self_ = py::object();
  }
}

NodeLogic::Ptr NodeLogic::create(NodeId id_in_grid, const ordered_json& this_node_json, double x, double y,
                                 NodeGraphHost* host) {
  // The shared_ptr has to exist before build runs, since the port steps call shared_from_this.
  auto node = std::make_shared<NodeLogic>();
  node->build(id_in_grid, this_node_json, x, y, host);
  return node;
}

void NodeLogic::build(NodeId id_in_grid_in, const ordered_json& this_node_json, double x_in, double y_in,
                      NodeGraphHost* host) {
  py::gil_scoped_acquire gil;
  // The checks come before any key is read: operator[] on a const JSON object requires that the
  // key exists, and the loops further down rely on real lists.
  if (!this_node_json.is_object()) throw std::invalid_argument("A node definition must be a JSON object");
  manager_ = py::none();
  manager_cpp_ = nullptr;
  host_ = host;
  for (const char* key : {"id", "name", "type", "main_input", "main_output", "parameters", "fields", "outputs"})
    if (!this_node_json.contains(key)) throw MissingKeyError(key, "Node definition");
  for (const char* key : {"name", "type"})
    if (!this_node_json[key].is_string())
      throw std::invalid_argument(std::string("Node definition key '") + key + "' must be a text");
  for (const char* key : {"parameters", "fields", "outputs"})
    if (!this_node_json[key].is_array())
      throw std::invalid_argument(std::string("Node definition key '") + key + "' must be a list");
  x = x_in;
  y = y_in;
  id_in_grid = id_in_grid_in;
  // The type is read from the incoming record because node_type_ is not set yet. From here on the
  // node reads its shared definition, not the caller's JSON.
  definition_ = shared_definition(this_node_json, this_node_json["type"].get_ref<const std::string&>());
  const ordered_json& definition = *definition_;
  node_id_ = definition["id"];
  name = definition["name"].get<std::string>();
  node_type_ = definition["type"].get<std::string>();
  role_ = node_role_of_type(node_type_);
  // These two flags must be set before the port steps, which use them to decide whether main ports
  // are made.
  has_main_entry_ = json_truth(definition["main_input"]);
  has_main_exit_ = json_truth(definition["main_output"]);
  if (auto it = definition.find("description"); it != definition.end() && it->is_string())
    description_ = it->get_ref<const std::string&>();
  registry_.clear();
  // Room for one slot per item, each flag counting as 0 or 1: both main ports, two parameters, one
  // field and one output make 6, so registration does not have to regrow the vector.
  registry_.reserve(size_t(has_main_entry_) + size_t(has_main_exit_) + definition.at("parameters").size() +
                    definition.at("fields").size() + definition.at("outputs").size());
  node_port_counter_ = 0;
  ports_ = PortCategories();
  // Groups are taken from the record here but restored only after finalize_ports, when the ports
  // they refer to exist and have ids.
  const ordered_json saved_groups = this_node_json.value("port_groups", ordered_json::array());
  create_main_ports();
  create_parameters();
  create_fields();
  create_outputs();
  finalize_ports();
  if (json_truth(saved_groups)) restore_port_groups(saved_groups);
  // The states are cleared before the marks are read, so a node built again carries over nothing
  // from its earlier build.
  error_state = false;
  error_message.reset();
  warning_state = false;
  warning_message.reset();
  missing_package_ = false;
  outdated_mark_.reset();
  if (this_node_json.contains(MISSING_PACKAGE_MARK)) missing_package_ = true;
  if (this_node_json.contains(OUTDATED_VERSION_MARK)) {
    // Versions are reduced to text: an absent or null entry becomes an empty string, a text stays
    // as it is, and a number such as 3 becomes "3".
    auto version = [&](const char* key) {
      auto found = this_node_json.find(key);
      if (found == this_node_json.end() || found->is_null()) return std::string();
      return found->is_string() ? found->get<std::string>() : found->dump();
    };
    outdated_mark_ = std::make_unique<OutdatedMark>(
        OutdatedMark{version(OUTDATED_STORED_VERSION), version(OUTDATED_FRESH_VERSION)});
  }
  show_record_marks();
  instantiate_ui();
  if (error_state && view_) view_->update_error_display();
  // Runs last because the behaviour class receives the node in its constructor and may look at its
  // ports, groups and error state.
  build_behaviour_object();
}

void NodeLogic::show_record_marks() {
  // The outdated mark shows over the missing one, as a record with both was
  // always shown.
  for (const auto& [marked, key] : {std::pair{missing_package_, MISSING_PACKAGE_MARK},
                                    std::pair{outdated_mark_ != nullptr, OUTDATED_VERSION_MARK}}) {
    // With no mark set, the error state is left untouched, which is why clear_run_errors resets it
    // before calling this. The flags decide whether there is an error and the definition only
    // supplies the text: if the key has gone from it, the node is still in error but has no
    // message.
    if (!marked) continue;
    error_state = true;
    auto it = definition_->find(key);
    error_message = it != definition_->end() ? marker_text(*it) : std::nullopt;
  }
}

void NodeLogic::clear_run_errors() {
  error_state = false;
  error_message.reset();
  show_record_marks();
  if (view_) view_->update_error_display();
}

void NodeLogic::instantiate_ui() {}

void NodeLogic::build_behaviour_object() {
  // A node whose package definition is missing keeps its record but runs no
  // package code: a stray module under that type's path is not imported.
  auto missing = definition_->find("_missing_package_error");
  py::object behaviour_class = missing != definition_->end() && json_truth(*missing)
                                   ? py::object(py::type::of<NodeManager>())
                                   : manager_loader::behaviour_class_for(node_type_);
  // When a Python subclass instance is kept, the manager receives that very object, so it sees the
  // subclass's overrides and attributes.
  py::object self = python_self_ ? python_self_ : py::cast(shared_from_this());
  set_node_manager(behaviour_class(py::arg("node") = self));
}

void NodeLogic::set_node_manager(py::object manager) {
  py::gil_scoped_acquire gil;
  // A null handle is stored as None, so node_manager() gives Python a real object.
  manager_ = manager ? std::move(manager) : py::none();
  manager_cpp_ = nullptr;
  // Worked out before the early return, so that setting None also replaces what the previous
  // manager declared.
  type_following_ = type_following_of(manager_);
  if (manager_.is_none()) return;
  try {
    manager_cpp_ = manager_.cast<NodeManager*>();
  } catch (py::cast_error&) {
    // Not a NodeManager (or its base __init__ never ran): it gets no hooks.
    manager_cpp_ = nullptr;
  }
}

void NodeLogic::destroy() {
  if (!alive_) return;
  // Set before anything is released, so a call that comes back into destroy during the teardown
  // returns at once.
  alive_ = false;
  for (auto* list : ports_.port_lists())
    for (auto& port : *list) port->mark_dead();
  for (auto& field : ports_.fields) field->mark_dead();
  py::gil_scoped_acquire gil;
  // The hook runs while manager_ still keeps the object behind the raw pointer alive. Releasing
  // manager_ first could leave the pointer dangling.
  if (manager_cpp_) manager_cpp_->clear_node();
  manager_cpp_ = nullptr;
  manager_ = py::none();
  // References kept past this point still show what the definitions held.
  // The ports and fields only the node holds (its lists and its registry)
  // go with it uncopied: a tab of thousands of nodes closes in a fraction
  // of the time.
  const auto held_elsewhere = [this](const auto& item) {
    const auto found = registered(item->port_id);
    const bool in_registry = found != registry_.end() && std::visit([&](const auto& held) {
      return static_cast<const void*>(held.get()) == static_cast<const void*>(item.get());
    }, found->second);
    // An item in its list and in the registry has a count of 2, so 3 means someone outside still
    // refers to it and it must detach. After remove_port_from_registry only the list holds it, and
    // 2 already means an outside reference. A new lasting owner inside the node would have to be
    // added to these numbers.
    return item.use_count() > (in_registry ? 2 : 1);
  };
  for (auto& port : ports_.parameters)
    if (held_elsewhere(port)) port->detach_definition();
  for (auto& port : ports_.outputs)
    if (held_elsewhere(port)) port->detach_definition();
  for (auto& field : ports_.fields)
    if (held_elsewhere(field)) field->detach_definition();
  view_ = nullptr;
  host_ = nullptr;
  python_self_ = py::object();
}

ordered_json* NodeLogic::definition_entry(const void* item, const std::string& list_key, size_t index_hint) {
  // The const lookup goes first so that a miss does not cost a copy of a shared definition.
  if (!std::as_const(*this).definition_entry(item, list_key, index_hint)) return nullptr;
  own_definition();
  // Looked up a second time because own_definition may have moved the node to a copy, where the
  // entry has another address.
  return const_cast<ordered_json*>(std::as_const(*this).definition_entry(item, list_key, index_hint));
}

const ordered_json* NodeLogic::definition_entry(const void* item, const std::string& list_key,
                                                size_t index_hint) const {
  const ordered_json& definition = *definition_;
  auto list_it = definition.find(list_key);
  if (list_key.empty() || list_it == definition.end() || !list_it->is_array()) return nullptr;
  // The hint serves items not yet in their category. While create_parameters makes the third
  // parameter, the list holds two, the search finds nothing and hint 2 names the entry. Once the
  // item is in its list, its real position overrides the hint, which may be stale after insertions
  // or removals.
  size_t index = index_hint;
  auto locate = [&](const auto& category) {
    for (size_t i = 0; i < category.size(); ++i)
      if (static_cast<const void*>(category[i].get()) == item) {
        index = i;
        return;
      }
  };
  if (list_key == "parameters") locate(ports_.parameters);
  else if (list_key == "outputs") locate(ports_.outputs);
  else if (list_key == "fields") locate(ports_.fields);
  if (index >= list_it->size()) return nullptr;
  return &(*list_it)[index];
}

// ---- port ids ------------------------------------------------------------------

std::vector<std::pair<int, RegisteredItem>>::const_iterator NodeLogic::registered(int port_id) const {
  // lower_bound gives the first id not below the one wanted, so equality must still be checked:
  // with ids 1, 2, 4, a search for 3 lands on 4 and is reported as not found.
  auto it = std::lower_bound(registry_.begin(), registry_.end(), port_id,
                             [](const auto& entry, int id) { return entry.first < id; });
  return it != registry_.end() && it->first == port_id ? it : registry_.cend();
}

void NodeLogic::register_item(int id, RegisteredItem item) {
  // Keeps the registry ascending, which the binary search depends on. Ids fresh from the counter
  // land at the end; an id already present has its item replaced, so no id appears twice.
  auto it = std::lower_bound(registry_.begin(), registry_.end(), id,
                             [](const auto& entry, int wanted) { return entry.first < wanted; });
  if (it != registry_.end() && it->first == id) it->second = std::move(item);
  else registry_.emplace(it, id, std::move(item));
}

int NodeLogic::_register_port(const std::shared_ptr<PortLogic>& port) {
  const int id = _get_next_port_id();
  port->port_id = id;
  register_item(id, port);
  return id;
}

int NodeLogic::_register_field(const std::shared_ptr<FieldLogic>& field) {
  const int id = _get_next_port_id();
  field->port_id = id;
  register_item(id, field);
  return id;
}

std::optional<RegisteredItem> NodeLogic::get_port_by_id(int port_id) const {
  auto it = registered(port_id);
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<PortLogic> NodeLogic::find_port_by_id(int port_id) const {
  // A field's id is found in the registry too, but the variant then holds no port and the result
  // is nullptr.
  auto it = registered(port_id);
  if (it == registry_.end()) return nullptr;
  if (auto* port = std::get_if<std::shared_ptr<PortLogic>>(&it->second)) return *port;
  return nullptr;
}

std::vector<int> NodeLogic::get_all_port_ids() const {
  std::vector<int> ids;
  for (const auto& [id, item] : registry_) ids.push_back(id);
  return ids;
}

void NodeLogic::remove_port_from_registry(int port_id) {
  // Only the registry entry goes: the category lists, the counter and the other ids stay as they
  // are.
  if (auto it = registered(port_id); it != registry_.end()) registry_.erase(it);
}

void NodeLogic::_reassign_port_ids() {
  // Old ids are void after this, and ids held elsewhere do not follow. The counter restarts so
  // that numbers run from 1 without gaps: entry 1, exit 2, two parameters 3 and 4, one field 5,
  // one output 6.
  registry_.clear();
  registry_.reserve(ports_.entry.size() + ports_.exit.size() + ports_.parameters.size() + ports_.fields.size() +
                    ports_.outputs.size());
  node_port_counter_ = 0;
  for (auto& port : ports_.entry) _register_port(port);
  for (auto& port : ports_.exit) _register_port(port);
  for (auto& port : ports_.parameters) _register_port(port);
  for (auto& field : ports_.fields) _register_field(field);
  for (auto& port : ports_.outputs) _register_port(port);
}

// ---- construction steps ------------------------------------------------------------

void NodeLogic::create_main_ports() {
  auto self = shared_from_this();
  if (has_main_entry_) {
    auto port = PortLogic::build_from_type(self, "entry");
    _register_port(port);
    ports_.entry.push_back(port);
  }
  // A deferred exit is left to finalize_ports, which runs after the outputs. With an entry, two
  // parameters, a field and an output, the exit then gets id 6 instead of 2, and the parameters
  // start at 2.
  const bool deferred = json_truth(definition_->value("_force_deferred_main_output", ordered_json(false)));
  if (has_main_exit_ && !deferred) {
    auto port = PortLogic::build_from_type(self, "exit");
    _register_port(port);
    ports_.exit.push_back(port);
  }
}

void NodeLogic::create_parameters() {
  auto self = shared_from_this();
  const ordered_json& list = definition_->at("parameters");
  for (size_t i = 0; i < list.size(); ++i) {
    const bool exec = is_execution_definition(list[i], "is_execution_parameter");
    // An execution parameter is created as an entry port but stored with the parameters, so port i
    // still belongs to definition entry i. ports_.entry holds the main entry alone.
    auto port = PortLogic::create(self, exec ? "entry" : "parameters", "parameters", i);
    _register_port(port);
    ports_.parameters.push_back(port);
  }
}

void NodeLogic::create_fields() {
  auto self = shared_from_this();
  const ordered_json& list = definition_->at("fields");
  for (size_t i = 0; i < list.size(); ++i) {
    auto field = FieldLogic::create(self, i);
    _register_field(field);
    ports_.fields.push_back(field);
  }
}

void NodeLogic::create_outputs() {
  auto self = shared_from_this();
  const ordered_json& list = definition_->at("outputs");
  for (size_t i = 0; i < list.size(); ++i) {
    const bool exec = is_execution_definition(list[i], "is_execution_output");
    // As with parameters, only the kind changes: an execution output stays at its own position in
    // the outputs list.
    auto port = PortLogic::create(self, exec ? "exit" : "outputs", "outputs", i);
    _register_port(port);
    ports_.outputs.push_back(port);
  }
}

void NodeLogic::finalize_ports() {
  const bool deferred = json_truth(definition_->value("_force_deferred_main_output", ordered_json(false)));
  // The exact counterpart of the test in create_main_ports, so a node gets its main exit from one
  // of the two steps, not both.
  if (has_main_exit_ && deferred) {
    auto port = PortLogic::build_from_type(shared_from_this(), "exit");
    _register_port(port);
    ports_.exit.push_back(port);
  }
}

// ---- queries ---------------------------------------------------------------------------

std::string NodeLogic::display_name() const {
  auto it = definition_->find("name");
  // A translation is used only while the name still equals the one in the definition. If the
  // definition says "Add" and the node is now called "Sum", "Sum" is shown untranslated. A
  // definition without a text name counts as renamed.
  const bool renamed = it == definition_->end() || !it->is_string() || it->get_ref<const std::string&>() != name;
  if (renamed) return name;
  auto translated = LocalizationManager::get_instance().get_node_name(node_type_);
  if (translated && !translated->empty()) return *translated;
  return name;
}

std::string NodeLogic::display_description() const {
  auto translated = LocalizationManager::get_instance().get_node_description(node_type_);
  if (translated && !translated->empty()) return *translated;
  return description_;
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_ports_by_type(const std::string& port_type) const {
  // The list is copied, so a caller can add or remove ports while walking the result. "fields" and
  // unknown names give an empty list.
  if (const auto* list = ports_.port_list(port_type)) return *list;
  return {};
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_all_exec_ports() const {
  // The main exit comes first, then execution outputs in definition order. Entry ports are not
  // part of the result.
  std::vector<std::shared_ptr<PortLogic>> result = ports_.exit;
  for (const auto& port : ports_.outputs)
    if (port->is_execution_output()) result.push_back(port);
  return result;
}

std::shared_ptr<PortLogic> NodeLogic::get_main_entry_port() const {
  return has_entry() ? ports_.entry.front() : nullptr;
}

std::shared_ptr<PortLogic> NodeLogic::get_main_exit_port() const { return has_exit() ? ports_.exit.front() : nullptr; }

std::shared_ptr<PortLogic> NodeLogic::get_parameter_by_name(const std::string& port_name) const {
  // With duplicate names the first in list order wins; _get_port_by_name_excluding can reach the
  // later ones.
  for (const auto& port : ports_.parameters)
    if (port->name() == port_name) return port;
  return nullptr;
}

std::shared_ptr<PortLogic> NodeLogic::get_output_by_name(const std::string& port_name) const {
  for (const auto& port : ports_.outputs)
    if (port->name() == port_name) return port;
  return nullptr;
}

std::shared_ptr<FieldLogic> NodeLogic::get_field_by_name(const std::string& field_name) const {
  for (const auto& field : ports_.fields)
    if (field->name() == field_name) return field;
  return nullptr;
}

std::shared_ptr<PortLogic> NodeLogic::_get_port_by_name_excluding(const std::string& port_name,
                                                                  const std::string& side,
                                                                  const std::vector<int>& exclude_ids) const {
  // Any side other than "parameters" means the outputs. With two outputs named "value" under ids 4
  // and 5, excluding 4 returns port 5, which lets a caller pair up ports of the same name one by
  // one.
  const auto& list = side == "parameters" ? ports_.parameters : ports_.outputs;
  for (const auto& port : list)
    if (port->name() == port_name &&
        std::find(exclude_ids.begin(), exclude_ids.end(), port->port_id) == exclude_ids.end())
      return port;
  return nullptr;
}

namespace {

// Keeps list order and returns shared references to the node's own ports, not copies of them.
template <class Keep>
std::vector<std::shared_ptr<PortLogic>> filtered(const std::vector<std::shared_ptr<PortLogic>>& list, Keep keep) {
  std::vector<std::shared_ptr<PortLogic>> result;
  for (const auto& port : list)
    if (keep(*port)) result.push_back(port);
  return result;
}

}  // namespace

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_all_parameters_of_var_type(const std::string& var_type) const {
  return filtered(ports_.parameters, [&](const PortLogic& p) { return p.type_str() == var_type; });
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_all_outputs_of_var_type(const std::string& var_type) const {
  return filtered(ports_.outputs, [&](const PortLogic& p) { return p.type_str() == var_type; });
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_all_parameters_of_possible_var_type(
    const std::string& var_type) const {
  // Asks what the port accepts, so it can include ports whose current type differs, which the
  // exact comparison above leaves out.
  return filtered(ports_.parameters, [&](const PortLogic& p) { return p.accepts_type(var_type); });
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_all_outputs_of_possible_var_type(
    const std::string& var_type) const {
  return filtered(ports_.outputs, [&](const PortLogic& p) { return p.accepts_type(var_type); });
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_connected_parameters() const {
  // Execution parameters are left out even when wired. get_connected_ports below has no such
  // filter and includes main ports as well.
  return filtered(ports_.parameters,
                  [](const PortLogic& p) { return p.has_connections() && !p.is_execution_parameter(); });
}

std::vector<std::shared_ptr<PortLogic>> NodeLogic::get_connected_ports() const {
  std::vector<std::shared_ptr<PortLogic>> result;
  for (const auto* list : ports_.port_lists())
    for (const auto& port : *list)
      if (port->has_connections()) result.push_back(port);
  return result;
}

NodeLogic::Ptr NodeLogic::get_exec_connected_node() const {
  auto exit = get_main_exit_port();
  if (!exit) return nullptr;
  // Only the exit's last connection is followed. No exit, no wire or no port at the other end each
  // give nullptr.
  auto wire = exit->last_connection();
  if (!wire) return nullptr;
  auto other = wire->get_other_port(exit.get());
  if (!other) return nullptr;
  return other->parent_node();
}

namespace {

bool has_entries(const ordered_json& definition, const char* key) {
  auto it = definition.find(key);
  // Looks at the definition, not at the port lists, unlike has_entry and has_exit. An absent key,
  // a null and an empty list all count as no entries.
  return it != definition.end() && !it->empty();
}

}  // namespace

bool NodeLogic::has_parameters() const { return has_entries(*definition_, "parameters"); }
bool NodeLogic::has_outputs() const { return has_entries(*definition_, "outputs"); }
bool NodeLogic::has_fields() const { return has_entries(*definition_, "fields"); }

py::dict NodeLogic::get_field_values() const {
  py::gil_scoped_acquire gil;
  py::dict values;
  // Fields sharing a name share one key in the dict, so the later field's value remains.
  for (const auto& field : ports_.fields) values[py::str(field->name())] = to_python(field->get_current_value());
  return values;
}

void NodeLogic::set_position(double new_x, double new_y) {
  x = new_x;
  y = new_y;
  // The coordinates are stored before anyone is told, so the item and the graph both read the new
  // position.
  if (view_) view_->position_changed();
  if (host_) host_->node_moved(*this);
}

void NodeLogic::move_connected_ports() {
  // A wire joining two ports of this same node turns up at both of them, so the search below keeps
  // it from being listed twice.
  std::vector<std::shared_ptr<Connection>> wires;
  for (const auto& port : get_connected_ports())
    for (const auto& wire : port->connections())
      if (std::find(wires.begin(), wires.end(), wire) == wires.end()) wires.push_back(wire);
  if (host_) {
    host_->schedule_connection_update(wires);
    return;
  }
  // Without a graph there is nobody to gather the redraws, so each wire is updated at once.
  for (const auto& wire : wires) wire->update_path();
}

void NodeRelayoutHold::add(const std::shared_ptr<NodeLogic>& node) {
  // Only nodes whose item really began holding are kept. When an outer hold already covers a node,
  // hold_relayout gives false, and this hold will not release it early.
  if (node && node->is_alive() && node->view() && node->view()->hold_relayout()) held_.push_back(node);
}

void NodeRelayoutHold::release() {
  // The list is taken out first, so a call back into add or release during a layout cannot disturb
  // the loop. The destructor calls release again after an explicit one and then finds nothing to
  // do.
  auto held = std::move(held_);
  held_.clear();
  for (const auto& weak : held)
    // A node dropped meanwhile has no item left to lay out.
    if (auto node = weak.lock(); node && node->is_alive() && node->view()) node->view()->release_relayout();
}

std::string NodeLogic::_strip_abi_tag(const std::string& stem) { return manager_loader::strip_abi_tag(stem); }

}  // namespace quorvel
