#pragma once
// Canvas positions for a graph an agent put together without coordinates:
// execution nodes in columns by their depth along the execution wires (each
// column as wide as its widest node plus a gap), branches fanning out
// downwards, separate trees in rows of their own, and nodes that only supply
// data just above the node that reads them.

#include <nlohmann/json.hpp>

namespace quorvel::ai {

inline constexpr double X_GAP = 50;
inline constexpr double BRANCH_Y_SEP = 600;
inline constexpr double DATA_NODE_Y_OFFSET = -150;

class LayoutEngine {
 public:
  LayoutEngine() = delete;

  // `nodes`: records {local_name, has_entry, has_exit, width, height};
  // `exec_edges` and `data_edges`: lists of [source name, destination name].
  // Returns {name: {"x", "y"}} for every record and every name of an
  // execution wire, in the order they are placed. Sets of names are walked in
  // order of first appearance, so equal input gives equal output. Throws
  // std::invalid_argument (and returns nothing) for a record without a
  // name, a wire that is not a pair of names, or an execution node whose
  // width is not a number. Ends on every input: around a cycle of execution
  // wires a layer never exceeds the number of execution nodes.
  static nlohmann::ordered_json compute_layout(const nlohmann::ordered_json& nodes,
                                               const nlohmann::ordered_json& exec_edges,
                                               const nlohmann::ordered_json& data_edges);
};

}  // namespace quorvel::ai
