#pragma once
// The assistant's index over the node catalogue: each node type's role and
// port types, for search, look-up, follow-on queries and the catalogue text
// of the system prompt. Built once from the definitions it is handed; it
// reads no file and never changes afterwards.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::ai {

using ordered_json = nlohmann::ordered_json;

class NodeKnowledgeBase {
 public:
  // The catalogue document ({"nodes": [...]}) or a bare array of definitions.
  // A definition that is not an object, or whose port has no name, is left
  // out with a printed line: one bad definition does not cost the others.
  explicit NodeKnowledgeBase(const ordered_json& nodes_data);

  // Records (definitions with their computed `role`) passing every non-empty
  // filter, in catalogue order. The pointers stay valid for the base's life.
  std::vector<const ordered_json*> search(const std::string& query = "", const std::string& category = "",
                                          const std::string& port_type = "", const std::string& role = "") const;
  const ordered_json* get_node(const std::string& type_id) const;
  // The node types with a parameter that takes that output of that type.
  std::vector<const ordered_json*> get_compatible_downstream(const std::string& source_type_id,
                                                             const std::string& output_port_name) const;
  // Markdown, grouped by category; compact: type id and name only.
  std::string get_catalog_summary(bool compact = false) const;

  static std::string _classify_role(const ordered_json& node_def);

 private:
  void _index(const ordered_json& nodes_data);

  struct Entry {
    std::string type_id;
    std::shared_ptr<ordered_json> record;
    std::map<std::string, std::string> output_types;
    std::vector<std::pair<std::string, std::vector<std::string>>> param_types;
  };
  std::vector<Entry> _nodes;                                   // first-seen order
  std::map<std::string, std::vector<std::string>> _by_category;  // code-point order of names
};

}  // namespace quorvel::ai
