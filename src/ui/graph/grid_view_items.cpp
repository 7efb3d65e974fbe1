// The canvas's items of the model: the tab's nodes, wires and comment boxes
// given items (all at once, or as they are asked for), a late node item
// stacked in the tab's order, items dropped with what they show, lookups
// both ways; and the wires' redraws batched to the next turn of the event
// loop.

#include <QGraphicsLayout>
#include <QGraphicsWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/workspace.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/node_ui.h"

namespace quorvel::ui {

using namespace grid_view_internal;

// ---- items of the model ---------------------------------------------------------------------

void GridView::build_items() { build_all_items(false); }

void GridView::build_all_items(bool only_seen) {
  if (!bridge_.start_building()) return;
  // Boxes are many only where a file made them: each gets its item as the
  // view comes near it.
  if (!graph_->comment_boxes().empty()) {
    bridge_.note_boxes_pending();
    bridge_.note_boxes_changed();
    detail_.forget_items_check();
    if (isVisible()) make_box_items_in(near_area());
  }
  if (only_seen && !graph_->get_all_nodes().empty()) {
    detail_.note_items_pending();
    // A hidden canvas (asked for one item) has no view to fill yet.
    if (isVisible()) make_items_in_view();
    return;
  }
  bridge_.make_all();
}

void GridView::release_held(const NodeLogic& node) {
  if (!detail_.release(&node)) return;
  QGraphicsItem* item = bridge_.item_of(node);
  if (!item) return;
  if (auto* drawings = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect())) drawings->set_held(false);
  // Now drawn by its item, at its place in the stack of items.
  item->update();
  bridge_.make_wires_of(node);
}

void GridView::release_all_held() {
  for (const NodeLogic* node : detail_.held()) release_held(*node);
}

void GridView::make_node_items(const std::vector<NodePtr>& wanted) {
  guarded("node items", [&] {
    for (const NodePtr& node : bridge_.in_tab_order(wanted)) bridge_.make_item_with_wires(node);
  });
}

void GridView::build_items_if_shown() {
  if (bridge_.items_built() || !isVisible()) return;
  if (Workspace* workspace = graph_->workspace(); workspace && workspace->is_loading_project()) return;
  build_all_items(true);
}

QGraphicsItem* GridView::new_node_item(const NodePtr& node) { return node_item_maker()(*this, node); }

QGraphicsItem* GridView::new_wire_item(const std::shared_ptr<Connection>& wire) {
  QGraphicsItem* item = nullptr;
  // The model is in the middle of connecting: a failing item must not undo that.
  guarded("wire item", [&] { item = connection_item_maker()(*this, wire); });
  return item;
}

void GridView::node_item_added(const NodeLogic& node, QGraphicsItem& item) {
  auto* node_ui = dynamic_cast<NodeUI*>(&item);
  if (node_ui) node_ui->setGraphicsEffect(images_.new_drawing_cache(*node_ui));
  // Nodes of its shape drawn without items take its measures.
  detail_.measure(node, item);
  if (node_ui && detail_.low_detail()) node_ui->set_low_detail(true);
}

void GridView::drop_dead_node_items() {
  for (const NodeLogic* node : bridge_.drop_dead_nodes()) detail_.release(node);
}

void GridView::attach_comment_box(const CommentBoxLogic::Ptr& box) {
  if (!bridge_.items_built() || !box || bridge_.has_box_item(*box)) return;
  QGraphicsItem* item = comment_box_item_maker()(*this, box);
  if (!item) return;
  if (!item->scene()) scene_->addItem(item);
  bridge_.add_box(box, item);
}

void GridView::drop_removed_comment_boxes() { bridge_.drop_boxes_not_in(graph_->comment_boxes()); }

const PlaceIndex& GridView::box_places() { return bridge_.box_places(graph_->comment_boxes(), DRAWN_OUTSIDE); }

void GridView::make_box_items_in(const QRectF& area) {
  if (!bridge_.boxes_pending() || !bridge_.items_built()) return;
  std::vector<CommentBoxLogic::Ptr> wanted;
  // The index was filed from the tab's list as it is (a change files it
  // anew): an entry's rank is its place there.
  const auto& boxes = graph_->comment_boxes();
  for (const PlaceIndex::Box* entry : box_places().boxes_meeting(area))
    if (entry->order < boxes.size() && boxes[entry->order].get() == entry->box && !bridge_.has_box_item(*entry->box))
      wanted.push_back(boxes[entry->order]);
  if (wanted.empty()) return;
  guarded("comment box items", [&] {
    for (const auto& box : wanted) attach_comment_box(box);
  });
  bridge_.note_box_items_made(graph_->comment_boxes().size());
}

void GridView::clear_items() {
  detail_.note_no_items_pending();
  drop_dead_node_items();
  drop_removed_comment_boxes();
  bridge_.drop_queued_redraws();
}

void GridView::connection_created(const std::shared_ptr<Connection>& connection) {
  bridge_.note_wire_announced();
  bridge_.make_wire_item(connection);
}

QGraphicsItem* GridView::node_item(const NodeLogic& node) const {
  // Asking for an item starts the build the canvas put off, as being shown
  // does: the others come as the view needs them or are asked for.
  auto* self = const_cast<GridView*>(this);
  if (!bridge_.items_built()) self->build_all_items(true);
  if (item_put_off(&node))
    if (auto held = const_cast<NodeLogic&>(node).weak_from_this().lock()) self->bridge_.make_item_with_wires(held);
  // A caller draws or shows the item it asked for.
  self->release_held(node);
  return bridge_.item_of(node);
}

QGraphicsItem* GridView::node_item_with_wires(const NodeLogic& node) {
  QGraphicsItem* item = node_item(node);
  if (!item) return nullptr;
  for (const auto& port : node.get_connected_ports())
    for (const auto& wire : port->connections())
      if (auto far = wire->get_other_port(port.get()))
        if (auto far_node = far->parent_node()) node_item(*far_node);
  return item;
}

QRectF GridView::node_bounds(const NodeLogic& node) {
  if (QGraphicsItem* item = bridge_.item_of(node)) {
    // A layout still pending (a node placed or grown within this call) is
    // done now, so the size is the one the item is drawn at.
    if (item->isWidget())
      if (QGraphicsLayout* layout = static_cast<QGraphicsWidget*>(item)->layout(); layout && !layout->isActivated())
        layout->activate();
    return item->boundingRect();
  }
  // Without an item: its shape's size, where no banner adds to it; else the
  // bounds of an item made to measure it and let go at once (its shape is
  // kept for the others).
  const bool banner = node.error_state || node.warning_state;
  if (!banner)
    if (const NodeShape* shape = detail_.shapes().find(node)) return QRectF(QPointF(), shape->size);
  auto held = const_cast<NodeLogic&>(node).weak_from_this().lock();
  if (!held || !held->is_alive()) return {};
  QRectF bounds;
  guarded("node measure", [&] {
    std::unique_ptr<QGraphicsItem> item(node_item_maker()(*this, held));
    if (!item) return;
    if (item->isWidget())
      if (QGraphicsLayout* layout = static_cast<QGraphicsWidget*>(item.get())->layout()) layout->activate();
    detail_.measure(node, *item);
    bounds = item->boundingRect();
  });
  return bounds;
}

QGraphicsItem* GridView::item_of(const NodeLogic& node) {
  auto* graph = dynamic_cast<TabGraph*>(node.graph_host());
  auto* canvas = graph ? dynamic_cast<GridView*>(graph->view()) : nullptr;
  return canvas ? canvas->node_item(node) : dynamic_cast<QGraphicsItem*>(node.view());
}

QGraphicsItem* GridView::connection_item(const Connection& connection) const {
  if (!bridge_.items_built()) const_cast<GridView*>(this)->build_all_items(true);
  for (const auto& port : {connection.start_port(), connection.end_port()})
    if (auto node = port ? port->parent_node() : nullptr) node_item(*node);
  return dynamic_cast<QGraphicsItem*>(connection.view());
}

QGraphicsItem* GridView::comment_box_item(const CommentBoxLogic& box) const {
  auto* self = const_cast<GridView*>(this);
  if (!bridge_.items_built()) self->build_all_items(true);
  if (QGraphicsItem* item = bridge_.item_of(box)) return item;
  // Asked for: made now, if the box is the tab's.
  for (const auto& live : graph_->comment_boxes())
    if (live.get() == &box) {
      self->attach_comment_box(live);
      break;
    }
  return bridge_.item_of(box);
}

GridView::KeptSelection GridView::kept_selection() const {
  KeptSelection kept;
  for (QGraphicsItem* item : scene_->selectedItems()) {
    if (auto node = bridge_.node_of(item)) {
      kept.nodes.push_back(node);
    } else if (auto box = bridge_.box_of(item)) {
      kept.boxes.push_back(box);
    } else if (item->type() == grid_item_types::BEND_POINT) {
      auto* point = static_cast<BendPointUI*>(item);
      ConnectionUI* wire = point->parent_connection();
      if (!wire || !wire->connection()) continue;
      const auto& points = wire->intermediate_points();
      const auto at = std::find(points.begin(), points.end(), point);
      if (at != points.end()) kept.bend_points.emplace_back(wire->connection(), size_t(at - points.begin()));
    }
  }
  return kept;
}

void GridView::select_kept(const KeptSelection& kept) {
  for (const auto& held : kept.nodes)
    if (auto node = held.lock(); node && graph_->get_node_by_id(node->id_in_grid) == node)
      if (QGraphicsItem* item = node_item(*node)) item->setSelected(true);
  for (const auto& held : kept.boxes)
    if (auto box = held.lock())
      if (QGraphicsItem* item = comment_box_item(*box)) item->setSelected(true);
  for (const auto& [held, index] : kept.bend_points)
    if (auto wire = held.lock())
      if (auto* item = dynamic_cast<ConnectionUI*>(connection_item(*wire)); item && index < item->intermediate_points().size())
        item->intermediate_points()[index]->setSelected(true);
}

GridView::NodePtr GridView::node_of_item(QGraphicsItem* item) { return bridge_.node_of(item); }

CommentBoxLogic::Ptr GridView::comment_box_of_item(QGraphicsItem* item) { return bridge_.box_of(item); }

// ---- batched wire redraw --------------------------------------------------------------------------

void GridView::_schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) {
  for (const auto& connection : connections) {
    if (!connection) continue;
    bridge_.queue_redraw(connection);
    // A wire without its item, one of whose ends moves: its area moves (an
    // item being made stands where its node's place was filed).
    if (!detail_.places_stale() && !detail_.making_items() && !connection->view()) note_places_changed();
  }
  idle_.ask(IdleWork::Job::wire_redraw);
}

void GridView::_flush_connection_updates() {
  guarded("wire redraw", [&] { bridge_.redraw_queued(); });
}

}  // namespace quorvel::ui
