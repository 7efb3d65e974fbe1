#pragma once
// Graphs the benchmarks share, built from the shipped node catalogue.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/workspace.h"
#include "foundation/data_manager.h"

namespace quorvel::bench {

inline ordered_json catalogue_definition(const std::string& type) {
  auto catalogue = DataManager::get_data("nodes");
  for (const auto& def : (*catalogue)["nodes"])
    if (def["type"] == type) return def;
  throw std::runtime_error("no shipped definition of " + type);
}

// One tab of `count` addition nodes, each wired to the next.
inline ordered_json chain_project(int count) {
  const ordered_json definition = catalogue_definition("default.math.addition");
  ordered_json nodes = ordered_json::array();
  ordered_json wires = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    ordered_json record = definition;
    record["position"] = {{"x", 200.0 * (i % 100)}, {"y", 150.0 * (i / 100)}};
    record["id_in_grid"] = i;
    nodes.push_back(std::move(record));
    // result (port 3) of node i feeds A (port 1) of node i + 1.
    if (i > 0)
      wires.push_back({{"type", "float"},
                       {"start_port", {{"node_id", i - 1}, {"port_id", 3}}},
                       {"end_port", {{"node_id", i}, {"port_id", 1}}},
                       {"intermediate_points", ordered_json::array()}});
  }
  ordered_json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", ordered_json::array()}}}};
  return project;
}

// `tabs` tabs of `per_tab` chained nodes each.
inline ordered_json multi_tab_project(int tabs, int per_tab) {
  ordered_json one = chain_project(per_tab);
  const ordered_json tab = one["grids"]["grid_tabs"]["Main"];
  ordered_json grid_tabs = ordered_json::object();
  for (int t = 0; t < tabs; ++t) grid_tabs["Group " + std::to_string(t + 1)] = tab;
  one["grids"]["grid_tabs"] = grid_tabs;
  return one;
}

}  // namespace quorvel::bench
