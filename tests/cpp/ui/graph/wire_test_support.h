#pragma once
// Wires on a scene without the canvas: real nodes and ports of the model in a
// small graph (nodes by id, an undo stack, breaks joining the open
// collection), port items that are plain squares at known places, and wire
// settings of known values.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QObject>
#include <QPen>
#include <QUndoStack>
#include <map>
#include <memory>
#include <vector>

#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/wire_settings.h"

namespace quorvel::wire_testing {

namespace py = pybind11;
using json = ordered_json;
using ui::BendPointUI;
using ui::ConnectionUI;

inline json port_def(const std::string& name, const std::string& type, const std::string& structure = "single") {
  return {{"name", name},       {"type", type}, {"authorized_types", json::array({type})},
          {"editable", false},  {"data_structure", structure}};
}

inline json node_def(json parameters, json outputs) {
  return {{"id", "wire_node"},   {"name", "Wire"}, {"type", "default.testing.wire_node"}, {"main_input", true},
          {"main_output", true}, {"parameters", parameters}, {"fields", json::array()}, {"outputs", outputs}};
}

// The connection record of the settings and the type table the tests use.
inline json test_connection_settings(const std::string& style) {
  return {{"style", style},
          {"line_width", 2.0},
          {"bezier",
           {{"start_offset", 1.0},
            {"end_offset", 1.0},
            {"intermediate_offset", 0.5},
            {"min_distance", 20.0},
            {"fallback_bezier_threshold", 10.0}}},
          {"electrical", {{"force_45_degrees", false}, {"exit_distance", 20.0}, {"entry_distance", 20.0}}},
          {"point", {{"radius", 5.0}, {"z_value", 2}}}};
}

inline json test_port_types() {
  return {{"int", {{"normal_color", "#06B6D4"}}},
          {"float", {{"normal_color", "#F97316"}}},
          {"execution", {{"normal_color", "#FFFFFF"}}},
          {"empty_type", json::object()}};
}

// A port item: a square of side 10 whose top-left corner is at `top_left`,
// so wires anchor at top_left + (5, 5).
class FakePortItem : public QGraphicsRectItem, public PortView, public ui::WirePortItem {
 public:
  FakePortItem(std::shared_ptr<PortLogic> port, QGraphicsScene& scene, QPointF top_left)
      : QGraphicsRectItem(0, 0, 10, 10), port_(std::move(port)) {
    setPen(Qt::NoPen);
    setPos(top_left);
    scene.addItem(this);
    port_->set_view(this);
  }
  ~FakePortItem() override {
    if (port_->view() == this) port_->set_view(nullptr);
  }
  std::shared_ptr<PortLogic> wire_port_logic() const override { return port_; }
  QGraphicsItem* wire_anchor_item() const override { return const_cast<FakePortItem*>(this); }
  void update_glow_effect(bool is_glowing) override { glowing = is_glowing; }

  bool glowing = false;

 private:
  std::shared_ptr<PortLogic> port_;
};

class WireGraph : public QObject, public NodeGraphHost {
 public:
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId id) const override {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second;
  }
  QUndoStack* undo_stack() const override { return &stack; }
  py::object main_window() const override { return py::none(); }
  bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic&) override {
    return !create_break_connection_command(connection)->should_execute_immediately();
  }

  std::map<int, std::shared_ptr<NodeLogic>> nodes;
  mutable QUndoStack stack;
};

class WireFixture : public ::testing::Test {
 protected:
  void SetUp() override { use_style("bezier"); }
  void TearDown() override {
    scene.clear();
    port_items.clear();
    for (auto& [id, node] : graph.nodes) node->destroy();
    graph.nodes.clear();
    ui::reset_wire_settings();
  }
  void use_style(const std::string& style) {
    ui::set_wire_settings_for_testing(test_connection_settings(style), test_port_types());
  }

  // A node with int inputs "i" and "j", an int output "o" and the two
  // execution ports. Its port items are placed by `place`.
  std::shared_ptr<NodeLogic> add_node(int id, const std::string& type = "int",
                                      const std::string& structure = "single") {
    auto node = NodeLogic::create(
        id, node_def(json::array({port_def("i", type, structure), port_def("j", type, structure)}),
                     json::array({port_def("o", type, structure)})),
        0, 0, &graph);
    graph.nodes[id] = node;
    return node;
  }
  std::shared_ptr<PortLogic> out(int id) { return graph.nodes.at(id)->get_output_by_name("o"); }
  std::shared_ptr<PortLogic> in(int id, const char* name = "i") { return graph.nodes.at(id)->get_parameter_by_name(name); }
  std::shared_ptr<PortLogic> entry(int id) { return graph.nodes.at(id)->ports().entry.at(0); }
  std::shared_ptr<PortLogic> exit(int id) { return graph.nodes.at(id)->ports().exit.at(0); }

  // Puts the item of `port` so that wires anchor at `anchor`.
  FakePortItem* place(const std::shared_ptr<PortLogic>& port, QPointF anchor) {
    port_items.push_back(new FakePortItem(port, scene, anchor - QPointF(5, 5)));  // the scene owns it
    return port_items.back();
  }

  // A wire made the way the model makes lasting ones, with its item.
  ConnectionUI* wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to,
                     const std::vector<QPointF>& bends = {}) {
    auto model = from->set_connection(true);
    auto* item = ConnectionUI::attach(model, &scene);
    model->bend_points = bends;
    model->connect_ports(to);
    item->update_path();
    return item;
  }
  // A wire being dragged out of `from` (no end port), its item in the scene.
  ConnectionUI* dragged(const std::shared_ptr<PortLogic>& from) {
    return ConnectionUI::attach(from->set_connection(true), &scene);
  }

  py::gil_scoped_acquire gil;
  WireGraph graph;
  QGraphicsScene scene;
  std::vector<FakePortItem*> port_items;
};

}  // namespace quorvel::wire_testing
