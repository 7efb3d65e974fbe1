#pragma once
// The logic behind the order of the node palette: NodeFilter narrows node
// definitions by a search text and, in context mode (opened from a port),
// ranks them by how well they follow the source node and port; NodeGrouper
// turns the result into display rows under category headers, led in context
// mode by a "Relevance" section; a header reads as the category's name
// ("Flow Control"). Pure logic: no widgets, no signals, no writes.
//
// Definitions are handled as read-only pointers into the caller's list (the
// catalogue document), so a palette rebuild copies no definition; the caller
// keeps that list alive while it uses the results.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/data_manager.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

// The port a palette was opened from, as the palette reads it. The canvas
// hands an adapter over its port model; the palette reads it afresh at every
// use and gives it back unchanged with the chosen node.
class PaletteSourcePort {
 public:
  virtual ~PaletteSourcePort() = default;

  // The node that owns the port, as far as the palette needs it.
  struct ParentNode {
    std::string node_type;        // e.g. "default.mandatory.set"
    std::string name;             // the definition's name, e.g. "GET speed"
    std::vector<std::string> parameter_names;  // its "parameters" ports, in order
  };

  virtual std::string name() const = 0;       // the port's name (may be empty)
  // The name as the port's label shows it (translated); its name by default.
  virtual std::string display_name() const { return name(); }
  virtual std::string port_type() const = 0;  // "entry", "exit", "parameters" or "outputs"
  // Type string and data structure of the port's typed value (data ports).
  virtual std::string type_str() const = 0;
  virtual std::string data_structure_str() const = 0;
  virtual std::optional<ParentNode> parent_node() const = 0;
};

class PortLogic;

// The source port over a port of the node model (what a canvas hands the
// palette); port() gives the model port back with the chosen node. Reads
// plain strings only, so it needs no interpreter lock.
class PortLogicSource : public PaletteSourcePort {
 public:
  explicit PortLogicSource(std::shared_ptr<PortLogic> port);
  const std::shared_ptr<PortLogic>& port() const { return port_; }

  std::string name() const override;
  std::string display_name() const override;
  std::string port_type() const override;
  std::string type_str() const override;
  std::string data_structure_str() const override;
  std::optional<ParentNode> parent_node() const override;

 private:
  std::shared_ptr<PortLogic> port_;
};

using NodeDefinitions = std::vector<const ordered_json*>;
struct DefinitionFacts;
// Category name -> its definitions, in order of first appearance.
using GroupedNodes = std::vector<std::pair<std::string, NodeDefinitions>>;

// Pointers to every element of a JSON array (none when it is not an array).
NodeDefinitions definitions_of(const ordered_json& list);

class NodeFilter {
 public:
  // Empty strings and a null port count as absent.
  explicit NodeFilter(bool context_sensitive = false, std::string source_node_type = {},
                      std::string source_port_type = {},
                      std::shared_ptr<PaletteSourcePort> source_port_logic = {});

  // The palette's context state; callers may change it between calls.
  bool context_sensitive;
  std::string source_node_type;
  std::string source_port_type;
  std::shared_ptr<PaletteSourcePort> source_port_logic;

  // Text filter, then (context mode) ranking. An empty text keeps every
  // definition in input order outside context mode.
  NodeDefinitions filter_nodes(const NodeDefinitions& node_definitions, const std::string& search_text = {}) const;
  // The same; `scores` receives the relevance score of each result entry, in
  // order (all 0 outside context mode), for organize_nodes_for_display.
  NodeDefinitions filter_nodes(const NodeDefinitions& node_definitions, const std::string& search_text,
                               std::vector<int>* scores) const;
  // Definitions whose name or localised name contains the text, case folded.
  NodeDefinitions _apply_text_filter(const NodeDefinitions& node_definitions, const std::string& search_text) const;
  // Stable ranking by (score descending, lower-cased name); unchanged
  // outside context mode.
  NodeDefinitions _sort_nodes_by_relevance(const NodeDefinitions& node_definitions) const;
  int _calculate_node_relevance_score(const ordered_json& node_def) const;
  int _calculate_port_compatibility_score(const ordered_json& node_def) const;
  int get_relevance_score(const ordered_json& node_def) const;
  // Category: the type without its last dotted part, else "uncategorized".
  GroupedNodes group_nodes_by_type(const NodeDefinitions& node_definitions) const;
  // Category names in display order: code-point order outside context mode,
  // else by average score descending, ties by name.
  std::vector<std::string> sort_types_by_relevance(const GroupedNodes& grouped_nodes) const;

  // The follow-up table (data key "context_followups"), read once per process.
  static DataDocument common_followups();
  // Replaces this filter's table (tests); the shared one stays as it is.
  void use_followups(DataDocument table) { followups_ = std::move(table); }

 private:
  // What every score of one call reads of the source, looked up once.
  struct ScoreSource {
    const ordered_json* followups = nullptr;  // the chosen follow-up list
    bool has_port = false;
    std::string port_value_type;
  };
  ScoreSource score_source() const;
  int score_with(const DefinitionFacts& node_def, const ScoreSource& source) const;
  int compatibility_with(const DefinitionFacts& node_def, const ScoreSource& source) const;
  NodeDefinitions rank(const NodeDefinitions& node_definitions, std::vector<int>* scores) const;

  DataDocument followups_;
};

// One palette row: a category header or a node.
struct DisplayRow {
  enum class Kind { Header, Node };
  Kind kind = Kind::Node;
  std::string text;  // header: display text
  std::string type;  // header: category without its first dotted part
  std::string name;  // node: text to show (with a relevance marker in that section)
  const ordered_json* definition = nullptr;  // node: the input definition itself
  int relevance_score = 0;
};

class NodeGrouper {
 public:
  static constexpr int RELEVANCE_THRESHOLD = 80;

  // Holds the filter by reference: later changes to it apply to every call.
  explicit NodeGrouper(const NodeFilter& node_filter) : node_filter(node_filter) {}

  std::vector<DisplayRow> organize_nodes_for_display(const NodeDefinitions& node_definitions) const;
  // With the scores filter_nodes gave for the same list, so that a rebuild
  // scores each definition once.
  std::vector<DisplayRow> organize_nodes_for_display(const NodeDefinitions& node_definitions,
                                                     const std::vector<int>& scores) const;

  const NodeFilter& node_filter;
};

}  // namespace quorvel
