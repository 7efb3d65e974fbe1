/*
 * Turns copied nodes, wires and variables into JSON text and reads such text back, checking its
 * shape on the way. The writers build one object tagged with the app's name and dump it; the
 * readers begin at parse_ours, which turns away text without that tag. Past that point the helpers
 * throw std::invalid_argument naming the entry at fault, and the readers catch it and return
 * Malformed with the message and no partial data. Text that is foreign or has an empty list comes
 * back with the status it was constructed with.
 */
#include "ui/graph/clipboard_record.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/graph_records.h"
#include "core/node_role.h"
#include "foundation/json_truth.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

namespace quorvel::ui {

namespace {

// Counts from one for the reader of the message: index 2 of the nodes gives "node entry 3".
std::string entry_name(const char* what, size_t index) { return std::string(what) + " " + std::to_string(index + 1); }

double number_of(const ordered_json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number())
    throw std::invalid_argument(where + " has no numeric '" + key + "'");
  const double value = it->get<double>();
  // Offsets and bend points both pass through here, so a record that was read holds no infinity or
  // NaN in its coordinates.
  if (!std::isfinite(value)) throw std::invalid_argument(where + " has a '" + key + "' that is not finite");
  return value;
}

// A whole number of type T (a port id: int; a node id: 64 bits; the ids of
// a clipboard are keys that its wires name nodes and ports by).
template <class T>
T whole_of(const ordered_json& object, const char* key, const std::string& where) {
  // A missing key, a value of another type and a number out of range all fall through to the one
  // throw at the end, so they share its message.
  auto it = object.find(key);
  if (it != object.end()) {
    if (it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        // The limit is widened to unsigned long long, not the value narrowed to T, so a large id
        // is refused instead of wrapping: for int, 2147483648 fails here.
        if (value <= static_cast<unsigned long long>(std::numeric_limits<T>::max())) return static_cast<T>(value);
      } else {
        const auto value = it->get<long long>();
        if (value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max())
          return static_cast<T>(value);
      }
    } else if (it->is_number_float()) {
      // 3.0 names the same node as 3, as Python's dict keys do.
      const double value = it->get<double>();
      // -2^63 is exact as a double; 2^63 itself is beyond 64 bits.
      const double low = static_cast<double>(std::numeric_limits<T>::min());
      // The range is tested before the cast because converting a double that T cannot hold is
      // undefined. For int, low is -2147483648, so 2147483647.0 passes and 2147483648.0 does not;
      // 3.5 fails the floor test. Taking -low as the upper bound needs T to be signed.
      if (std::isfinite(value) && std::floor(value) == value && value >= low && value < -low)
        return static_cast<T>(value);
    }
  }
  throw std::invalid_argument(where + " has no integral '" + key + "'");
}

std::string text_of(const ordered_json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw std::invalid_argument(where + " has no text '" + key + "'");
  return it->get<std::string>();
}

// The parsed text when it is a JSON object whose app is ours, else null.
ordered_json parse_ours(const std::string& text) {
  // Null stands for "not ours" and cannot be mistaken for data, since whatever else is returned is
  // an object; the callers test is_null() before they look up a key.
  if (text.empty()) return nullptr;
  std::optional<ordered_json> parsed = try_parse_ordered_json(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  ordered_json data = std::move(*parsed);
  auto app = data.find("app");
  // The type is tested before the get because a get of the wrong type throws a JSON exception,
  // which the readers' handlers for std::invalid_argument would not catch.
  if (app == data.end() || !app->is_string() || app->get<std::string>() != CLIPBOARD_APP) return nullptr;
  return data;
}

// The entries of a "variables" list; std::invalid_argument when one cannot
// be used.
std::vector<ClipboardVariable> read_variable_entries(const ordered_json& variables) {
  if (!variables.is_array()) throw std::invalid_argument("'variables' is not a list");
  std::vector<ClipboardVariable> result;
  for (size_t i = 0; i < variables.size(); ++i) {
    const auto& entry = variables[i];
    const std::string where = entry_name("variable entry", i);
    if (!entry.is_object()) throw std::invalid_argument(where + " is not an object");
    ClipboardVariable variable;
    // An absent key leaves the default of ClipboardVariable in place, while a key that is present
    // must hold a text: even a null is refused.
    auto text_or = [&](const char* key, std::string& target) {
      auto it = entry.find(key);
      if (it == entry.end()) return;
      if (!it->is_string()) throw std::invalid_argument(where + " has a '" + key + "' that is not a text");
      target = it->get<std::string>();
    };
    text_or("var_name", variable.var_name);
    text_or("var_type_str", variable.var_type_str);
    text_or("data_structure", variable.data_structure);
    // Notes are kept when they are a text; nothing depends on them.
    if (auto notes = entry.find("description"); notes != entry.end() && notes->is_string())
      variable.description = notes->get<std::string>();
    // Copied as it stands, whatever its JSON type; it is not checked against var_type_str here.
    if (auto value = entry.find("value"); value != entry.end()) variable.value = *value;
    result.push_back(std::move(variable));
  }
  return result;
}

}  // namespace

// ---- node form --------------------------------------------------------------

ordered_json node_clipboard_json(const NodeClipboardRecord& record) {
  // The keys keep the order they are assigned in, so reordering these lines changes the text
  // written. The names must match those read_node_clipboard looks up.
  ordered_json nodes = ordered_json::array();
  for (const auto& node : record.nodes) {
    ordered_json entry = ordered_json::object();
    entry["node_json"] = node.node_json;
    entry["offset_x"] = node.offset_x;
    entry["offset_y"] = node.offset_y;
    // The wires name their ends by this id, so it has to be written unchanged for a reader to
    // match them up.
    entry["original_id"] = node.original_id;
    entry["is_variable_node"] = node.is_variable_node;
    nodes.push_back(std::move(entry));
  }
  ordered_json wires = ordered_json::array();
  for (const auto& wire : record.connections) {
    ordered_json entry = ordered_json::object();
    entry["source_node_id"] = wire.source_node_id;
    entry["source_port_id"] = wire.source_port_id;
    entry["target_node_id"] = wire.target_node_id;
    entry["target_port_id"] = wire.target_port_id;
    ordered_json points = ordered_json::array();
    for (const auto& point : wire.connection_points) {
      ordered_json xy = ordered_json::object();
      xy["x"] = point.x();
      xy["y"] = point.y();
      points.push_back(std::move(xy));
    }
    entry["connection_points"] = std::move(points);
    wires.push_back(std::move(entry));
  }
  ordered_json data = ordered_json::object();
  data["app"] = CLIPBOARD_APP;
  data["version"] = 1;
  data["nodes"] = std::move(nodes);
  data["connections"] = std::move(wires);
  // Without variables the key is left out altogether; the reader takes a missing list and a null
  // one alike.
  if (!record.variables.empty()) {
    data["variables"] = ordered_json::array();
    for (const auto& variable : record.variables) data["variables"].push_back(variable);
  }
  return data;
}

std::string write_node_clipboard(const NodeClipboardRecord& record) {
  return dump_json(node_clipboard_json(record), JSON_ONE_LINE);
}

// Takes name, type and structure from the first port of the node: in "outputs" for a get node, in
// "parameters" for any other role. Throws std::invalid_argument when that entry or one of its
// three texts is missing.
ClipboardVariableNode read_variable_node(const ordered_json& node_json) {
  ClipboardVariableNode result;
  result.is_get = node_role_of_type(record_type_of(node_json)) == NodeRole::get;
  const char* list_key = result.is_get ? "outputs" : "parameters";
  auto list = node_json.find(list_key);
  if (list == node_json.end() || !list->is_array() || list->empty() || !(*list)[0].is_object())
    throw std::invalid_argument(std::string("the variable node has no first entry in '") + list_key + "'");
  const auto& port = (*list)[0];
  const std::string where = std::string("the first entry of '") + list_key + "'";
  result.var_name = text_of(port, "name", where);
  result.var_type = text_of(port, "type", where);
  result.var_structure = text_of(port, "data_structure", where);
  // The lookup is guarded by contains because operator[] on a const object needs the key to exist.
  // A get node's default is ignored.
  if (!result.is_get && port.contains("default")) result.default_value = port["default"];
  return result;
}

// All or nothing: either every entry could be used and the status is Ok, or the first bad one
// makes the whole text Malformed.
NodeClipboardRead read_node_clipboard(const std::string& text) {
  NodeClipboardRead result;
  ordered_json data = parse_ours(text);
  if (data.is_null()) return result;
  auto nodes = data.find("nodes");
  // Nothing to paste is not an error, so a missing, null or empty list returns early. Any other
  // value goes on: "nodes": 5 ends as Malformed.
  if (nodes == data.end() || nodes->is_null() || (nodes->is_array() && nodes->empty())) return result;
  try {
    if (!nodes->is_array()) throw std::invalid_argument("'nodes' is not a list");
    for (size_t i = 0; i < nodes->size(); ++i) {
      const auto& entry = (*nodes)[i];
      const std::string where = entry_name("node entry", i);
      if (!entry.is_object()) throw std::invalid_argument(where + " is not an object");
      ClipboardNode node;
      auto node_json = entry.find("node_json");
      if (node_json == entry.end() || !node_json->is_object())
        throw std::invalid_argument(where + " has no object 'node_json'");
      node.node_json = *node_json;
      node.offset_x = number_of(entry, "offset_x", where);
      node.offset_y = number_of(entry, "offset_y", where);
      node.original_id = whole_of<NodeId>(entry, "original_id", where);
      auto flag = entry.find("is_variable_node");
      // A missing flag means a plain node; one that is present goes by json_truth and need not be
      // a boolean.
      node.is_variable_node = flag != entry.end() && json_truth(*flag);
      ClipboardVariableNode variable;
      if (node.is_variable_node) {
        try {
          variable = read_variable_node(node.node_json);
        } catch (const std::invalid_argument& error) {
          // Thrown again with the entry's place in front, as in "node entry 3: the variable node
          // has no first entry in 'outputs'".
          throw std::invalid_argument(where + ": " + error.what());
        }
      }
      result.record.nodes.push_back(std::move(node));
      // One is pushed for each node, default-constructed for a plain one, so that
      // variable_nodes[i] belongs to record.nodes[i]. Skipping plain nodes would shift the
      // indexes.
      result.variable_nodes.push_back(std::move(variable));
    }
    auto wires = data.find("connections");
    if (wires != data.end() && !wires->is_null()) {
      if (!wires->is_array()) throw std::invalid_argument("'connections' is not a list");
      for (size_t i = 0; i < wires->size(); ++i) {
        const auto& entry = (*wires)[i];
        const std::string where = entry_name("connection entry", i);
        if (!entry.is_object()) throw std::invalid_argument(where + " is not an object");
        ClipboardWire wire;
        // The ids are checked for their form alone, not against the nodes read above.
        wire.source_node_id = whole_of<NodeId>(entry, "source_node_id", where);
        wire.source_port_id = whole_of<int>(entry, "source_port_id", where);
        wire.target_node_id = whole_of<NodeId>(entry, "target_node_id", where);
        wire.target_port_id = whole_of<int>(entry, "target_port_id", where);
        auto points = entry.find("connection_points");
        // A missing or null list gives a wire without bend points; otherwise they keep the order
        // of the list.
        if (points != entry.end() && !points->is_null()) {
          if (!points->is_array()) throw std::invalid_argument(where + " has a 'connection_points' that is not a list");
          for (const auto& point : *points) {
            if (!point.is_object()) throw std::invalid_argument(where + " has a bend point that is not an object");
            wire.connection_points.emplace_back(number_of(point, "x", where + "'s bend point"),
                                                number_of(point, "y", where + "'s bend point"));
          }
        }
        result.record.connections.push_back(std::move(wire));
      }
    }
    auto variables = data.find("variables");
    if (variables != data.end() && !variables->is_null()) {
      result.variables = read_variable_entries(*variables);
      // Kept twice in the same order: the checked fields in result.variables and the raw entry in
      // the record, which is the form node_clipboard_json writes out again.
      for (const auto& entry : *variables) result.record.variables.push_back(entry);
    }
  } catch (const std::invalid_argument& error) {
    result.status = ClipboardStatus::Malformed;
    // Drops what was read before the bad entry: if the third of five nodes fails, the first two
    // are discarded as well.
    result.record = {};
    result.variable_nodes.clear();
    result.variables.clear();
    result.error = error.what();
    return result;
  }
  result.status = ClipboardStatus::Ok;
  return result;
}

// ---- variables form -----------------------------------------------------------

ordered_json variables_clipboard_json(const std::vector<ordered_json>& variables) {
  ordered_json data = ordered_json::object();
  data["app"] = CLIPBOARD_APP;
  // Tells this form from the node form, which has no "type"; read_variables_clipboard requires it.
  // This form in turn has no "nodes", so read_node_clipboard returns early on it.
  data["type"] = "variables";
  data["version"] = 1;
  data["variables"] = ordered_json::array();
  for (const auto& variable : variables) data["variables"].push_back(variable);
  return data;
}

std::string write_variables_clipboard(const std::vector<ordered_json>& variables) {
  return dump_json(variables_clipboard_json(variables), JSON_ONE_LINE);
}

VariablesClipboardRead read_variables_clipboard(const std::string& text) {
  VariablesClipboardRead result;
  ordered_json data = parse_ours(text);
  if (data.is_null()) return result;
  auto type = data.find("type");
  if (type == data.end() || !type->is_string() || type->get<std::string>() != "variables") return result;
  auto variables = data.find("variables");
  // As with nodes, an empty list, which the writer produces for no variables, is not an error, but
  // a value that is not a list is reported as Malformed.
  if (variables == data.end() || variables->is_null() || (variables->is_array() && variables->empty()))
    return result;
  try {
    result.variables = read_variable_entries(*variables);
  } catch (const std::invalid_argument& error) {
    result.status = ClipboardStatus::Malformed;
    // The assignment above does not happen when the read throws, so this only makes sure the list
    // is empty beside an error.
    result.variables.clear();
    result.error = error.what();
    return result;
  }
  result.status = ClipboardStatus::Ok;
  return result;
}

}  // namespace quorvel::ui
