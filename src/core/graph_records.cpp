#include "core/graph_records.h"

#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <iostream>
#include <map>
#include <set>

#include "foundation/data_manager.h"
#include "foundation/json_truth.h"
#include "foundation/python_runtime.h"

namespace quorvel {

namespace py = pybind11;

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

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

// Entries are matched by their "name" as Python compares dict values; a
// missing name is None.
std::string name_key(const ordered_json& entry) {
  if (!entry.is_object()) return "null";
  auto it = entry.find("name");
  return it == entry.end() ? "null" : it->dump();
}

bool truthy_member(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && json_truth(*it);
}

ordered_json list_of(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return ordered_json::array();
  if (!it->is_array()) throw std::invalid_argument(std::string("'") + key + "' is not a list");
  return *it;
}

// Whether a saved value is of the kind a port of `type` holds.
bool value_fits_type(const ordered_json& value, const std::string& type) {
  if (value.is_null() || value.is_binary()) return false;
  // No editor holds a NaN or an infinity (written by older saves).
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return false;
  if (type == "int") return value.is_number_integer();
  if (type == "float") return value.is_number();
  if (type == "bool") return value.is_boolean();
  if (type == "string" || type == "plain_text") return value.is_string();
  return true;
}

// An input starts from its "editable_default"; a save writes it equal to
// "default". Where a file holds another one beside an intact "default"
// (edited by hand, or damaged), the input starts from the default.
void prefer_intact_default(ordered_json& entry) {
  if (!entry.is_object()) return;
  auto given = entry.find("default");
  auto editor_start = entry.find("editable_default");
  if (given == entry.end() || editor_start == entry.end() || *given == *editor_start) return;
  auto type = entry.find("type");
  if (!value_fits_type(*given, type != entry.end() && type->is_string() ? type->get<std::string>() : std::string()))
    return;
  *editor_start = *given;
}

void merge_ports(ordered_json& result, const ordered_json& saved, const char* section,
                 const std::vector<const char*>& keys, bool keep_stored_only) {
  ordered_json fresh = list_of(result, section);
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < fresh.size(); ++i) index[name_key(fresh[i])] = i;
  ordered_json merged = ordered_json::array();
  std::set<std::string> processed;
  for (const auto& stored : list_of(saved, section)) {
    const std::string key = name_key(stored);
    auto hit = index.find(key);
    if (hit != index.end()) {
      ordered_json& entry = fresh[hit->second];
      if (stored.is_object())
        for (const char* k : keys)
          if (stored.contains(k)) entry[k] = stored[k];
      prefer_intact_default(entry);
      merged.push_back(entry);
      processed.insert(key);
    } else if (keep_stored_only) {
      merged.push_back(stored);
      prefer_intact_default(merged.back());
      processed.insert(key);
    }
  }
  for (const auto& entry : fresh)
    if (!processed.count(name_key(entry))) merged.push_back(entry);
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

bool is_variable_node_type(const std::string& type) {
  return type.find("mandatory.variable") != std::string::npos || type.find("mandatory.get") != std::string::npos ||
         type.find("mandatory.set") != std::string::npos;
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

ordered_json make_node_record(const ordered_json& definition, double x, double y, std::optional<NodeId> id_in_grid) {
  ordered_json record = definition.is_object() ? definition : ordered_json::object();
  ordered_json position = ordered_json::object();
  // Floats always, so 120 is written 120.0.
  position["x"] = static_cast<double>(x);
  position["y"] = static_cast<double>(y);
  record["position"] = std::move(position);
  if (id_in_grid) record["id_in_grid"] = *id_in_grid;
  for (const char* key : {"node_visuals", "description", "tooltip"}) record.erase(key);
  return record;
}

ordered_json merge_node_data(const ordered_json& fresh_def, const ordered_json& saved_data) {
  ordered_json result = fresh_def;
  const bool keep_parameters = truthy_member(fresh_def, MISSING_PACKAGE_MARK) ||
                               truthy_member(fresh_def, "allow_dynamic_inputs");
  const bool keep_outputs = fresh_def.contains("allow_dynamic_outputs")
                                ? truthy_member(fresh_def, "allow_dynamic_outputs")
                                : truthy_member(fresh_def, "allow_dynamic_inputs");
  merge_ports(result, saved_data, "parameters", {"default", "value", "editable_default", "type", "data_structure"},
              keep_parameters);
  merge_ports(result, saved_data, "outputs", {"default", "editable_default", "type", "data_structure"},
              keep_outputs);

  ordered_json fields = list_of(result, "fields");
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < fields.size(); ++i) index[name_key(fields[i])] = i;
  for (const auto& stored : list_of(saved_data, "fields")) {
    auto hit = index.find(name_key(stored));
    if (hit == index.end() || !stored.is_object()) continue;
    for (const char* k : {"default", "value"})
      if (stored.contains(k)) fields[hit->second][k] = stored[k];
  }
  if (result.contains("fields") || !fields.empty()) result["fields"] = std::move(fields);

  if (saved_data.contains("port_groups")) result["port_groups"] = saved_data["port_groups"];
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

std::optional<ordered_json> find_fresh_definition(const ordered_json& catalogue, const std::string& type,
                                                  const CatalogueIndex* index) {
  if (!has_node_list(catalogue)) return std::nullopt;
  const auto& nodes = catalogue["nodes"];
  auto search = [&](const std::string& wanted) -> std::optional<ordered_json> {
    // A hit is checked against the list; a miss (rare: a missing package)
    // scans it, so an index older than the catalogue never hides a type.
    if (const std::optional<size_t> at = index ? index->first_of(wanted) : std::nullopt;
        at && *at < nodes.size()) {
      const std::string* found = definition_type(nodes[*at]);
      if (found && *found == wanted) return nodes[*at];
    }
    for (const auto& def : nodes)
      if (const std::string* found = definition_type(def); found && *found == wanted) return def;
    return std::nullopt;
  };
  if (auto hit = search(type)) return hit;
  if (starts_with(type, "default.") || starts_with(type, "plugins.")) {
    auto parts = split_dots(type);
    std::string swapped = parts[0] == "default" ? "plugins" : "default";
    for (size_t i = 1; i < parts.size(); ++i) swapped += "." + parts[i];
    std::cout << "[NodeLoad] Trying fallback type: '" << swapped << "' for '" << type << "'" << std::endl;
    if (auto hit = search(swapped)) {
      std::cout << "[NodeLoad] Node type migration detected: '" << type << "' -> '" << swapped << "'" << std::endl;
      return hit;
    }
    return std::nullopt;
  }
  if (!starts_with(type, "custom.")) {
    for (const char* root : {"default.", "plugins."}) {
      std::string candidate = root + type;
      if (auto hit = search(candidate)) {
        std::cout << "[NodeLoad] Node type prefix resolved: '" << type << "' -> '" << candidate << "'" << std::endl;
        return hit;
      }
    }
  }
  return std::nullopt;
}

void give_templates_their_visuals() {
  const DataDocument theme = DataManager::get_data("theme");
  const DataDocument templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  if (!theme || !templates) return;
  const ordered_json::json_pointer where("/components/node_graph/node/visuals");
  if (!theme->contains(where) || !templates->contains("nodes") || !(*templates)["nodes"].is_array()) return;
  const ordered_json* visuals = &theme->at(where);
  if (!visuals->is_object()) return;
  auto& nodes = (*templates)["nodes"];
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

CommentRecord read_comment_record(const ordered_json& record) {
  if (!record.is_object()) throw std::invalid_argument("the comment record is not an object");
  CommentRecord out;
  if (record.contains("id_in_grid") && !record["id_in_grid"].is_null()) {
    if (!record["id_in_grid"].is_number_integer()) throw std::invalid_argument("'id_in_grid' is not an integer");
    // An id outside what the model keeps is left for a fresh one.
    out.id_in_grid = node_id_from_json(record["id_in_grid"]);
  }
  auto text = [&](const char* key, const char* fallback) {
    if (!record.contains(key)) return std::string(fallback);
    if (!record[key].is_string()) throw std::invalid_argument(std::string("'") + key + "' is not a text");
    return record[key].get<std::string>();
  };
  out.title = text("title", "Comment");
  out.color = text("color", "#3f3f46");
  if (record.contains("rect")) {
    if (!record["rect"].is_object()) throw std::invalid_argument("'rect' is not an object");
    out.rect = record["rect"];
  } else {
    out.rect = ordered_json::object({{"x", 0}, {"y", 0}, {"width", 200}, {"height", 150}});
  }
  return out;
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
  if (!record.contains("intermediate_points")) throw std::invalid_argument("'intermediate_points' is missing");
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

bool records_equal(const ordered_json& a, const ordered_json& b, std::string* where) {
  std::string path;
  std::function<bool(const ordered_json&, const ordered_json&, const std::string&)> same =
      [&](const ordered_json& x, const ordered_json& y, const std::string& at) -> bool {
    if (x.is_number() && y.is_number() && !x.is_boolean() && !y.is_boolean()) {
      if (x.get<double>() == y.get<double>()) return true;
      path = at;
      return false;
    }
    if (x.type() != y.type()) {
      path = at;
      return false;
    }
    if (x.is_object()) {
      if (x.size() != y.size()) {
        path = at;
        return false;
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
      if (x.size() != y.size()) {
        path = at;
        return false;
      }
      for (size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i], at + "/" + std::to_string(i))) return false;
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

ordered_json definition_from_record(const ordered_json& catalogue, ordered_json record,
                                    std::optional<ordered_json>* fresh_out, const CatalogueIndex* index) {
  const std::string type = record.contains("type") && record["type"].is_string() ? record["type"].get<std::string>() : "";
  std::optional<ordered_json> fresh = find_fresh_definition(catalogue, type, index);
  ordered_json definition;
  if (!fresh) {
    std::cout << "Warning: Could not find fresh definition for node type '" << type << "'. Using saved data."
              << std::endl;
    record[MISSING_PACKAGE_MARK] = missing_package_text(type);
    definition = std::move(record);
  } else {
    definition = merge_node_data(*fresh, record);
    auto version_of = [](const ordered_json& def) {
      if (!def.contains("package_version") || def["package_version"].is_null()) return std::string("unknown");
      const auto& v = def["package_version"];
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    const std::string stored_version = version_of(record);
    const std::string current_version = version_of(*fresh);
    if (stored_version != "unknown" && current_version != "unknown" && stored_version != current_version &&
        is_newer_version(current_version, stored_version))
      definition[OUTDATED_VERSION_MARK] = outdated_version_text(stored_version, current_version);
  }
  if (fresh_out) *fresh_out = std::move(fresh);
  return definition;
}

}  // namespace quorvel
