#pragma once
// Graphs the benchmarks share, built from the shipped node catalogue.

#include <QPointF>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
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

// One tab of `count` Print nodes in a row, each one's exit wired to the next
// one's entry; with `wrong_ports` every wire names ports the nodes do not
// have (exit 7 to entry 8), as a file of another version of a package may.
inline ordered_json print_chain_project(int count, bool wrong_ports) {
  const ordered_json definition = catalogue_definition("default.debug.print");
  ordered_json nodes = ordered_json::array();
  ordered_json wires = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    ordered_json record = definition;
    record["position"] = {{"x", 300.0 * (i % 30)}, {"y", 200.0 * (i / 30)}};
    record["id_in_grid"] = i;
    nodes.push_back(std::move(record));
    // Print's exit is port 2, its entry port 1.
    if (i > 0)
      wires.push_back({{"type", "execution"},
                       {"start_port", {{"node_id", i - 1}, {"port_id", wrong_ports ? 7 : 2}}},
                       {"end_port", {{"node_id", i}, {"port_id", wrong_ports ? 8 : 1}}},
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

// The node types of a mixed tab: data nodes of the math, text and
// container packages, each with inputs, outputs and editors of its own.
inline const std::vector<std::string>& mixed_types() {
  static const std::vector<std::string> types = {
      "default.math.addition", "default.math.absolute",    "default.math.round",     "default.math.sin",
      "default.math.floor",    "default.math.modulo",      "default.text.find",      "default.text.substring",
      "default.text.replace",  "default.text.concatenate"};
  return types;
}

// A tab's layout: the node types taken in turn, rows of `per_row` nodes
// `dx` by `dy` apart, the first at `origin`.
struct TabLayout {
  std::vector<std::string> types;
  int per_row = 80;
  double dx = 260;
  double dy = 210;
  QPointF origin;
};

// The ten types of a user's graph in the order each one's first output
// feeds the next one's first input, the last the first's: wired in turn,
// they close a ring.
inline const std::vector<std::string>& ring_types() {
  static const std::vector<std::string> types = {
      "default.math.addition", "default.math.round",   "default.math.floor",     "default.math.modulo",
      "default.text.tulbrane", "default.text.replace", "default.text.concatenate", "default.text.substring",
      "default.text.gosmarel", "default.math.absolute"};
  return types;
}

// A user's graph: `count` nodes of the ring's types in rows of 60, 266 by
// 190 apart, their middle at `middle`, each feeding the next (a ring).
inline TabLayout ring_layout(int count, QPointF middle) {
  TabLayout layout{ring_types(), 60, 266, 190, QPointF()};
  const int rows = (count + layout.per_row - 1) / layout.per_row;
  layout.origin = middle - QPointF(layout.dx * layout.per_row / 2, layout.dy * rows / 2);
  return layout;
}

// One tab of `count` nodes laid out as `layout` says, and `count` wires:
// each node's first output into the first input of a node after it that
// takes it (the next one where it can), as a user chains them.
inline ordered_json laid_out_project(int count, const TabLayout& layout) {
  const auto& types = layout.types;
  std::vector<ordered_json> definitions;
  for (const auto& type : types) definitions.push_back(catalogue_definition(type));
  ordered_json nodes = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    ordered_json record = definitions[size_t(i) % definitions.size()];
    record["position"] = {{"x", layout.origin.x() + layout.dx * (i % layout.per_row)},
                          {"y", layout.origin.y() + layout.dy * (i / layout.per_row)}};
    record["id_in_grid"] = i + 1;
    nodes.push_back(std::move(record));
  }
  // The port ids come from the model: the nodes are loaded into a tab of
  // their own to find which ports take which.
  ordered_json wires = ordered_json::array();
  {
    auto workspace = std::make_shared<Workspace>();
    auto graph = workspace->add_new_tab("Scratch");
    graph->load_nodes_from_json(nodes);
    std::vector<std::shared_ptr<NodeLogic>> by_id(size_t(count) + 1);
    for (const auto& node : graph->get_all_nodes())
      if (node->id_in_grid >= 1 && node->id_in_grid <= count) by_id[size_t(node->id_in_grid)] = node;
    auto wire = [&](const std::shared_ptr<PortLogic>& out, const std::shared_ptr<PortLogic>& in) {
      wires.push_back({{"type", out->type_str()},
                       {"start_port", {{"node_id", out->parent_node()->id_in_grid}, {"port_id", out->port_id}}},
                       {"end_port", {{"node_id", in->parent_node()->id_in_grid}, {"port_id", in->port_id}}},
                       {"intermediate_points", ordered_json::array()}});
    };
    std::vector<std::vector<bool>> taken(size_t(count) + 1);
    for (int i = 1; i <= count; ++i) taken[size_t(i)].assign(by_id[size_t(i)]->get_all_parameters().size(), false);
    for (int offset = 1; int(wires.size()) < count && offset < count; ++offset)
      for (int i = 1; i <= count && int(wires.size()) < count; ++i) {
        const int j = (i - 1 + offset) % count + 1;
        const auto outputs = by_id[size_t(i)]->get_all_outputs();
        if (outputs.empty()) continue;
        const auto inputs = by_id[size_t(j)]->get_all_parameters();
        for (size_t p = 0; p < inputs.size(); ++p)
          if (!taken[size_t(j)][p] && outputs.front()->is_valid_end_port(*inputs[p])) {
            taken[size_t(j)][p] = true;
            wire(outputs.front(), inputs[p]);
            break;
          }
      }
    // The records as the editor saves them once the wires are made: a wire
    // that re-types its input leaves the input's new type in the node record.
    graph->load_connections_from_json(wires);
    graph->restore_pending_connections();
    nodes = graph->get_nodes_json();
    wires = graph->get_connections_json();
    workspace->close_all_tabs();
  }
  ordered_json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", ordered_json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

// One tab of `count` nodes of the ten mixed types in rows of `per_row`,
// `dx` by `dy` apart from the origin, and `count` wires: each node's first
// output into the first input of a node after it that takes it (the next
// one where it can), as a user chains them.
inline ordered_json mixed_project(int count, int per_row = 80, double dx = 260, double dy = 210) {
  return laid_out_project(count, TabLayout{mixed_types(), per_row, dx, dy, QPointF()});
}

// The graphs the canvas benchmarks move, each on the scene a user has for
// it and with the view over its middle at zoom 1: the benches' mixed tab
// (80 x 63 nodes of ten types, 260 x 210 apart from the origin, on a scene
// of 60,000 that holds it), a user's graph (60 x 84 nodes, 266 x 190 apart,
// a ring of wires, right of and below the origin on the same scene), and
// that graph around the scene's origin on the default scene of 16,000.
struct CanvasPlace {
  std::string name;
  int scene_size;
  QPointF middle;
  ordered_json project;
};

inline CanvasPlace canvas_place(const std::string& name, int count = 5000) {
  CanvasPlace place;
  place.name = name;
  if (name == "tab") {
    place.scene_size = 60000;
    place.middle = QPointF(10400, 6615);
    place.project = mixed_project(count);
  } else if (name == "user" || name == "origin") {
    place.scene_size = name == "user" ? 60000 : 16000;
    place.middle = name == "user" ? QPointF(8000, 8000) : QPointF(0, 0);
    place.project = laid_out_project(count, ring_layout(count, place.middle));
  } else {
    throw std::invalid_argument("no graph place " + name + " (tab, user or origin)");
  }
  place.project["grids"]["view_state"] = {
      {"center_x", place.middle.x()}, {"center_y", place.middle.y()}, {"zoom_level", 1.0}};
  return place;
}

inline const std::vector<std::string>& canvas_place_names() {
  static const std::vector<std::string> names = {"tab", "user", "origin"};
  return names;
}

}  // namespace quorvel::bench
