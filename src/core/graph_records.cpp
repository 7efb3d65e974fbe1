#include "core/graph_records.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <iostream>
#include <map>
#include <set>

#include "core/node_module_loading.h"
#include "core/node_role.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_reader.h"
#include "foundation/json_truth.h"
#include "foundation/json_writer.h"
#include "foundation/python_repr.h"
#include "foundation/python_runtime.h"

namespace quorvel {

namespace py = pybind11;

namespace {

// Whether a saved value is of the kind a port of `type` holds.
bool value_fits_type(const ordered_json& value, const std::string& type) {
  // A float holds no integer beyond 64 bits exactly.
  if (is_big_integer(value)) return type == "int" || type.empty();
  if (value.is_null() || value.is_binary()) return false;
  // No editor holds a NaN or an infinity (written by older saves).
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return false;
  if (type == "int") return value.is_number_integer();
  if (type == "float") return value.is_number();
  if (type == "bool") return value.is_boolean();
  if (type == "string" || type == "plain_text") return value.is_string();
  return true;
}

}  // namespace

bool value_fits(const ordered_json& value, const std::string& type, const std::string& structure) {
  if (structure == "single") return value_fits_type(value, type);
  // A structure of no known shape is not judged.
  if (structure != "array" && structure != "map") return true;
  if (structure == "array" ? !value.is_array() : !value.is_object()) return false;
  // Elements of a type of no one kind (wildcard, handles) may be anything.
  const bool of_a_kind = type == "int" || type == "float" || type == "bool" || type == "string" || type == "plain_text";
  if (!of_a_kind) return true;
  for (const auto& element : value)
    if (!value_fits_type(element, type)) return false;
  return true;
}

namespace {

std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool truthy_member(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && json_truth(*it);
}

// The list `key` of `object`; null when it has none (absent or null), and
// refused when it is something else.
template <class Json>
Json* found_list(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) throw std::invalid_argument(std::string("'") + key + "' is not a list");
  return &*it;
}

const ordered_json& list_of(const ordered_json& object, const char* key) {
  static const ordered_json none = ordered_json::array();
  const ordered_json* list = found_list(object, key);
  return list ? *list : none;
}

// list_of, taken out of `object` where it is one: for a list the caller
// puts back whole.
ordered_json take_list(ordered_json& object, const char* key) {
  ordered_json* list = found_list(object, key);
  return list ? std::move(*list) : ordered_json::array();
}

// A stored copy of an input's value the input can hold: present, not null,
// of the port's kind.
bool readable_copy(const ordered_json& entry, const char* key, const std::string& type, const std::string& structure) {
  auto it = entry.find(key);
  return it != entry.end() && value_fits(*it, type, structure);
}

std::string copy_state(const ordered_json& stored, const char* key, const std::string& type,
                       const std::string& structure) {
  auto it = stored.find(key);
  if (it == stored.end()) return std::string("its '") + key + "' is missing";
  if (it->is_null()) return std::string("its '") + key + "' is null";
  if (it->is_number_float() && !std::isfinite(it->get<double>()))
    return std::string("its '") + key + "' is " + python_float_repr(it->get<double>()) + ", not a finite number";
  if (is_big_integer(*it) && type == "float")
    return std::string("its '") + key + "' is " + big_integer_text(*it) + ", which no float holds exactly";
  const std::string wanted = type.empty() ? "value" : type;
  const bool vowel = !wanted.empty() && std::string_view("aeiou").find(wanted[0]) != std::string_view::npos;
  const std::string kind = structure == "array" ? "a list of " + wanted + " values"
                           : structure == "map" ? "an object of " + wanted + " values"
                                                : (vowel ? "an " : "a ") + wanted;
  return std::string("its '") + key + "' is " + (structure == "single" ? json_kind_text(*it) : python_repr(*it)) +
         ", not " + kind;
}

// The members of an input, field or output entry the program reads or a
// package defines: a stored entry's value of one of these gives way to the
// package's (the merge copies only the values it names). Any other member
// is the record's own and goes back with it.
bool is_known_entry_member(const std::string& key) {
  static const std::set<std::string> known = {
      "name", "type", "data_structure", "default", "value", "editable_default", "authorized_types",
      "authorized_values", "editable", "is_execution_parameter", "is_execution_output", "description", "tooltip",
      "display_name", "button_text", "options", "style", "text", "exec_connected_nodes"};
  return known.count(key) > 0;
}

// The same for a node record's own members.
bool is_known_record_member(const std::string& key) {
  static const std::set<std::string> known = {
      "id", "name", "type", "category", "main_input", "main_output", "parameters", "fields", "outputs",
      "port_groups", "package_version", "allow_dynamic_inputs", "allow_dynamic_outputs",
      "_force_deferred_main_output", "description", "tooltip", "node_visuals", MISSING_PACKAGE_MARK,
      OUTDATED_VERSION_MARK, OUTDATED_STORED_VERSION, OUTDATED_FRESH_VERSION, "position", "id_in_grid"};
  return known.count(key) > 0;
}

void carry_unknown_members(ordered_json& into, const ordered_json& stored,
                           bool (*is_known)(const std::string&)) {
  if (!stored.is_object() || !into.is_object()) return;
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (!is_known(it.key()) && !into.contains(it.key())) into[it.key()] = *it;
}

// An entry that can be a port or a field: an object with a text name.
bool is_named_entry(const ordered_json& entry) {
  if (!entry.is_object()) return false;
  auto name = entry.find("name");
  return name != entry.end() && name->is_string();
}

// `inputs`, when given, hears what the merge could not take in, what it kept
// as it was and what it took from the type (see StoredInputs); of the
// outputs no copies are judged. Of two stored entries of one name the first
// is merged and the other kept.
void merge_ports(ordered_json& result, const ordered_json& saved, const char* section,
                 const std::vector<const char*>& keys, bool keep_stored_only, bool are_inputs,
                 StoredInputs* inputs = nullptr) {
  ordered_json fresh = take_list(result, section);
  // Merged entries are moved, not copied, into the list.
  std::vector<bool> moved(fresh.size(), false);
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < fresh.size(); ++i) index[entry_name_key(fresh[i])] = i;
  ordered_json merged = ordered_json::array();
  std::set<std::string> processed;
  size_t position = 0;
  auto keep = [&](size_t at, const ordered_json& stored, bool second) {
    if (inputs) inputs->lacking.push_back(StoredInputs::Kept{section, at, stored, second});
  };
  for (const auto& stored : list_of(saved, section)) {
    const size_t stored_at = position++;
    const std::string key = entry_name_key(stored);
    if (!is_named_entry(stored)) {
      keep(stored_at, stored, false);
      continue;
    }
    if (processed.count(key)) {
      keep(stored_at, stored, true);
      continue;
    }
    auto hit = index.find(key);
    if (hit != index.end()) {
      ordered_json& entry = fresh[hit->second];
      // A type or structure that is no text names none: the package's
      // stands.
      auto taken = [&](const std::string& k, const ordered_json& value) {
        if ((k == "type" || k == "data_structure") && !value.is_string()) return false;
        return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return k == key; });
      };
      for (auto it = entry.begin(); it != entry.end(); ++it)
        if (auto value = stored.find(it.key()); value != stored.end() && taken(it.key(), *value)) *it = *value;
      // What the package's entry lacks follows it in the order the record
      // has it, the stored values and the members this version does not
      // know alike: the next load lays the entry out the same.
      for (auto it = stored.begin(); it != stored.end(); ++it)
        if (!entry.contains(it.key()) && (taken(it.key(), *it) || !is_known_entry_member(it.key())))
          entry[it.key()] = *it;
      if (are_inputs) judge_input_copies(entry, stored, merged.size(), inputs);
      merged.push_back(std::move(entry));
      moved[hit->second] = true;
      processed.insert(key);
    } else if (keep_stored_only) {
      merged.push_back(stored);
      if (are_inputs) judge_input_copies(merged.back(), stored, merged.size() - 1, inputs);
      processed.insert(key);
    } else {
      keep(stored_at, stored, false);
    }
  }
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (moved[i]) continue;
    std::string key = entry_name_key(fresh[i]);
    if (processed.count(key)) continue;
    merged.push_back(std::move(fresh[i]));
    if (inputs) inputs->from_type.emplace_back(section, std::move(key));
  }
  result[section] = std::move(merged);
}

// packaging.version.Version, looked up once; None when the library is absent.
py::object version_class() {
  static py::object* cached = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    try {
      cached = new py::object(py::module_::import("packaging.version").attr("Version"));
    } catch (py::error_already_set&) {
      cached = nullptr;
    }
  }
  return cached ? *cached : py::none();
}

bool is_number(const ordered_json& v) { return v.is_number(); }

}  // namespace

std::string json_kind_text(const ordered_json& value) {
  if (is_big_integer(value)) return "an integer";
  if (is_raw_number(value)) return "the number " + raw_number_text(value) + ", which is out of range";
  switch (value.type()) {
    case ordered_json::value_t::object: return "an object";
    case ordered_json::value_t::array: return "a list";
    case ordered_json::value_t::string: return "a text";
    case ordered_json::value_t::boolean: return "a truth value";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned: return "an integer";
    case ordered_json::value_t::number_float: return "a decimal number";
    default: return "null";
  }
}

std::string wrong_kind_text(const ordered_json& value, const std::string& wanted) {
  if (is_raw_number(value)) return json_kind_text(value);
  if (is_big_integer(value))
    return "the integer " + big_integer_text(value) +
           (wanted == "an integer" ? ", which is out of range" : ", which no decimal number holds exactly");
  return json_kind_text(value) + ", not " + wanted;
}

std::string entry_name_key(const ordered_json& entry) {
  if (!entry.is_object()) return "null";
  auto it = entry.find("name");
  return it == entry.end() ? "null" : it->dump();
}

std::vector<PortPlace> record_port_places(const ordered_json& record) {
  std::vector<PortPlace> places;
  if (!record.is_object()) return places;
  auto flag = [&](const char* key) {
    auto it = record.find(key);
    return it != record.end() && json_truth(*it);
  };
  const bool deferred = flag("_force_deferred_main_output");
  const bool exit = flag("main_output");
  if (flag("main_input")) places.push_back({"main", "entry"});
  if (exit && !deferred) places.push_back({"main", "exit"});
  for (const char* key : {"parameters", "fields", "outputs"}) {
    auto list = record.find(key);
    if (list == record.end() || !list->is_array()) continue;
    for (const auto& entry : *list) places.push_back({key, entry_name_key(entry)});
  }
  if (exit && deferred) places.push_back({"main", "exit"});
  return places;
}

bool is_variable_node_type(const std::string& type) { return is_variable_role(node_role_of_type(type)); }

std::string record_type_of(const ordered_json& definition) {
  if (definition.is_object() && definition.contains("type") && definition["type"].is_string())
    return definition["type"].get<std::string>();
  return {};
}

std::optional<std::string> variable_name_of(const ordered_json& definition) {
  if (!definition.is_object()) return std::nullopt;
  for (const char* section : {"parameters", "outputs"}) {
    auto it = definition.find(section);
    if (it != definition.end() && it->is_array() && !it->empty()) {
      const auto& first = (*it)[0];
      if (first.is_object() && first.contains("name") && first["name"].is_string())
        return first["name"].get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Nor does the catalogue's default replace either copy. A kept copy stays in
// the record while the input holds what the load gave it
// (StoredInputs::Copies).
void judge_input_copies(ordered_json& entry, const ordered_json& stored, size_t position, StoredInputs* out,
                        const ordered_json* blank) {
  if (!entry.is_object() || !stored.is_object()) return;
  const bool has_default = stored.contains("default"), has_editor = stored.contains("editable_default");
  if (!has_default && !has_editor) return;
  auto type_it = entry.find("type");
  const std::string type = type_it != entry.end() && type_it->is_string() ? type_it->get<std::string>() : "";
  // Lists and maps hold values of the element type.
  auto structure_it = entry.find("data_structure");
  const std::string structure = structure_it == entry.end()   ? "single"
                                : structure_it->is_string() ? structure_it->get<std::string>()
                                                            : "";
  // A port of any structure holds any value.
  if (structure != "single" && structure != "array" && structure != "map") return;
  auto readable = [&](const char* key) {
    auto it = stored.find(key);
    return (blank && it != stored.end() && *it == *blank) || readable_copy(stored, key, type, structure);
  };
  const bool given = readable("default");
  const bool editor = readable("editable_default");
  // A list or an object held as neither copy reads is left as the file has
  // it: the typed value makes of it what it always did.
  if (structure != "single" && !given && !editor) return;
  if (given && editor && records_equal(stored["default"], stored["editable_default"])) return;
  // Present but of no use (of another kind, or a NaN or an infinity an
  // older save wrote, which no editor holds): kept in the record as the
  // file had it.
  auto wrong = [&](const char* key) { return stored.contains(key) && !stored[key].is_null() && !readable(key); };
  const bool keep = (given && editor) || wrong("default") || wrong("editable_default");
  std::string problem;
  if (given && editor) {
    problem = "its 'default' " + python_repr(stored["default"]) + " and 'editable_default' " +
              python_repr(stored["editable_default"]) + " differ; it holds the 'editable_default', and both are kept";
  } else if (given || editor) {
    const char* kept = given ? "default" : "editable_default";
    const char* other = given ? "editable_default" : "default";
    entry[other] = stored[kept];
    problem = copy_state(stored, other, type, structure) + "; it holds its '" + kept + "' " + python_repr(stored[kept]) +
              (wrong(other) ? ", and the other is kept" : "");
  } else if (keep) {
    // The editor starts from its own value, not from what it cannot hold.
    entry["editable_default"] = nullptr;
    problem = copy_state(stored, wrong("default") ? "default" : "editable_default", type, structure) +
              "; it shows its type's default, and the record is kept";
  } else {
    return;  // nothing but nulls: no value was given
  }
  if (!out) return;
  StoredInputs::Copies copies{position, entry_name_key(stored), ordered_json::object(), problem};
  if (keep)
    for (const char* key : {"default", "editable_default"})
      if (stored.contains(key)) copies.stored[key] = stored[key];
  out->copies.push_back(std::move(copies));
}

bool written_by_package_only(const std::string& key) {
  return key == "node_visuals" || key == "description" || key == "tooltip";
}

bool is_load_mark(const std::string& key) {
  return key == MISSING_PACKAGE_MARK || key == OUTDATED_VERSION_MARK || key == OUTDATED_STORED_VERSION ||
         key == OUTDATED_FRESH_VERSION;
}

ordered_json make_node_record(const ordered_json& definition, double x, double y, std::optional<NodeId> id_in_grid) {
  // Never written, so never copied. A node built without its package is
  // its record as the file had it: nothing of it is the package's.
  const bool from_its_package = !definition.is_object() || !definition.contains(MISSING_PACKAGE_MARK);
  ordered_json record = ordered_json::object();
  if (definition.is_object()) {
    auto& members = record.get_ref<ordered_json::object_t&>();
    members.reserve(definition.size() + 2);
    for (auto it = definition.begin(); it != definition.end(); ++it)
      if (!is_load_mark(it.key()) && !(from_its_package && written_by_package_only(it.key())))
        members.emplace_back(it.key(), *it);
    // An outdated node is of the version its record was saved with until
    // it is upgraded: a later load marks it again.
    if (auto stored = definition.find(OUTDATED_STORED_VERSION);
        stored != definition.end() && stored->is_string() && !stored->get_ref<const std::string&>().empty() &&
        definition.contains(OUTDATED_VERSION_MARK))
      record["package_version"] = *stored;
  }
  ordered_json position = ordered_json::object();
  // Floats always, so 120 is written 120.0.
  position["x"] = static_cast<double>(x);
  position["y"] = static_cast<double>(y);
  // Members of the position the node was loaded with that it does not
  // know.
  if (auto loaded = record.find("position"); loaded != record.end() && loaded->is_object())
    for (auto it = loaded->begin(); it != loaded->end(); ++it)
      if (it.key() != "x" && it.key() != "y") position[it.key()] = *it;
  record["position"] = std::move(position);
  if (id_in_grid) record["id_in_grid"] = *id_in_grid;
  return record;
}

void carry_unknown_record_members(ordered_json& definition, const ordered_json& record) {
  carry_unknown_members(definition, record, is_known_record_member);
  for (const char* key : {"parameters", "outputs"}) {
    auto into = definition.find(key);
    auto from = record.find(key);
    if (into == definition.end() || from == record.end() || !into->is_array() || !from->is_array() ||
        into->empty() || from->empty())
      continue;
    carry_unknown_members((*into)[0], (*from)[0], is_known_entry_member);
  }
}

ordered_json merge_node_data(const ordered_json& fresh_def, const ordered_json& saved_data, StoredInputs* inputs) {
  ordered_json result = fresh_def;
  const bool keep_parameters = truthy_member(fresh_def, MISSING_PACKAGE_MARK) ||
                               truthy_member(fresh_def, "allow_dynamic_inputs");
  const bool keep_outputs = fresh_def.contains("allow_dynamic_outputs")
                                ? truthy_member(fresh_def, "allow_dynamic_outputs")
                                : truthy_member(fresh_def, "allow_dynamic_inputs");
  merge_ports(result, saved_data, "parameters", {"default", "value", "editable_default", "type", "data_structure"},
              keep_parameters, true, inputs);
  merge_ports(result, saved_data, "outputs", {"default", "editable_default", "type", "data_structure"},
              keep_outputs, false, inputs);

  // Fields keep the package's order; a stored field the package lacks, or a
  // second of one name, is kept where it stood.
  ordered_json fields = take_list(result, "fields");
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < fields.size(); ++i) index[entry_name_key(fields[i])] = i;
  std::set<std::string> taken;
  size_t position = 0;
  for (const auto& stored : list_of(saved_data, "fields")) {
    const size_t stored_at = position++;
    const std::string key = entry_name_key(stored);
    auto hit = is_named_entry(stored) ? index.find(key) : index.end();
    if (hit == index.end() || !taken.insert(key).second) {
      if (inputs)
        inputs->lacking.push_back(StoredInputs::Kept{"fields", stored_at, stored, hit != index.end()});
      continue;
    }
    for (const char* k : {"default", "value"})
      if (stored.contains(k)) fields[hit->second][k] = stored[k];
    carry_unknown_members(fields[hit->second], stored, is_known_entry_member);
  }
  if (result.contains("fields") || !fields.empty()) result["fields"] = std::move(fields);

  if (saved_data.contains("port_groups")) result["port_groups"] = saved_data["port_groups"];
  // Members this version does not know go back as the record had them.
  carry_unknown_members(result, saved_data, is_known_record_member);
  return result;
}

namespace {

const std::string* definition_type(const ordered_json& def) {
  if (!def.is_object()) return nullptr;
  auto it = def.find("type");
  return it != def.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool has_node_list(const ordered_json& catalogue) {
  return catalogue.is_object() && !catalogue.empty() && catalogue.contains("nodes") && catalogue["nodes"].is_array();
}

}  // namespace

CatalogueIndex::CatalogueIndex(const ordered_json& catalogue) {
  if (!has_node_list(catalogue)) return;
  const auto& nodes = catalogue["nodes"];
  for (size_t i = 0; i < nodes.size(); ++i)
    if (const std::string* type = definition_type(nodes[i])) first_.emplace(*type, i);
}

std::optional<size_t> CatalogueIndex::first_of(const std::string& type) const {
  auto it = first_.find(type);
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

const ordered_json* find_fresh_definition(const ordered_json& catalogue, const std::string& type,
                                         const CatalogueIndex* index, bool quiet) {
  if (!has_node_list(catalogue)) return nullptr;
  const auto& nodes = catalogue["nodes"];
  auto search = [&](const std::string& wanted) -> const ordered_json* {
    // A hit is checked against the list; a miss (rare: a missing package)
    // scans it, so an index older than the catalogue never hides a type.
    if (const std::optional<size_t> at = index ? index->first_of(wanted) : std::nullopt;
        at && *at < nodes.size()) {
      const std::string* found = definition_type(nodes[*at]);
      if (found && *found == wanted) return &nodes[*at];
    }
    for (const auto& def : nodes)
      if (const std::string* found = definition_type(def); found && *found == wanted) return &def;
    return nullptr;
  };
  if (auto hit = search(type)) return hit;
  if (type.starts_with("default.") || type.starts_with("plugins.")) {
    auto parts = split_dots(type);
    std::string swapped = parts[0] == "default" ? "plugins" : "default";
    for (size_t i = 1; i < parts.size(); ++i) swapped += "." + parts[i];
    if (!quiet) std::cout << "[NodeLoad] Trying fallback type: '" << swapped << "' for '" << type << "'" << std::endl;
    if (auto hit = search(swapped)) {
      if (!quiet)
        std::cout << "[NodeLoad] Node type migration detected: '" << type << "' -> '" << swapped << "'" << std::endl;
      return hit;
    }
    return nullptr;
  }
  if (!type.starts_with("custom.")) {
    for (const char* root : {"default.", "plugins."}) {
      std::string candidate = root + type;
      if (auto hit = search(candidate)) {
        if (!quiet)
          std::cout << "[NodeLoad] Node type prefix resolved: '" << type << "' -> '" << candidate << "'" << std::endl;
        return hit;
      }
    }
  }
  return nullptr;
}

namespace {

struct CatalogueRefreshState {
  int depth = 0;
  bool built = false;
};
CatalogueRefreshState& catalogue_refresh() {
  static CatalogueRefreshState state;
  return state;
}

// Whether the folder of the package `type` names is in one of its roots.
bool package_folder_there(const std::string& type) {
  for (const std::string& candidate : {type, "default." + type, "plugins." + type}) {
    const auto place = node_loading::code_place(candidate);
    if (!place || place->package_path.empty()) continue;
    std::error_code ec;
    for (const auto& root : place->roots)
      if (std::filesystem::is_directory(root / place->package_path, ec)) return true;
  }
  return false;
}

}  // namespace

CatalogueRefreshScope::CatalogueRefreshScope() {
  if (catalogue_refresh().depth++ == 0) catalogue_refresh().built = false;
}
CatalogueRefreshScope::~CatalogueRefreshScope() { --catalogue_refresh().depth; }

bool refresh_catalogue_for(const ordered_json* catalogue, const std::string& type, const CatalogueIndex* index) {
  CatalogueRefreshState& state = catalogue_refresh();
  if (state.depth == 0 || state.built || type.empty()) return false;
  if (catalogue && find_fresh_definition(*catalogue, type, index, true)) return false;
  if (!package_folder_there(type)) return false;
  state.built = true;
  diagnostic() << "[NodeLoad] The package of '" << type << "' is there, but the node catalogue does not list it: "
               << "the catalogue is built again";
  DataManager::reload_nodes();
  return true;
}

void give_templates_their_visuals() {
  const DataDocument templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  if (!templates || !templates->contains("nodes") || !(*templates)["nodes"].is_array()) return;
  auto& nodes = (*templates)["nodes"];
  // A node made from a template is saved as one its package's definition
  // makes when the project is opened: with that package's version.
  if (const DataDocument catalogue = DataManager::get_data(data_keys::NODES); catalogue && has_node_list(*catalogue))
    for (auto& entry : nodes) {
      const std::string* type = definition_type(entry);
      if (!type || entry.contains("package_version")) continue;
      for (const auto& def : (*catalogue)["nodes"])
        if (const std::string* found = definition_type(def); found && *found == *type) {
          if (def.contains("package_version")) entry["package_version"] = def["package_version"];
          break;
        }
    }
  const DataDocument theme = DataManager::get_data("theme");
  if (!theme) return;
  const ordered_json::json_pointer where("/components/node_graph/node/visuals");
  if (!theme->contains(where)) return;
  const ordered_json* visuals = &theme->at(where);
  if (!visuals->is_object()) return;
  const std::pair<size_t, const char*> pairs[] = {{2, "mandatory_begin"}, {0, "mandatory_get"}, {1, "mandatory_set"}};
  for (const auto& [index, key] : pairs)
    if (index < nodes.size() && nodes[index].is_object() && !nodes[index].contains("node_visuals") &&
        visuals->contains(key))
      nodes[index]["node_visuals"] = (*visuals)[key];
}

void take_template_visuals(ordered_json& definition) {
  if (!definition.is_object() || definition.contains("node_visuals")) return;
  const std::string* type = definition_type(definition);
  if (!type) return;
  give_templates_their_visuals();
  const DataDocument templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  if (!templates || !templates->contains("nodes") || !(*templates)["nodes"].is_array()) return;
  for (const auto& entry : (*templates)["nodes"])
    if (const std::string* found = definition_type(entry); found && *found == *type && entry.contains("node_visuals")) {
      definition["node_visuals"] = entry["node_visuals"];
      return;
    }
}

std::string package_name_of(const std::string& type) {
  auto parts = split_dots(type);
  if (parts.size() < 2) return "unknown";
  return (parts[0] == "default" || parts[0] == "plugins") ? parts[1] : parts[0];
}

std::string missing_package_text(const std::string& type) {
  return "Missing package definition: " + package_name_of(type);
}

std::string outdated_version_text(const std::string& stored, const std::string& current) {
  return "Outdated node (v" + stored + "). Current package is v" + current +
         ". Please verify connections and parameters.";
}

std::vector<long long> parse_v(const std::string& version) {
  std::vector<long long> numbers;
  for (const auto& part : split_dots(version)) {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      numbers.push_back(std::stoll(part));
    } catch (const std::out_of_range&) {
      numbers.push_back(std::numeric_limits<long long>::max());
    }
  }
  return numbers;
}

bool is_newer_version(const std::string& current, const std::string& stored) {
  if (python::is_interpreter_running()) {
    py::gil_scoped_acquire gil;
    py::object version = version_class();
    if (!version.is_none()) {
      try {
        return version(current) > version(stored);
      } catch (py::error_already_set& error) {
        throw std::invalid_argument(error.what());
      }
    }
  }
  return parse_v(current) > parse_v(stored);
}

std::optional<CommentRecord> try_read_comment_record(const ordered_json& record, std::string& why) {
  // Read whole or not at all: a box is never made up from defaults. A file
  // may hold a million bad records: no exception is thrown for each.
  if (!record.is_object()) return why = "the comment record is not an object", std::nullopt;
  auto missing = [&](const char* key) {
    why = std::string("'") + key + "' is missing";
    return std::nullopt;
  };
  auto wrong_kind = [&](const char* key, const ordered_json& value, const char* kind) {
    why = std::string("'") + key + "' is " + json_kind_text(value) + ", not " + kind;
    return std::nullopt;
  };
  CommentRecord out;
  const auto id = record.find("id_in_grid");
  if (id == record.end()) return missing("id_in_grid");
  if (!id->is_number_integer() && !is_big_integer(*id)) return wrong_kind("id_in_grid", *id, "an integer");
  out.id_in_grid = node_id_from_json(*id);
  if (!out.id_in_grid)
    return why = "its id " + python_repr(*id) + " is outside 0 to " + std::to_string(MAX_NODE_ID), std::nullopt;
  for (auto [key, into] : {std::pair<const char*, std::string*>{"title", &out.title}, {"color", &out.color}}) {
    const auto text = record.find(key);
    if (text == record.end()) return missing(key);
    if (!text->is_string()) return wrong_kind(key, *text, "a text");
    *into = text->get<std::string>();
  }
  const auto rect = record.find("rect");
  if (rect == record.end()) return missing("rect");
  if (!rect->is_object()) return wrong_kind("rect", *rect, "an object");
  for (const char* key : {"x", "y", "width", "height"}) {
    auto it = rect->find(key);
    if (it == rect->end()) return why = std::string("its rect's '") + key + "' is missing", std::nullopt;
    if (!it->is_number() || !std::isfinite(it->get<double>()))
      return why = std::string("its rect's '") + key + "' is " + json_kind_text(*it) + ", not a finite number",
             std::nullopt;
  }
  out.rect = *rect;
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.key() != "id_in_grid" && it.key() != "title" && it.key() != "color" && it.key() != "rect")
      out.other_members[it.key()] = *it;
  return out;
}

CommentRecord read_comment_record(const ordered_json& record) {
  std::string why;
  auto read = try_read_comment_record(record, why);
  if (!read) throw std::invalid_argument(why);
  return std::move(*read);
}

WireRecord read_wire_record(const ordered_json& record) {
  if (!record.is_object()) throw std::invalid_argument("the wire record is not an object");
  WireRecord out;
  if (!record.contains("start_port")) throw std::invalid_argument("'start_port' is missing");
  if (!record.contains("end_port")) throw std::invalid_argument("'end_port' is missing");
  const auto& start = record["start_port"];
  const auto& end = record["end_port"];
  // An end that names nothing is a record that cannot be made: it is kept
  // and named like any other.
  for (const auto& [key, value] : {std::pair<const char*, const ordered_json*>{"start_port", &start}, {"end_port", &end}}) {
    if (value->is_null()) throw std::invalid_argument(std::string("'") + key + "' is null");
    if (value->is_object() && value->empty()) throw std::invalid_argument(std::string("'") + key + "' is empty");
  }
  auto integer = [](const ordered_json& end_record, const char* key, std::int64_t low, std::int64_t high) {
    if (!end_record.is_object() || !end_record.contains(key)) throw std::invalid_argument(std::string("'") + key + "' is missing");
    const ordered_json& value = end_record[key];
    if (!value.is_number_integer()) throw std::invalid_argument(std::string("'") + key + "' is not an integer");
    if ((value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(high)) ||
        (!value.is_number_unsigned() && (value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)))
      throw std::invalid_argument(std::string("'") + key + "' is out of range: " + value.dump());
    return value.get<std::int64_t>();
  };
  // Node ids as stored (any 64-bit value: a load may have renumbered them);
  // port ids are small numbers of one node.
  out.start_node = integer(start, "node_id", INT64_MIN, INT64_MAX);
  out.end_node = integer(end, "node_id", INT64_MIN, INT64_MAX);
  out.start_port = static_cast<int>(integer(start, "port_id", INT_MIN, INT_MAX));
  out.end_port = static_cast<int>(integer(end, "port_id", INT_MIN, INT_MAX));
  if (record.contains("type") && record["type"].is_string()) out.type = record["type"].get<std::string>();
  out.lacks_type = !record.contains("type");
  // An older or hand-made record may have none: the wire has no bend point.
  out.lacks_points = !record.contains("intermediate_points");
  if (out.lacks_points) return out;
  const auto& points = record["intermediate_points"];
  if (!points.is_array()) throw std::invalid_argument("'intermediate_points' is not a list");
  for (const auto& point : points) {
    if (!point.is_object() || !point.contains("x") || !point.contains("y") || !is_number(point["x"]) ||
        !is_number(point["y"]))
      throw std::invalid_argument("a bend point lacks a numeric 'x' or 'y'");
    out.points.emplace_back(point["x"].get<double>(), point["y"].get<double>());
  }
  return out;
}

ordered_json wire_record_extras(const ordered_json& record) {
  if (!record.is_object()) return nullptr;
  ordered_json extras = ordered_json::object();
  auto others = [](const ordered_json& object, std::initializer_list<const char*> known) {
    ordered_json found = ordered_json::object();
    if (!object.is_object()) return found;
    for (auto it = object.begin(); it != object.end(); ++it)
      if (std::none_of(known.begin(), known.end(), [&](const char* key) { return it.key() == key; }))
        found[it.key()] = *it;
    return found;
  };
  if (auto members = others(record, {"type", "start_port", "end_port", "intermediate_points"}); !members.empty())
    extras["members"] = std::move(members);
  for (const char* end : {"start_port", "end_port"})
    if (auto it = record.find(end); it != record.end())
      if (auto members = others(*it, {"node_id", "port_id"}); !members.empty()) extras[end] = std::move(members);
  if (auto points = record.find("intermediate_points"); points != record.end() && points->is_array())
    for (size_t i = 0; i < points->size(); ++i) {
      const ordered_json& point = (*points)[i];
      const bool finite = point.is_object() && point.contains("x") && point.contains("y") && point["x"].is_number() &&
                          point["y"].is_number() && std::isfinite(point["x"].get<double>()) &&
                          std::isfinite(point["y"].get<double>());
      if (!finite) {
        extras["kept_points"].push_back(ordered_json::array({i, point}));
        continue;
      }
      if (auto members = others(point, {"x", "y"}); !members.empty())
        extras["point_members"].push_back(ordered_json::array({i, std::move(members)}));
    }
  return extras.empty() ? ordered_json() : extras;
}

void put_back_wire_extras(ordered_json& record, const ordered_json& extras) {
  if (!extras.is_object() || !record.is_object()) return;
  if (auto members = extras.find("members"); members != extras.end())
    for (auto it = members->begin(); it != members->end(); ++it)
      if (!record.contains(it.key())) record[it.key()] = *it;
  for (const char* end : {"start_port", "end_port"})
    if (auto members = extras.find(end); members != extras.end() && record[end].is_object())
      for (auto it = members->begin(); it != members->end(); ++it) record[end][it.key()] = *it;
  ordered_json& points = record["intermediate_points"];
  if (!points.is_array()) return;
  if (auto kept = extras.find("kept_points"); kept != extras.end())
    for (const auto& entry : *kept) {
      const size_t at = std::min<size_t>(entry[0].get<size_t>(), points.size());
      points.insert(points.begin() + static_cast<long>(at), entry[1]);
    }
  if (auto members = extras.find("point_members"); members != extras.end())
    for (const auto& entry : *members) {
      const size_t at = entry[0].get<size_t>();
      if (at < points.size() && points[at].is_object())
        for (auto it = entry[1].begin(); it != entry[1].end(); ++it) points[at][it.key()] = *it;
    }
}

namespace {

// Two numbers of equal value, exactly: an integer and a decimal number only
// where the decimal number is that integer (2^53 + 1 is no double), zeros of
// one sign.
bool numbers_equal(const ordered_json& x, const ordered_json& y) {
  if (x.is_number_integer() && y.is_number_integer()) {
    if (x.is_number_unsigned() != y.is_number_unsigned()) {
      const ordered_json& s = x.is_number_unsigned() ? y : x;
      const ordered_json& u = x.is_number_unsigned() ? x : y;
      return s.get<std::int64_t>() >= 0 && std::uint64_t(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return x.is_number_unsigned() ? x.get<std::uint64_t>() == y.get<std::uint64_t>()
                                  : x.get<std::int64_t>() == y.get<std::int64_t>();
  }
  if (x.is_number_float() && y.is_number_float()) {
    const double a = x.get<double>(), b = y.get<double>();
    return (a == b && std::signbit(a) == std::signbit(b)) || (std::isnan(a) && std::isnan(b));
  }
  const ordered_json& whole = x.is_number_float() ? y : x;
  const double decimal = (x.is_number_float() ? x : y).get<double>();
  if (!std::isfinite(decimal) || decimal != std::floor(decimal) || std::fabs(decimal) >= 0x1p63) return false;
  if (decimal == 0 && std::signbit(decimal)) return false;
  const auto as_integer = static_cast<std::int64_t>(decimal);
  if (whole.is_number_unsigned()) return as_integer >= 0 && std::uint64_t(as_integer) == whole.get<std::uint64_t>();
  return as_integer == whole.get<std::int64_t>();
}

// same_json, and with `integer_kinds_apart` false same_json_written.
bool same_json_in(const ordered_json& a, const ordered_json& b, bool integer_kinds_apart) {
  if (a.type() != b.type())
    return !integer_kinds_apart && a.is_number_integer() && b.is_number_integer() && numbers_equal(a, b);
  switch (a.type()) {
    case ordered_json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right)
        if (left.key() != right.key() || !same_json_in(*left, *right, integer_kinds_apart)) return false;
      return true;
    }
    case ordered_json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!same_json_in(a[i], b[i], integer_kinds_apart)) return false;
      return true;
    }
    case ordered_json::value_t::number_float: {
      const double left = a.get<double>(), right = b.get<double>();
      return std::memcmp(&left, &right, sizeof left) == 0;
    }
    default:
      return a == b;
  }
}

// records_equal and values_equal: `ordered` compares the members of objects
// in their order.
bool same_records(const ordered_json& a, const ordered_json& b, std::string* where, bool ordered) {
  std::string path;
  std::function<bool(const ordered_json&, const ordered_json&, const std::string&)> same =
      [&](const ordered_json& x, const ordered_json& y, const std::string& at) -> bool {
    if (x.is_number() && y.is_number() && !x.is_boolean() && !y.is_boolean()) {
      if (numbers_equal(x, y)) return true;
      path = at;
      return false;
    }
    if (x.type() != y.type()) {
      path = at;
      return false;
    }
    if (x.is_object()) {
      if (x.size() != y.size()) {
        // The first member only one of them has.
        for (auto xi = x.begin(); xi != x.end(); ++xi)
          if (!y.contains(xi.key())) return path = at + "/" + xi.key(), false;
        for (auto yi = y.begin(); yi != y.end(); ++yi)
          if (!x.contains(yi.key())) return path = at + "/" + yi.key(), false;
        path = at;
        return false;
      }
      if (!ordered) {
        for (auto xi = x.begin(); xi != x.end(); ++xi) {
          auto yi = y.find(xi.key());
          if (yi == y.end()) return path = at + "/" + xi.key(), false;
          if (!same(xi.value(), *yi, at + "/" + xi.key())) return false;
        }
        return true;
      }
      auto yi = y.begin();
      for (auto xi = x.begin(); xi != x.end(); ++xi, ++yi) {
        if (xi.key() != yi.key()) {
          path = at + "/" + xi.key();
          return false;
        }
        if (!same(xi.value(), yi.value(), at + "/" + xi.key())) return false;
      }
      return true;
    }
    if (x.is_array()) {
      for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (!same(x[i], y[i], at + "/" + std::to_string(i))) return false;
      if (x.size() != y.size()) {
        path = at + "/" + std::to_string(std::min(x.size(), y.size()));
        return false;
      }
      return true;
    }
    if (x != y) {
      path = at;
      return false;
    }
    return true;
  };
  bool equal = same(a, b, "");
  if (!equal && where) *where = path.empty() ? "/" : path;
  return equal;
}

}  // namespace

bool same_json(const ordered_json& a, const ordered_json& b) { return same_json_in(a, b, true); }

bool same_json_written(const ordered_json& a, const ordered_json& b) { return same_json_in(a, b, false); }

bool records_equal(const ordered_json& a, const ordered_json& b, std::string* where) {
  return same_records(a, b, where, true);
}

bool values_equal(const ordered_json& a, const ordered_json& b, std::string* where) {
  return same_records(a, b, where, false);
}

std::optional<std::string> text_read_back_same(const ordered_json& record) {
  // The writer writes a signed integer as its digits, which read back
  // unsigned unless negative; floats by their shortest text, which reads
  // back to the same bits (NaN and the infinities as the reader's tokens);
  // a big integer as the digits it was read from.
  std::vector<const ordered_json*> pending{&record};
  while (!pending.empty()) {
    const ordered_json* value = pending.back();
    pending.pop_back();
    if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() >= 0)
      return std::nullopt;
    if (value->is_binary()) {
      if (!is_big_integer(*value)) return std::nullopt;
      // As the reader tells a big integer from the other numbers.
      const std::string digits = big_integer_text(*value);
      if (digits.size() < 20 || !json_reader_internal::is_big_integer_lexeme(digits) ||
          json_reader_internal::is_out_of_range(digits))
        return std::nullopt;
    }
    if (value->is_structured())
      for (const auto& item : *value) pending.push_back(&item);
  }
  static constexpr JsonLayout one_line{-1, false, ",", ":"};
  return dump_json(record, one_line);
}

ordered_json read_back(std::string_view text) { return parse_ordered_json(text, OutOfRangeNumbers::keep_raw); }

ordered_json definition_from_record(const ordered_json& catalogue, ordered_json record,
                                    std::optional<ordered_json>* fresh_out, const CatalogueIndex* index,
                                    StoredInputs* inputs) {
  const std::string type = record.contains("type") && record["type"].is_string() ? record["type"].get<std::string>() : "";
  const ordered_json* fresh = find_fresh_definition(catalogue, type, index);
  ordered_json definition;
  if (!fresh) {
    std::cout << "Warning: Could not find fresh definition for node type '" << type << "'. Using saved data."
              << std::endl;
    record[MISSING_PACKAGE_MARK] = missing_package_text(type);
    // Its inputs start from what they can hold, as any node's; a copy they
    // cannot use is written back as the record has it.
    if (inputs)
      if (auto params = record.find("parameters"); params != record.end() && params->is_array())
        for (size_t i = 0; i < params->size(); ++i) {
          const ordered_json stored = (*params)[i];
          judge_input_copies((*params)[i], stored, i, inputs);
        }
    definition = std::move(record);
  } else {
    definition = merge_node_data(*fresh, record, inputs);
    auto version_of = [](const ordered_json& def) {
      if (!def.contains("package_version") || def["package_version"].is_null()) return std::string("unknown");
      const auto& v = def["package_version"];
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    const std::string stored_version = version_of(record);
    const std::string current_version = version_of(*fresh);
    if (stored_version != "unknown" && current_version != "unknown" && stored_version != current_version &&
        is_newer_version(current_version, stored_version)) {
      // The versions are the mark; the sentence is what the node shows.
      definition[OUTDATED_VERSION_MARK] = outdated_version_text(stored_version, current_version);
      definition[OUTDATED_STORED_VERSION] = stored_version;
      definition[OUTDATED_FRESH_VERSION] = current_version;
    }
    // A mark the record carries stays until the node's upgrade takes it
    // away: its versions are the same once it was saved, and the record is
    // saved as it was loaded.
    else if (auto mark = record.find(OUTDATED_VERSION_MARK); mark != record.end()) {
      for (const char* key : {OUTDATED_VERSION_MARK, OUTDATED_STORED_VERSION, OUTDATED_FRESH_VERSION})
        if (auto it = record.find(key); it != record.end()) definition[key] = *it;
    }
  }
  if (fresh_out) *fresh_out = fresh ? std::optional<ordered_json>(*fresh) : std::nullopt;
  return definition;
}

}  // namespace quorvel
