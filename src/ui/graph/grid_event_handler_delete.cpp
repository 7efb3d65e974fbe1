// Deleting the selection: its nodes with their wires, comment boxes and bend
// points (with the coincident knots of branches from the same port), as one
// step.

#include <QGraphicsScene>
#include <QUndoStack>
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "core/undo_commands_workspace.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_event_handler_internal.h"

namespace quorvel::ui {

namespace py = pybind11;

using namespace grid_event_handler_internal;

namespace {

double manhattan(const QPointF& a, const QPointF& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

}  // namespace

// ---- delete -------------------------------------------------------------------------------

void GridEventHandler::_delete_selected_items() {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  const auto selected_items = scene->selectedItems();
  if (selected_items.isEmpty()) return;
  TabGraph& graph = grid_view_.tab_graph();

  std::set<const NodeLogic*> nodes_to_delete;
  std::vector<std::shared_ptr<NodeLogic>> nodes_in_order;
  for (QGraphicsItem* item : selected_items)
    if (auto node = grid_view_.node_of_item(item)) {
      nodes_to_delete.insert(node.get());
      nodes_in_order.push_back(node);
    }
  std::vector<std::shared_ptr<Connection>> connections_to_break;
  std::set<const Connection*> seen_connections;
  for (const auto& node : nodes_in_order)
    for (const auto& port : node->get_connected_ports())
      for (const auto& wire : port->connections())
        if (wire && seen_connections.insert(wire.get()).second) connections_to_break.push_back(wire);

  // The selected bend points, by their wire and index.
  std::set<std::pair<const Connection*, int>> selected_points;
  for (QGraphicsItem* item : selected_items)
    if (auto ref = grid_view_.bend_point_of_item(item)) selected_points.insert({ref->connection.get(), ref->index});

  CommandCollectionContext context(QStringLiteral("Delete Selection"));
  CommandCollectionScope scope(context);
  CompositeUndoCommand* command = context.get_main_command();

  for (const auto& wire : connections_to_break)
    if (wire->start_port())
      command->add_command(
          new BreakConnectionCommand(wire, GraphRef::of(&graph), QStringLiteral("Break connection"), false));

  // Bend points to remove, once each; added per wire from the highest index
  // down, so each removal still finds its point at its recorded index.
  std::vector<std::pair<std::shared_ptr<Connection>, int>> points_to_remove;
  auto add_point = [&](const std::shared_ptr<Connection>& wire, int index) {
    for (const auto& [known, known_index] : points_to_remove)
      if (known == wire && known_index == index) return;
    points_to_remove.emplace_back(wire, index);
  };
  for (QGraphicsItem* item : selected_items) {
    if (auto node = grid_view_.node_of_item(item)) {
      command->add_command(new RemovedNodeCommand(graph, node->id_in_grid));
    } else if (auto box = grid_view_.comment_box_of_item(item)) {
      command->add_command(new RemoveCommentBoxCommand(graph, box->id_in_grid));
    } else if (auto ref = grid_view_.bend_point_of_item(item)) {
      const auto& wire = ref->connection;
      if (!wire) continue;
      auto start = wire->start_port();
      auto end = wire->end_port();
      const NodeLogic* start_node = start ? start->parent_node().get() : nullptr;
      const NodeLogic* end_node = end ? end->parent_node().get() : nullptr;
      // The wire goes with its node and comes back with all its points.
      if ((start_node && nodes_to_delete.count(start_node)) || (end_node && nodes_to_delete.count(end_node))) continue;
      add_point(wire, ref->index);
      if (!start || ref->index < 0 || ref->index >= static_cast<int>(wire->bend_points.size())) continue;
      // The coincident knots of the branches leaving the same port.
      const QPointF my_pos = wire->bend_points[static_cast<size_t>(ref->index)];
      for (const auto& other : start->connections()) {
        if (!other || other == wire) continue;
        for (size_t i = 0; i < other->bend_points.size(); ++i)
          if (manhattan(other->bend_points[i], my_pos) < 1.0 &&
              !selected_points.count({other.get(), static_cast<int>(i)}))
            add_point(other, static_cast<int>(i));
      }
    }
  }
  std::vector<const Connection*> wire_order;
  for (const auto& [wire, _] : points_to_remove)
    if (std::find(wire_order.begin(), wire_order.end(), wire.get()) == wire_order.end()) wire_order.push_back(wire.get());
  for (const Connection* wire : wire_order) {
    std::vector<std::pair<std::shared_ptr<Connection>, int>> of_wire;
    for (const auto& entry : points_to_remove)
      if (entry.first.get() == wire) of_wire.push_back(entry);
    std::sort(of_wire.begin(), of_wire.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [point_wire, index] : of_wire) command->add_command(new RemovePointCommand(*point_wire, index));
  }

  if (!command->is_empty()) {
    if (QUndoStack* stack = grid_view_.undo_stack())
      context.push_main_command(*stack);
    else
      context.redo_main_command();
  }
}
}  // namespace quorvel::ui
