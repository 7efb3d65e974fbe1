/*
 * Turns a list of node definitions into an in-memory index and answers queries by scanning it. The
 * constructor runs the one indexing pass, which checks each definition, works out a role from its
 * category, type id and ports, and stores a copy with that role added. After that the const
 * queries only read. Search reads the stored copies through the same tolerant helpers as the
 * indexing pass, the downstream query uses the port types extracted while indexing, and the
 * catalogue text walks the category groups and looks up each type id.
 */
#include "ai/node_knowledge_base.h"

#include <algorithm>
#include <iostream>

#include "foundation/diagnostic_line.h"

namespace quorvel::ai {

namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char holding a
// non-ASCII byte can be.
std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A missing key, a value that is no string and a non-object all read as "", so callers need no
// checks of their own. The contains test must come first, since operator[] on a const object
// requires the key to exist.
std::string text_member(const ordered_json& def, const char* key) {
  if (!def.is_object() || !def.contains(key) || !def[key].is_string()) return "";
  return def[key].get<std::string>();
}

// Accepts loosely typed flags: 0, "", [], {}, null and a missing key are false, while any
// non-empty string is true, even "false".
bool truthy(const ordered_json& def, const char* key) {
  if (!def.contains(key)) return false;
  const ordered_json& v = def[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Returns a reference, so the empty fallback is static and outlives the call. Callers can loop
// over the result whether or not the definition has that list.
const ordered_json& ports(const ordered_json& def, const char* key) {
  static const ordered_json none = ordered_json::array();
  return def.contains(key) && def[key].is_array() ? def[key] : none;
}

// Matches substrings, not whole words, and is case-sensitive: callers pass text already lowered
// and words in lower case.
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// A parameter's accepted types; `fallback` stands in for a missing type.
std::vector<std::string> accepted_types(const ordered_json& port, const std::string& fallback) {
  std::vector<std::string> types;
  // An authorized_types array wins over type, even when empty: ["int", 3] beside type "float"
  // gives just "int", and [] gives a parameter that accepts nothing.
  if (port.contains("authorized_types") && port["authorized_types"].is_array()) {
    for (const auto& t : port["authorized_types"])
      if (t.is_string()) types.push_back(t.get<std::string>());
    return types;
  }
  const std::string type = text_member(port, "type");
  types.push_back(type.empty() ? fallback : type);
  return types;
}

}  // namespace

NodeKnowledgeBase::NodeKnowledgeBase(const ordered_json& nodes_data) { _index(nodes_data); }

// The first matching rule decides, so the order of the tests is part of the result. A node in
// category "Loop" with main_input set, parameters and no outputs is a "sink"; give it an output
// and it becomes "control", unless it also has main_output and a type id that matches a source
// word.
std::string NodeKnowledgeBase::_classify_role(const ordered_json& def) {
  const std::string category = lower(text_member(def, "category"));
  const std::string type_id = lower(text_member(def, "type"));
  const bool entry = truthy(def, "main_input"), exit = truthy(def, "main_output");
  const bool has_params = !ports(def, "parameters").empty(), has_outputs = !ports(def, "outputs").empty();
  if (contains_any(category, {"dashboard", "widget", "display"})) return "visualization";
  // With neither flow flag set, outputs alone decide; the type id words and the parameters are not
  // looked at.
  if (!entry && !exit) return has_outputs ? "pure_data" : "control";
  if (has_outputs && exit && contains_any(type_id, {"create", "source", "open", "connect", "make"})) return "source";
  if (has_outputs && exit && contains_any(type_id, {"read", "listen", "acquire"})) return "source";
  if (has_params && !has_outputs) return "sink";
  if (contains_any(category, {"mandatory", "loop", "conditional"})) return "control";
  if (has_params && has_outputs) return "transform";
  return "control";
}

void NodeKnowledgeBase::_index(const ordered_json& nodes_data) {
  const ordered_json empty = ordered_json::array();
  // Any other shape leaves the base empty rather than failing. All branches are const lvalues of
  // one type, so the reference binds to the caller's data without copying the catalogue.
  const ordered_json& defs = nodes_data.is_array()                                          ? nodes_data
                             : nodes_data.is_object() && nodes_data.contains("nodes") &&
                                       nodes_data["nodes"].is_array()
                                 ? nodes_data["nodes"]
                                 : empty;
  for (size_t i = 0; i < defs.size(); ++i) {
    const ordered_json& def = defs[i];
    if (!def.is_object()) {
      diagnostic() << "Node knowledge base: definition " << i << " is not an object; left out";
      continue;
    }
    const std::string type_id = text_member(def, "type");
    // Without a type id nothing could look the node up, so it is skipped, with no printed line.
    if (type_id.empty()) continue;
    Entry entry;
    entry.type_id = type_id;
    // Stays true for a node without ports. Once an output clears it, the parameter loop stops at
    // its first port too, and the whole entry is dropped before anything is stored.
    bool named = true;
    for (const auto& port : ports(def, "outputs")) {
      named = named && port.is_object() && port.contains("name") && port["name"].is_string();
      if (!named) break;
      const std::string type = text_member(port, "type");
      // An output without a type is indexed as "any", so downstream it fits just parameters that
      // accept "any" or "all".
      entry.output_types[port["name"].get<std::string>()] = type.empty() ? "any" : type;
    }
    for (const auto& port : ports(def, "parameters")) {
      named = named && port.is_object() && port.contains("name") && port["name"].is_string();
      if (!named) break;
      const std::string name = port["name"].get<std::string>();
      auto types = accepted_types(port, "any");
      // A repeated parameter name keeps its first position but takes the types of the later one.
      auto same = std::find_if(entry.param_types.begin(), entry.param_types.end(),
                               [&](const auto& p) { return p.first == name; });
      if (same != entry.param_types.end()) same->second = std::move(types);
      else entry.param_types.emplace_back(name, std::move(types));
    }
    if (!named) {
      diagnostic() << "Node knowledge base: a port of '" << type_id << "' has no name; the node is left out";
      continue;
    }
    // The copy makes the base independent of the caller's document. Holding it by shared_ptr keeps
    // its address fixed while _nodes grows and moves its entries, which the raw pointers handed
    // out by the queries rely on. The computed role overwrites any role in the definition.
    entry.record = std::make_shared<ordered_json>(def);
    (*entry.record)["role"] = _classify_role(def);
    // The "Uncategorized" label serves the grouping alone; the record is not changed, so a
    // category search for that word does not find such a node.
    const std::string category = def.contains("category") && def["category"].is_string()
                                     ? def["category"].get<std::string>()
                                     : "Uncategorized";
    _by_category[category].push_back(type_id);
    // A later definition of a known type id replaces the earlier one in place: its content wins,
    // the first one's position stays.
    auto known = std::find_if(_nodes.begin(), _nodes.end(), [&](const Entry& e) { return e.type_id == type_id; });
    if (known != _nodes.end()) *known = std::move(entry);
    else _nodes.push_back(std::move(entry));
  }
}

// Filters are combined with AND, and with none given every record is returned. Role must match
// exactly, case included; the others are case-insensitive substring tests, so port type "int"
// finds "Integer" and also "Point".
std::vector<const ordered_json*> NodeKnowledgeBase::search(const std::string& query, const std::string& category,
                                                           const std::string& port_type,
                                                           const std::string& role) const {
  const std::string q = lower(query), c = lower(category), p = lower(port_type);
  std::vector<const ordered_json*> found;
  for (const Entry& entry : _nodes) {
    const ordered_json& def = *entry.record;
    if (!role.empty() && def["role"] != role) continue;
    if (!c.empty() && lower(text_member(def, "category")).find(c) == std::string::npos) continue;
    if (!p.empty()) {
      bool match = false;
      for (const auto& port : ports(def, "outputs"))
        match = match || lower(text_member(port, "type")).find(p) != std::string::npos;
      for (const auto& port : ports(def, "parameters"))
        for (const auto& type : accepted_types(port, ""))
          match = match || lower(type).find(p) != std::string::npos;
      if (!match) continue;
    }
    if (!q.empty()) {
      // The fields are joined by spaces and searched as one text, so a query can span two of them:
      // "add sum" finds type "add" with name "Sum".
      const std::string text = lower(entry.type_id + " " + text_member(def, "name") + " " +
                                     text_member(def, "description") + " " + text_member(def, "ai_description") +
                                     " " + text_member(def, "category"));
      if (text.find(q) == std::string::npos) continue;
    }
    found.push_back(entry.record.get());
  }
  return found;
}

// Exact, case-sensitive look-up by linear scan; null for an unknown type id.
const ordered_json* NodeKnowledgeBase::get_node(const std::string& type_id) const {
  for (const Entry& entry : _nodes)
    if (entry.type_id == type_id) return entry.record.get();
  return nullptr;
}

// An unknown node or output gives an empty list. Types are compared whole and with case, unlike in
// search: an "int" output fits a parameter taking ["float", "int"] or ["all"], but not ["Int"].
std::vector<const ordered_json*> NodeKnowledgeBase::get_compatible_downstream(
    const std::string& source_type_id, const std::string& output_port_name) const {
  std::vector<const ordered_json*> found;
  auto source = std::find_if(_nodes.begin(), _nodes.end(), [&](const Entry& e) { return e.type_id == source_type_id; });
  if (source == _nodes.end()) return found;
  auto output = source->output_types.find(output_port_name);
  if (output == source->output_types.end() || output->second.empty()) return found;
  for (const Entry& entry : _nodes) {
    // The source node itself is left out, even if one of its parameters would take the output.
    if (entry.type_id == source_type_id) continue;
    for (const auto& [name, types] : entry.param_types) {
      if (std::any_of(types.begin(), types.end(),
                      [&](const std::string& t) { return t == output->second || t == "any" || t == "all"; })) {
        found.push_back(entry.record.get());
        // One fitting parameter is enough; stopping here keeps a node from being listed once per
        // parameter.
        break;
      }
    }
  }
  return found;
}

std::string NodeKnowledgeBase::get_catalog_summary(bool compact) const {
  std::vector<std::string> elements;
  auto names = [](const ordered_json& list) {
    std::string out;
    for (const auto& port : list) out += (out.empty() ? "" : ", ") + text_member(port, "name");
    return out;
  };
  for (const auto& [category, type_ids] : _by_category) {
    // The leading newline, on top of the one that joins elements, puts a blank line before each
    // heading; the text therefore starts with a newline.
    elements.push_back("\n## " + category);
    std::vector<std::string> sorted = type_ids;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& type_id : sorted) {
      // The dereference relies on _index, which stores an entry in _nodes for every type id it
      // adds to a category. It also gives each record a string role, which the full form reads
      // below.
      const ordered_json& def = *get_node(type_id);
      std::string line = "- `" + type_id + "` \u2014 ";
      if (compact) {
        elements.push_back(line + text_member(def, "name"));
        continue;
      }
      // A full line reads, for example: add, Add (transform): Adds numbers | params: a, b |
      // outputs: sum. Empty parts are dropped together with their separator, and ai_description
      // takes precedence over description.
      line += "**" + text_member(def, "name") + "** (" + def["role"].get<std::string>() + ")";
      const std::string ai = text_member(def, "ai_description");
      const std::string description = ai.empty() ? text_member(def, "description") : ai;
      if (!description.empty()) line += ": " + description;
      if (const std::string p = names(ports(def, "parameters")); !p.empty()) line += " | params: " + p;
      if (const std::string o = names(ports(def, "outputs")); !o.empty()) line += " | outputs: " + o;
      elements.push_back(line);
    }
  }
  std::string text;
  for (size_t i = 0; i < elements.size(); ++i) text += (i ? "\n" : "") + elements[i];
  return text;
}

}  // namespace quorvel::ai
