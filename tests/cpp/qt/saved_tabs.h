#pragma once
// Saved tabs (the "grid_tabs" records File > Save writes) compared as a user
// would: the same node records and the same wires, each in any order (a
// node or a wire given back is the tab's newest).

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::ui::editor_test {

// A tab's wires as text, in one order.
inline std::vector<std::string> wire_records(const nlohmann::ordered_json& tab) {
  std::vector<std::string> records;
  for (const auto& wire : tab.at("connections")) records.push_back(wire.dump());
  std::sort(records.begin(), records.end());
  return records;
}

// A tab's node records by their id.
inline nlohmann::ordered_json node_records(const nlohmann::ordered_json& tab) {
  std::vector<nlohmann::ordered_json> records(tab.at("nodes").begin(), tab.at("nodes").end());
  std::stable_sort(records.begin(), records.end(), [](const auto& one, const auto& two) {
    return one.value("id_in_grid", 0) < two.value("id_in_grid", 0);
  });
  return nlohmann::ordered_json(records);
}

inline bool same_tab(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  return node_records(a) == node_records(b) && wire_records(a) == wire_records(b) &&
         a.at("comments") == b.at("comments");
}

// Where two values first differ: the path to it and both values there.
inline std::string first_difference_at(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b,
                                       const std::string& path) {
  if (a == b) return {};
  if (a.is_object() && b.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return path + "." + it.key() + " missing after";
      std::string found = first_difference_at(it.value(), b.at(it.key()), path + "." + it.key());
      if (!found.empty()) return found;
    }
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!a.contains(it.key())) return path + "." + it.key() + " missing before";
  }
  if (a.is_array() && b.is_array() && a.size() == b.size())
    for (size_t i = 0; i < a.size(); ++i) {
      // A node, port or field by its name where it has one.
      const std::string step = a[i].is_object() && a[i].contains("name") ? a[i]["name"].dump() : std::to_string(i);
      std::string found = first_difference_at(a[i], b[i], path + "[" + step + "]");
      if (!found.empty()) return found;
    }
  return path + ": " + a.dump() + " / " + b.dump();
}

// Where two saved tabs first differ.
inline std::string first_difference(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  return first_difference_at(node_records(a), node_records(b), "nodes") + " (wires: " +
         first_difference_at(nlohmann::ordered_json(wire_records(a)), nlohmann::ordered_json(wire_records(b)),
                             "connections") +
         ")";
}

}  // namespace quorvel::ui::editor_test
