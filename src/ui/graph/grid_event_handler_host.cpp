// The host's default lookups between the canvas's items and the tab's model:
// its scene and undo history, and the node, port, wire, bend point or
// comment box of an item and back.

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QUndoStack>
#include <algorithm>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"

namespace quorvel::ui {

// ---- host defaults -------------------------------------------------------------

QGraphicsScene* GridEventHost::canvas_scene() { return canvas_view() ? canvas_view()->scene() : nullptr; }

QUndoStack* GridEventHost::undo_stack() {
  Workspace* workspace = tab_graph().workspace();
  return workspace ? &workspace->stack() : nullptr;
}

std::shared_ptr<NodeLogic> GridEventHost::node_of_item(QGraphicsItem* item) {
  if (auto* node_ui = dynamic_cast<NodeUI*>(item)) return node_ui->node_logic();
  auto* view = dynamic_cast<NodeView*>(item);
  if (!view) return nullptr;
  for (const auto& node : tab_graph().get_all_nodes())
    if (node->view() == view) return node;
  return nullptr;
}

QGraphicsItem* GridEventHost::item_of_node(const NodeLogic& node) { return dynamic_cast<QGraphicsItem*>(node.view()); }

std::shared_ptr<PortLogic> GridEventHost::port_of_item(QGraphicsItem* item) {
  if (auto* port_ui = dynamic_cast<PortUI*>(item)) return port_ui->port_logic();
  auto* view = dynamic_cast<PortView*>(item);
  if (!view) return nullptr;
  for (const auto& node : tab_graph().get_all_nodes())
    for (const auto* ports : node->ports().port_lists())
      for (const auto& port : *ports)
        if (port->view() == view) return port;
  return nullptr;
}

QGraphicsItem* GridEventHost::item_of_port(const PortLogic& port) { return dynamic_cast<QGraphicsItem*>(port.view()); }

std::shared_ptr<Connection> GridEventHost::connection_of_item(QGraphicsItem* item) {
  if (auto* wire = qgraphicsitem_cast<ConnectionUI*>(item)) return wire->connection();
  auto* view = dynamic_cast<ConnectionView*>(item);
  if (!view) return nullptr;
  for (const auto& wire : tab_graph().connections())
    if (wire->view() == view) return wire;
  return nullptr;
}

std::optional<BendPointRef> GridEventHost::bend_point_of_item(QGraphicsItem* item) {
  auto* point = qgraphicsitem_cast<BendPointUI*>(item);
  if (!point || !point->parent_connection()) return std::nullopt;
  const auto& points = point->parent_connection()->intermediate_points();
  auto found = std::find(points.begin(), points.end(), point);
  if (found == points.end()) return std::nullopt;
  return BendPointRef{point->parent_connection()->connection(), static_cast<int>(found - points.begin())};
}

QGraphicsItem* GridEventHost::item_of_bend_point(const Connection& connection, int index) {
  auto* wire = dynamic_cast<ConnectionUI*>(connection.view());
  if (!wire || index < 0 || index >= static_cast<int>(wire->intermediate_points().size())) return nullptr;
  return wire->intermediate_points()[static_cast<size_t>(index)];
}

CommentBoxLogic::Ptr GridEventHost::comment_box_of_item(QGraphicsItem* item) {
  if (!item) return nullptr;
  for (const auto& box : tab_graph().comment_boxes())
    if (box->ui == static_cast<void*>(item)) return box;
  return nullptr;
}
}  // namespace quorvel::ui
