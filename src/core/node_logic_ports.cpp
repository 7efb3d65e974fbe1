// NodeLogic's edit-time ports and fields, port groups, definition write-back
// and node-wide wire operations. Ports and definition entries correspond by
// position on every side; every operation here keeps that, because the
// write-back (and a node rebuilt from its saved definition) rests on it.

#include <pybind11/pybind11.h>

#include <algorithm>

#include <QUndoStack>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/port_group.h"
#include "core/undo_commands_ports.h"

namespace quorvel {
namespace {

// Without a position the item is appended; otherwise the position is clamped to 0..size, so the
// result can be added to begin() for an insert. With size 3, -1 gives 0 and 9 gives 3.
size_t insert_index(size_t size, std::optional<long long> insert_position) {
  if (!insert_position) return size;
  return static_cast<size_t>(std::clamp<long long>(*insert_position, 0, static_cast<long long>(size)));
}

// Copies the ports' current values and types into the entries at the same index, stopping at the
// shorter of the two lists. Whatever changes which keys are written here must change
// ports_written_back_as_held as well, since update_json trusts its answer to skip the write.
void write_ports_back(const std::vector<std::shared_ptr<PortLogic>>& ports, ordered_json& list) {
  for (size_t i = 0; i < ports.size() && i < list.size(); ++i) {
    ordered_json& entry = list[i];
    const auto& port = ports[i];
    try {
      // Read before the entry is touched: if this throws, both default keys still hold their
      // earlier values, and type and data_structure below are written all the same.
      ordered_json value = port->var_type()->json_value();
      entry["default"] = value;
      entry["editable_default"] = value;
      // The stored copies go in after the two defaults, so for a key present in both the stored
      // copy wins.
      if (const ordered_json* kept = port->stored_copies_for(value))
        for (const auto& [key, copy] : kept->items()) entry[key] = copy;
    } catch (const std::invalid_argument&) {
      // A value without JSON form (a handle object) keeps the last one written.
    }
    entry["type"] = port->type_str();
    entry["data_structure"] = port->data_structure_str();
  }
}

// Whether write_ports_back would leave `list` as it is; false where that is
// not plain, and the write-back then runs on a copy to find out.
bool ports_written_back_as_held(const std::vector<std::shared_ptr<PortLogic>>& ports, const ordered_json& list) {
  if (!list.is_array()) return false;
  auto holds = [](const ordered_json& entry, const char* key, const ordered_json& value) {
    auto it = entry.find(key);
    return it != entry.end() && same_json_written(*it, value);
  };
  // The same pairing by index as write_ports_back, so entries beyond the shorter list do not count
  // as a difference.
  for (size_t i = 0; i < ports.size() && i < list.size(); ++i) {
    const ordered_json& entry = list[i];
    if (!entry.is_object()) return false;
    const auto& port = ports[i];
    try {
      const ordered_json value = port->var_type()->json_value();
      const ordered_json* kept = port->stored_copies_for(value);
      // A default key that the stored copies also carry is not compared with the plain value,
      // because write_ports_back would overwrite that value with the copy; the loop below compares
      // it with the copy instead.
      for (const char* key : {"default", "editable_default"})
        if (!(kept && kept->contains(key)) && !holds(entry, key, value)) return false;
      if (kept)
        for (const auto& [key, copy] : kept->items())
          if (!holds(entry, key.c_str(), copy)) return false;
    } catch (const std::invalid_argument&) {
    }
    if (!holds(entry, "type", port->type_str()) || !holds(entry, "data_structure", port->data_structure_str()))
      return false;
  }
  return true;
}

// Searches by object address, not by name or id, so two ports of one name stay distinct. An item
// that is not in the list gives nullopt.
template <class T>
std::optional<size_t> index_of(const std::vector<std::shared_ptr<T>>& list, const void* item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == item) return i;
  return std::nullopt;
}

int item_id(const RegisteredItem& item) {
  return std::visit([](const auto& p) { return p->port_id; }, item);
}

// Gives ports and fields a common identity, so renumber_ports can tell whether an id still leads
// to the very same object.
const void* item_address(const RegisteredItem& item) {
  return std::visit([](const auto& p) -> const void* { return p.get(); }, item);
}

std::string item_name(const RegisteredItem& item) {
  return std::visit([](const auto& p) { return p->name(); }, item);
}

// Puts `entry` at `at` of `list` and builds the item that reads it there (an
// item finds its entry by position); a definition the item refuses is taken
// out again, so a failed addition leaves the node as it was.
template <class Build>
auto insert_and_build(ordered_json& list, size_t at, const ordered_json& entry, bool& is_reshaping, Build build) {
  // While the entry is in and its item is not, list and items are out of step, so the flag makes
  // update_json return at once. Otherwise, with ports a, b, c and a new entry at 1, a write-back
  // during the build would put b's values into the new entry. The destructor clears the flag on
  // return and on a throw alike.
  struct Reshaping {
    bool& flag;
    explicit Reshaping(bool& f) : flag(f) { flag = true; }
    ~Reshaping() { flag = false; }
  } reshaping(is_reshaping);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), entry);
  try {
    return build();
  } catch (...) {
    // This runs before the guard's destructor, so the list is back to its earlier length by the
    // time update_json may write again.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    throw;
  }
}

std::invalid_argument group_error(const std::optional<std::string>& name, const char* what) {
  return std::invalid_argument("Port group '" + port_group_label(name) + "' " + what);
}

}  // namespace

// ---- adding ------------------------------------------------------------------------

std::shared_ptr<PortLogic> NodeLogic::add_parameter(const ordered_json& param_def,
                                                    std::optional<long long> insert_position) {
  // The order matters: the definition entry and the port go in at the same index, then ids are
  // renumbered, then the definition is written back, and after that the view and the behaviour
  // object hear of it. They thus find a port with its final id and a node whose lists match again.
  py::gil_scoped_acquire gil;
  if (!param_def.is_object()) throw std::invalid_argument("A parameter definition must be a JSON object");
  auto self = shared_from_this();
  // Only the flag decides here (a type of "execution" alone does not).
  const bool is_exec = json_truth(param_def.value("is_execution_parameter", ordered_json(false)));
  ordered_json& list = parameters_list();
  const size_t at = insert_index(list.size(), insert_position);
  // An execution parameter is created with the kind "entry", yet its definition stays in
  // "parameters" and the port joins ports_.parameters like the others, which keeps the shared
  // index valid.
  auto port = insert_and_build(list, at, param_def, is_reshaping_, [&] {
    return PortLogic::create(self, is_exec ? "entry" : "parameters", "parameters", at);
  });
  // The index computed from the definition list is reused for the ports, which relies on both
  // lists having had the same length before the insertion.
  ports_.parameters.insert(ports_.parameters.begin() + static_cast<std::ptrdiff_t>(at), port);
  renumber_ports();
  update_json();
  if (view_) view_->add_parameter(port);
  if (manager_cpp_) manager_cpp_->on_parameter_added();
  check_output_port_type();
  move_connected_ports();
  return port;
}

std::shared_ptr<PortLogic> NodeLogic::add_output(const std::string& output_name, const std::string& output_type,
                                                 std::optional<long long> insert_position) {
  py::gil_scoped_acquire gil;
  auto self = shared_from_this();
  // Here the type name decides whether the output is an execution one, unlike add_parameter, which
  // goes by a flag in the definition.
  const bool is_exec = output_type == "execution" || output_type == "Exec";
  // Callers give just a name and a type, so the full entry is assembled here. An output of type
  // "Exec" keeps that as its type but gets "execution" as its one authorized type.
  ordered_json staged = ordered_json::object();
  staged["name"] = output_name;
  staged["type"] = output_type;
  staged["is_execution_output"] = is_exec;
  staged["authorized_types"] = ordered_json::array({is_exec ? std::string("execution") : output_type});
  staged["default"] = nullptr;
  ordered_json& list = outputs_list();
  const size_t at = insert_index(list.size(), insert_position);
  auto port = insert_and_build(list, at, staged, is_reshaping_, [&] {
    return PortLogic::create(self, is_exec ? "exit" : "outputs", "outputs", at);
  });
  ports_.outputs.insert(ports_.outputs.begin() + static_cast<std::ptrdiff_t>(at), port);
  renumber_ports();
  update_json();
  if (view_) view_->add_output(port);
  move_connected_ports();
  return port;
}

std::shared_ptr<FieldLogic> NodeLogic::add_field(const ordered_json& field_def,
                                                 std::optional<long long> insert_position) {
  py::gil_scoped_acquire gil;
  if (!field_def.is_object()) throw std::invalid_argument("A field definition must be a JSON object");
  auto self = shared_from_this();
  ordered_json& list = fields_list();
  const size_t at = insert_index(list.size(), insert_position);
  // Fields follow the same steps as ports: entry and object at one index, renumbering, write-back,
  // then the view.
  auto field = insert_and_build(list, at, field_def, is_reshaping_, [&] { return FieldLogic::create(self, at); });
  ports_.fields.insert(ports_.fields.begin() + static_cast<std::ptrdiff_t>(at), field);
  renumber_ports();
  update_json();
  if (view_) view_->add_field(field);
  return field;
}

std::shared_ptr<PortLogic> NodeLogic::add_parameter_undoable(const ordered_json& param_def,
                                                             std::optional<long long> insert_position) {
  // A node without a host, or whose host has no undo stack, takes the direct path. The nullptr
  // returned there does not mean failure: the parameter has been added, and a refused definition
  // throws.
  QUndoStack* stack = host_ ? host_->undo_stack() : nullptr;
  if (!stack) {
    // Off any workspace: directly, with no undo step.
    add_parameter(param_def, insert_position);
    return nullptr;
  }
  auto name = param_def.find("name");
  const std::string shown = name != param_def.end() && name->is_string() ? name->get<std::string>() : "parameter";
  CommandCollectionContext context(QString::fromStdString("Add parameter '" + shown + "'"));
  CommandCollectionScope scope(context);
  // The pointer is not kept here; the command is found again among those the context collected.
  // The scope must therefore be open before the command is built.
  new AddParameterCommand(shared_from_this(), param_def, insert_position);
  context.push_main_command(*stack);
  // The port is asked for after the push, since QUndoStack runs a command's redo when it is
  // pushed. The cast picks out the command wanted, as the collection may hold others.
  for (QUndoCommand* command : context.get_main_command()->commands())
    if (auto* added = dynamic_cast<AddParameterCommand*>(command)) return added->created_port();
  return nullptr;
}

// ---- removing -----------------------------------------------------------------------

bool NodeLogic::is_port_removable(const PortLogic& port) const {
  // A side can lose a port when its dynamic flag is set and its definition list has at least two
  // entries, so one entry stays: with two entries the answer is true, with one it is false. A port
  // not held by this node gives false. remove_port_by_id does not ask this itself, so the check
  // belongs to the caller.
  auto holds = [&](const std::vector<std::shared_ptr<PortLogic>>& list) {
    return index_of(list, &port).has_value();
  };
  auto side_allows = [&](const char* flag, const char* list_key) {
    const ordered_json& definition = *definition_;
    auto it = definition.find(flag);
    if (it == definition.end() || !json_truth(*it)) return false;
    auto list = definition.find(list_key);
    return list != definition.end() && list->is_array() && list->size() >= 2;
  };
  if (holds(ports_.parameters) || holds(ports_.entry)) return side_allows("allow_dynamic_inputs", "parameters");
  if (holds(ports_.outputs) || holds(ports_.exit)) return side_allows("allow_dynamic_outputs", "outputs");
  return false;
}

void NodeLogic::remove_port_by_id(int port_id) {
  py::gil_scoped_acquire gil;
  // An id that names nothing is ignored. The result is copied into a local pointer below, which
  // keeps the port or field alive after the node's lists let go of it.
  auto found = get_port_by_id(port_id);
  if (!found) return;
  auto self = shared_from_this();
  bool was_input = false;
  if (auto* held = std::get_if<std::shared_ptr<PortLogic>>(&*found)) {
    auto port = *held;
    if (view_) view_->remove_port(port);
    // The entry dropped is the one at the port's own position, so that of
    // two ports of one name only this port's entry goes; the main execution
    // ports have no entry.
    auto drop = [&](std::vector<std::shared_ptr<PortLogic>>& ports, ordered_json* list) {
      auto at = index_of(ports, port.get());
      if (!at) return false;
      // Detached before the entry is erased: an item finds its entry by position, and after the
      // erase that position belongs to the next entry or to none.
      port->detach_definition();
      if (list && *at < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(*at));
      ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(*at));
      return true;
    };
    // The lists are tried in turn until one holds the port. Entry and parameter ports count as
    // inputs, which decides below whether the behaviour object is told.
    if (drop(ports_.entry, nullptr)) was_input = true;
    else if (drop(ports_.exit, nullptr)) was_input = false;
    else if (drop(ports_.parameters, &parameters_list())) was_input = true;
    else drop(ports_.outputs, &outputs_list());
    port->remove_all_connections();
  } else {
    auto field = std::get<std::shared_ptr<FieldLogic>>(*found);
    if (view_) view_->remove_field(field);
    if (auto at = index_of(ports_.fields, field.get())) {
      field->detach_definition();
      ordered_json& list = fields_list();
      if (*at < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
      ports_.fields.erase(ports_.fields.begin() + static_cast<std::ptrdiff_t>(*at));
    }
  }
  // The id leaves the groups before renumbering, when the same number may pass to another port.
  for (auto& group : port_groups_) {
    auto it = std::find(group->port_ids.begin(), group->port_ids.end(), port_id);
    if (it != group->port_ids.end()) group->port_ids.erase(it);
  }
  remove_port_from_registry(port_id);
  update_json();
  renumber_ports();
  refresh_group_visibility();
  // The behaviour object's list of parameter ports would still hold the
  // removed port (and the compile would read it).
  if (was_input && manager_cpp_) manager_cpp_->on_parameter_removed();
}

void NodeLogic::remove_port_undoable(int port_id) {
  QUndoStack* stack = host_ ? host_->undo_stack() : nullptr;
  if (!stack) {
    remove_port_by_id(port_id);
    return;
  }
  CommandCollectionContext context(QStringLiteral("Remove port"));
  CommandCollectionScope scope(context);
  // As in add_parameter_undoable, the command is built inside the open scope, which collects it
  // for the push below.
  new RemovePortCommand(shared_from_this(), port_id);
  context.push_main_command(*stack);
}

void NodeLogic::renumber_ports() {
  // Groups hold ids; note which port each id names, renumber, then write the
  // ports' new ids back.
  std::vector<std::vector<RegisteredItem>> members(port_groups_.size());
  for (size_t g = 0; g < port_groups_.size(); ++g)
    for (int id : port_groups_[g]->port_ids)
      if (auto item = get_port_by_id(id)) members[g].push_back(*item);
  _reassign_port_ids();
  for (size_t g = 0; g < port_groups_.size(); ++g) {
    std::vector<int> ids;
    for (const auto& item : members[g]) {
      // A member is kept if its present id leads back to the same object; one that is no longer
      // registered drops out of the group.
      auto now = get_port_by_id(item_id(item));
      if (now && item_address(*now) == item_address(item)) ids.push_back(item_id(item));
    }
    port_groups_[g]->port_ids = std::move(ids);
  }
}

// ---- port groups ------------------------------------------------------------------------

std::shared_ptr<PortGroup> NodeLogic::find_port_group(const std::optional<std::string>& group_name) const {
  // A missing name is a name of its own here: nullopt matches the unnamed group and not one named
  // "". As create_port_group refuses duplicates, there is at most one unnamed group.
  for (const auto& group : port_groups_)
    if (group->name == group_name) return group;
  return nullptr;
}

std::shared_ptr<PortGroup> NodeLogic::create_port_group(const std::optional<std::string>& group_name,
                                                        const std::string& port_side, bool collapsed) {
  // The group starts empty and has no view item yet. Group names are unique across the whole node,
  // not per side.
  if (find_port_group(group_name)) throw group_error(group_name, "already exists");
  auto group = std::make_shared<PortGroup>();
  group->name = group_name;
  group->port_side = port_side;
  group->collapsed = collapsed;
  port_groups_.push_back(group);
  return group;
}

void NodeLogic::add_port_to_group(const std::optional<std::string>& group_name,
                                  const std::shared_ptr<PortLogic>& port) {
  auto group = find_port_group(group_name);
  if (!group) throw group_error(group_name, "does not exist");
  if (!port) throw std::invalid_argument("add_port_to_group needs a port");
  // Adding a port twice has no further effect on the list. The port is not taken out of another
  // group that holds it.
  if (!group->holds(port->port_id)) group->port_ids.push_back(port->port_id);
  refresh_group_visibility();
  if (view_ && port->view()) view_->move_port_to_group(group, port);
}

void NodeLogic::remove_port_group(const std::optional<std::string>& group_name) {
  auto it = std::find_if(port_groups_.begin(), port_groups_.end(),
                         [&](const auto& group) { return group->name == group_name; });
  if (it == port_groups_.end()) return;
  // This copy keeps the group alive after the erase, for the view work below.
  auto group = *it;
  port_groups_.erase(it);
  // Runs after the erase, so former members no longer find the group and lose the hidden state a
  // collapsed group gave them.
  refresh_group_visibility();
  if (group->group_ui && view_) {
    PortGroupView* item = group->group_ui;
    // The pointer is cleared before the item dissolves, so the group does not refer to an item
    // being taken apart.
    group->group_ui = nullptr;
    item->dissolve();
  }
  // The member items go back into their column when the node item rebuilds.
  if (view_) view_->node_updated();
}

void NodeLogic::remove_all_port_groups(const std::optional<std::string>& port_side) {
  // The names are copied first because remove_port_group erases from port_groups_, which would
  // invalidate a loop over it. Without a side, the groups of all sides go.
  std::vector<std::optional<std::string>> names;
  for (const auto& group : port_groups_)
    if (!port_side || group->port_side == *port_side) names.push_back(group->name);
  for (const auto& group_name : names) remove_port_group(group_name);
}

void NodeLogic::set_group_collapsed(const std::optional<std::string>& group_name, bool collapsed) {
  auto group = find_port_group(group_name);
  if (!group) return;
  group->collapsed = collapsed;
  // The ports' hidden state is brought up to date before the view item is told, so it folds or
  // unfolds over ports already in their new state.
  refresh_group_visibility();
  if (group->group_ui) group->group_ui->set_collapsed(collapsed);
}

std::shared_ptr<PortGroup> NodeLogic::get_port_group_for_port(int port_id) const {
  // Groups are searched in the order they were created, so for a port held by two groups the
  // earlier one decides.
  for (const auto& group : port_groups_)
    if (group->holds(port_id)) return group;
  return nullptr;
}

// Members are saved by name, because ids change with each renumbering; restore_port_groups turns
// the names back into ids. An id that no longer leads to an item is left out, and an unnamed group
// is saved with a null name.
ordered_json NodeLogic::get_port_groups_serialization() const {
  ordered_json result = ordered_json::array();
  for (const auto& group : port_groups_) {
    ordered_json members = ordered_json::array();
    for (int id : group->port_ids)
      if (auto item = get_port_by_id(id)) members.push_back(item_name(*item));
    ordered_json entry = ordered_json::object();
    entry["name"] = group->name ? ordered_json(*group->name) : ordered_json(nullptr);
    entry["port_side"] = group->port_side;
    entry["collapsed"] = group->collapsed;
    entry["members"] = std::move(members);
    result.push_back(std::move(entry));
  }
  return result;
}

// Accepts a list of groups or an object keyed by side, and brings both to one list first. Existing
// groups are not cleared, so a restored name that is already in use throws. Anything neither
// object nor array is ignored.
void NodeLogic::restore_port_groups(const ordered_json& groups_data) {
  ordered_json entries = ordered_json::array();
  if (groups_data.is_object()) {
    // The package form, keyed by side.
    for (const auto& [side, list] : groups_data.items()) {
      if (!list.is_array()) continue;
      for (const auto& element : list) {
        ordered_json entry = element;
        // The outer key fills in a missing side: {"outputs": [{"name": "A"}]} gives an entry with
        // port_side "outputs". An entry that names its own side keeps it.
        if (entry.is_object() && !entry.contains("port_side")) entry["port_side"] = side;
        entries.push_back(std::move(entry));
      }
    }
  } else if (groups_data.is_array()) {
    entries = groups_data;
  } else {
    return;
  }
  std::vector<int> claimed;
  for (const auto& entry : entries) {
    if (!entry.is_object()) throw std::invalid_argument("A port group entry must be a JSON object");
    std::optional<std::string> group_name;
    // A name that is not a string is kept as its JSON text, so 3 becomes "3".
    if (auto it = entry.find("name"); it != entry.end() && !it->is_null())
      group_name = it->is_string() ? it->get<std::string>() : it->dump();
    auto side_it = entry.find("port_side");
    const std::string side = side_it != entry.end() && side_it->is_string() ? side_it->get<std::string>()
                                                                            : std::string("parameters");
    auto collapsed_it = entry.find("collapsed");
    // A group whose entry does not say is restored collapsed.
    const bool collapsed = collapsed_it == entry.end() || json_truth(*collapsed_it);
    auto group = create_port_group(group_name, side, collapsed);
    auto members = entry.find("members");
    if (members == entry.end() || !members->is_array()) continue;
    // Any side other than "parameters" is searched among the outputs.
    const std::string searched = side == "parameters" ? "parameters" : "outputs";
    for (const auto& member : *members) {
      if (!member.is_string()) continue;
      // Ports already claimed are passed over, across all groups being restored. With two ports
      // named "x", the first member "x" takes one and the second takes the other. A name without a
      // match is skipped.
      auto port = _get_port_by_name_excluding(member.get<std::string>(), searched, claimed);
      if (!port) continue;
      group->port_ids.push_back(port->port_id);
      claimed.push_back(port->port_id);
    }
  }
  refresh_group_visibility();
}

// Works out the state of every port in the port lists afresh rather than adjusting it, so ports
// that left a group are shown again. Call it after any change to membership or to a collapsed
// flag.
void NodeLogic::refresh_group_visibility() {
  for (const auto* list : ports_.port_lists())
    for (const auto& port : *list) {
      auto group = get_port_group_for_port(port->port_id);
      port->set_hidden_by_group(group && group->collapsed);
    }
}

// ---- write-back --------------------------------------------------------------------------

void NodeLogic::update_json() {
  // Set by insert_and_build while an entry is in place without its item; the caller writes back
  // once both are in.
  if (is_reshaping_) return;
  py::gil_scoped_acquire gil;
  // A shared definition becomes the node's own only when what is written
  // back differs from it (a load writes back what it read).
  const bool shared = definition_.use_count() > 1;
  // Most write-backs of a shared definition (every port a load builds)
  // write what it holds: that is found without copying it.
  if (shared && written_back_as_held()) return;
  ordered_json written_copy;
  // A definition held by this node alone is written in place. A shared one is copied first, so its
  // other holders do not see values change under them.
  ordered_json& written = shared ? (written_copy = *definition_) : *definition_;
  write_back_into(written);
  // If the copy turns out equal, it is dropped and the definition stays shared.
  if (shared && !same_json_written(written, *definition_)) share_written_definition(std::move(written));
}

void NodeLogic::write_back_into(ordered_json& written) const {
  // The [] operator creates a missing key as null, which has size 0, so nothing is written into
  // it; the key itself remains, however.
  write_ports_back(ports_.parameters, written["parameters"]);
  ordered_json& fields = written["fields"];
  for (size_t i = 0; i < ports_.fields.size() && i < fields.size(); ++i)
    fields[i]["default"] = ports_.fields[i]->get_current_value();
  write_ports_back(ports_.outputs, written["outputs"]);
  // The key is erased when there are no groups, so its absence stands for none and no empty list
  // is saved.
  if (!port_groups_.empty()) written["port_groups"] = get_port_groups_serialization();
  else written.erase("port_groups");
}

ordered_json NodeLogic::written_definition() const {
  py::gil_scoped_acquire gil;
  // Works on a copy, so neither the node's definition nor its sharing changes.
  ordered_json written = *definition_;
  write_back_into(written);
  return written;
}

// Must mirror write_back_into: a true answer makes update_json skip the write, so anything written
// there and not compared here would be lost for a shared definition. A false answer costs just a
// copy and a comparison.
bool NodeLogic::written_back_as_held() const {
  const ordered_json& held = *definition_;
  auto list = [&](const char* key) -> const ordered_json* {
    auto it = held.find(key);
    return it == held.end() ? nullptr : &*it;
  };
  const ordered_json* parameters = list("parameters");
  const ordered_json* fields = list("fields");
  const ordered_json* outputs = list("outputs");
  // A missing list counts as a difference, because the write-back would create the key.
  if (!parameters || !fields || !outputs || !fields->is_array()) return false;
  if (!ports_written_back_as_held(ports_.parameters, *parameters) ||
      !ports_written_back_as_held(ports_.outputs, *outputs))
    return false;
  for (size_t i = 0; i < ports_.fields.size() && i < fields->size(); ++i) {
    const ordered_json& entry = (*fields)[i];
    if (!entry.is_object()) return false;
    auto it = entry.find("default");
    if (it == entry.end() || !same_json_written(*it, ports_.fields[i]->get_current_value())) return false;
  }
  const ordered_json* groups = list("port_groups");
  // Without groups the write-back erases the key, so nothing changes only if the key is absent
  // already.
  if (port_groups_.empty()) return !groups;
  return groups && same_json_written(*groups, get_port_groups_serialization());
}

void NodeLogic::update_json_with_name_change(const std::string& old_name, const std::string& new_name,
                                             const std::string& port_type) {
  // Renames the first entry that carries the old name and stops there. An unknown port type or
  // name changes nothing.
  ordered_json* list = nullptr;
  if (port_type == "parameters") list = &parameters_list();
  else if (port_type == "fields") list = &fields_list();
  else if (port_type == "outputs") list = &outputs_list();
  if (!list) return;
  for (auto& entry : *list) {
    auto it = entry.find("name");
    if (it != entry.end() && *it == old_name) {
      *it = new_name;
      return;
    }
  }
}

void NodeLogic::upgrade_version() {
  // The fresh version has to be copied into package_version before the keys that mark the node as
  // outdated are erased. If there is none to take over, package_version stays as it is, while the
  // marks and the error state are cleared all the same.
  ordered_json& definition = own_definition();
  auto fresh = definition.find(OUTDATED_FRESH_VERSION);
  if (fresh != definition.end() && json_truth(*fresh)) definition["package_version"] = *fresh;
  definition.erase(OUTDATED_VERSION_MARK);
  definition.erase(OUTDATED_FRESH_VERSION);
  definition.erase(OUTDATED_STORED_VERSION);
  outdated_mark_.reset();
  error_state = false;
  error_message.reset();
  if (view_) view_->update_error_display();
}

// ---- wires of the whole node -------------------------------------------------------------

void NodeLogic::remove_all_connections() {
  // Within a command collection, a wire can be met more than once, for instance from both ends
  // when it joins two ports of this node. The context remembers those already handled, so each is
  // broken once per collection.
  CommandCollectionContext* collection = CommandCollectionContext::get_current();
  for (const auto& port : get_connected_ports()) {
    // Each break takes the wire out of the list being walked.
    const auto wires = port->connections();
    for (const auto& wire : wires) {
      if (collection) {
        if (collection->has_processed_connection(wire.get())) continue;
        collection->add_processed_connection(wire.get());
      }
      wire->unconnect_port(*port);
    }
  }
}

}  // namespace quorvel
