// Shared by the undo tests over a whole workspace: a fresh workspace per test
// and its project data in an order that undo cannot change.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"

namespace quorvel::undo_testing {

namespace py = pybind11;
using json = ordered_json;

inline json definition(const std::string& type) {
  auto nodes = DataManager::get_data(data_keys::NODES);
  for (const auto& d : nodes->at("nodes"))
    if (d.value("type", "") == type) return d;
  throw std::runtime_error("no definition " + type);
}

class UndoWorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override { workspace = std::make_shared<Workspace>(); }
  void TearDown() override {
    py::gil_scoped_acquire gil;
    workspace->close_all_tabs();
    workspace.reset();
  }
  // A variable brought back is a new row with its own identity; all else
  // must be as it was.
  json data() const {
    // Values as the ports hold them (a node made from a template has not
    // written its values back yet).
    for (const auto& graph : workspace->get_all_grids())
      for (const auto& n : graph->get_all_nodes()) n->update_json();
    json project = workspace->get_project_data(json::object());
    for (auto& variable : project["sidebar"]["variables"]) variable.erase("unique_id");
    // Nodes are named by id; a node brought back stands last in its tab.
    for (auto& [name, tab] : project["grids"]["grid_tabs"].items()) {
      auto& nodes = tab["nodes"];
      std::stable_sort(nodes.begin(), nodes.end(),
                       [](const json& l, const json& r) { return l["id_in_grid"].get<int>() < r["id_in_grid"].get<int>(); });
      // Wires are named by their ends; a wire made again stands last.
      auto& wires = tab["connections"];
      std::stable_sort(wires.begin(), wires.end(), [](const json& l, const json& r) {
        return std::tie(l["start_port"], l["end_port"]) < std::tie(r["start_port"], r["end_port"]);
      });
    }
    return project;
  }
  TabGraph& tab() { return *workspace->tab(0); }
  std::shared_ptr<NodeLogic> node(int id) { return tab().find_node(id); }
  void expect_same(const json& a, const json& b) {
    std::string where;
    EXPECT_TRUE(records_equal(a, b, &where)) << where;
  }

  py::gil_scoped_acquire gil;
  std::shared_ptr<Workspace> workspace;
};

}  // namespace quorvel::undo_testing
