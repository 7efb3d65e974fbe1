// The canvas's bridge to its tab's model: the items made, registered both
// ways and dropped with what they show, the boxes stacked and filed by
// place, and the wires' redraws batched.

#include "ui/graph/model_bridge.h"

#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <unordered_set>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/light_layer.h"

namespace quorvel::ui {

QGraphicsItem* ModelBridge::attach_node(const NodePtr& node) {
  if (!items_built_ || !node || has_node_item(*node)) return nullptr;
  QGraphicsItem* item = host_.new_node_item(node);
  if (!item) return nullptr;
  if (!item->scene()) host_.bridge_scene().addItem(item);
  // Its size now rather than at the next layout pass: a node made for a
  // repaint is drawn by that repaint, and the reach the view notes is its
  // own.
  if (auto* widget = dynamic_cast<QGraphicsWidget*>(item); widget && widget->layout()) widget->layout()->activate();
  add_node(node, item);
  host_.node_item_added(*node, *item);
  return item;
}

QGraphicsItem* ModelBridge::make_node_item(const NodePtr& node) {
  QGraphicsItem* item = attach_node(node);
  if (item) stack_in_tab_order(*node, item);
  return item;
}

void ModelBridge::stack_in_tab_order(const NodeLogic& node, QGraphicsItem* item) {
  // Items of one height stack in the order they were added; one made late
  // goes under the items of the nodes that came onto the tab after its own,
  // as when every item is made at once.
  const auto& nodes = host_.bridge_nodes();
  auto at = std::find_if(nodes.begin(), nodes.end(), [&](const NodePtr& other) { return other.get() == &node; });
  if (at == nodes.end()) return;
  for (auto next = std::next(at); next != nodes.end(); ++next)
    if (QGraphicsItem* above = item_of(**next)) {
      item->stackBefore(above);
      return;
    }
}

std::vector<ModelBridge::NodePtr> ModelBridge::in_tab_order(const std::vector<NodePtr>& wanted) const {
  std::unordered_set<const NodeLogic*> asked;
  for (const auto& node : wanted) asked.insert(node.get());
  std::vector<NodePtr> in_order;
  const auto& nodes = host_.bridge_nodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if (asked.count(it->get())) in_order.push_back(*it);
  return in_order;
}

void ModelBridge::make_wire_item(const std::shared_ptr<Connection>& wire) {
  // A wire dragged out of a port already has its item.
  if (!items_built_ || !wire || wire->view()) return;
  // Made with the item of the end still put off.
  for (const auto& port : {wire->start_port(), wire->end_port()})
    if (port && host_.node_put_off(port->parent_node().get())) return;
  QGraphicsItem* item = host_.new_wire_item(wire);
  if (!item) return;
  if (!item->scene()) host_.bridge_scene().addItem(item);
  wire->update_path();
}

void ModelBridge::make_wires_of(const NodeLogic& node) {
  for (const auto& port : node.get_connected_ports())
    for (const auto& wire : port->connections()) make_wire_item(wire);
}

ModelBridge::NodePtr ModelBridge::holder_of(const NodeLogic* node) {
  return node ? const_cast<NodeLogic*>(node)->weak_from_this().lock() : nullptr;
}

std::vector<ModelBridge::NodePtr> ModelBridge::items_wanted_in(const QRectF& near) {
  const double reach = host_.bridge_node_reach();
  const PlaceIndex& places = host_.bridge_places();
  // A node stands right and down of its place: it reaches in from up to
  // a node's reach up and left.
  const QRectF places_rect = near.adjusted(-reach, -reach, 0, 0);
  // A node of a measured shape is wanted where its body, with room for its
  // glow and shadow, meets the area; another one where it may.
  const QRectF reached = near.adjusted(-DRAWN_OUTSIDE, -DRAWN_OUTSIDE, DRAWN_OUTSIDE, DRAWN_OUTSIDE);
  std::vector<NodePtr> wanted;
  for (const PlaceIndex::Node* entry : places.nodes_in(places_rect)) {
    if (!host_.node_put_off(entry->node)) continue;
    if (const NodeShape* shape = host_.bridge_shape(*entry->node))
      if (!QRectF(QPointF(entry->node->x, entry->node->y), shape->size).intersects(reached)) continue;
    if (auto node = holder_of(entry->node)) wanted.push_back(node);
  }
  // A wire between two nodes out of view may still cross it. Where both
  // ends can be placed, its curve stays within its control points; else
  // the bounds of its ends and bend points, widened by a node's reach and,
  // sideways, by its length (where a curve's handles can take it).
  LightAnchors places_of(host_.bridge_anchors());
  for (const PlaceIndex::Wire* entry : places.wires_meeting(near)) {
    const Connection& wire = *entry->wire;
    auto start = wire.start_port(), end = wire.end_port();
    auto from = start ? start->parent_node() : nullptr;
    auto to = end ? end->parent_node() : nullptr;
    if (!from || !to || (!host_.node_put_off(from.get()) && !host_.node_put_off(to.get()))) continue;
    std::optional<QRectF> curve;
    const auto s = places_of.of(*start), e = places_of.of(*end);
    if (s && e)
      try {
        curve = ConnectionUI::route_path(*s, *e, wire.bend_points, *start, end.get()).controlPointRect();
      } catch (const WireSettingsError&) {
      }
    if (curve) {
      if (!curve->adjusted(-DRAWN_OUTSIDE, -DRAWN_OUTSIDE, DRAWN_OUTSIDE, DRAWN_OUTSIDE).intersects(near)) continue;
    } else {
      const QRectF places_span = *places_of.place_span(wire);
      const double length = places_span.width() + places_span.height();
      const QRectF span = places_span.adjusted(-length, 0, length + reach, reach);
      if (!span.intersects(near)) continue;
    }
    if (host_.node_put_off(from.get())) wanted.push_back(from);
    if (host_.node_put_off(to.get())) wanted.push_back(to);
  }
  // Once each.
  std::unordered_set<const NodeLogic*> listed;
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [&](const NodePtr& node) { return !listed.insert(node.get()).second; }),
               wanted.end());
  return wanted;
}

QGraphicsItem* ModelBridge::make_item_with_wires(const NodePtr& node, bool held) {
  QGraphicsItem* item = make_node_item(node);
  if (!item) return nullptr;
  if (!host_.node_item_made(*node, *item, held)) make_wires_of(*node);
  return item;
}

void ModelBridge::sort_nearest_first(std::vector<NodePtr>& nodes, QPointF centre) {
  auto distance = [&](const NodePtr& node) {
    const QPointF d = QPointF(node->x, node->y) - centre;
    return d.x() * d.x() + d.y() * d.y();
  };
  std::sort(nodes.begin(), nodes.end(), [&](const NodePtr& a, const NodePtr& b) { return distance(a) < distance(b); });
}

// The parts of `area` outside `done` (all of it when `done` is null).
static std::vector<QRectF> outside(const QRectF& area, const QRectF& done) {
  const QRectF kept = area & done;
  if (kept.isEmpty()) return {area};
  std::vector<QRectF> parts;
  const auto add = [&](const QRectF& part) {
    if (part.width() > 0 && part.height() > 0) parts.push_back(part);
  };
  add(QRectF(QPointF(area.left(), area.top()), QPointF(area.right(), kept.top())));
  add(QRectF(QPointF(area.left(), kept.bottom()), QPointF(area.right(), area.bottom())));
  add(QRectF(QPointF(area.left(), kept.top()), QPointF(kept.left(), kept.bottom())));
  add(QRectF(QPointF(kept.right(), kept.top()), QPointF(area.right(), kept.bottom())));
  return parts;
}

std::vector<ModelBridge::NodePtr> ModelBridge::shape_samples_in(const QRectF& near, const QRectF& done) {
  // A node stands right and down of its place: it reaches in from up to a
  // node's reach up and left.
  const double reach = host_.bridge_node_reach();
  const auto places_near = [&](const QRectF& area) { return area.isNull() ? area : area.adjusted(-reach, -reach, 0, 0); };
  const PlaceIndex& places = host_.bridge_places();
  std::vector<NodePtr> samples;
  std::unordered_set<std::string> sampled;
  for (const QRectF& part : outside(places_near(near), places_near(done)))
    for (const PlaceIndex::Node* entry : places.nodes_in(part)) {
      if (!host_.node_put_off(entry->node) || host_.bridge_shape(*entry->node)) continue;
      if (!sampled.insert(NodeShapes::key_of(*entry->node)).second) continue;
      if (auto node = holder_of(entry->node)) samples.push_back(node);
    }
  return samples;
}

ModelBridge::AtSpot ModelBridge::items_at(QPointF at, double r) {
  const double reach = host_.bridge_node_reach();
  const PlaceIndex& places = host_.bridge_places();
  const QRectF spot(at.x() - r, at.y() - r, 2 * r, 2 * r);
  AtSpot found;
  const QRectF places_rect(at.x() - reach - r, at.y() - reach - r, reach + 2 * r, reach + 2 * r);
  for (const PlaceIndex::Node* entry : places.nodes_in(places_rect)) {
    const NodeLogic* node = entry->node;
    const bool is_held = host_.node_held(node);
    if (!host_.node_put_off(node) && !is_held) continue;
    const NodeShape* shape = host_.bridge_shape(*node);
    const QSizeF size = shape ? shape->size : QSizeF(reach, reach);
    if (!QRectF(QPointF(node->x, node->y), size).intersects(spot)) continue;
    if (is_held)
      found.released.push_back(node);
    else if (auto held_node = holder_of(node))
      found.wanted.push_back(held_node);
  }
  LightAnchors anchors(host_.bridge_anchors());
  for (const PlaceIndex::Wire* entry : places.wires_meeting(spot)) {
    const Connection& wire = *entry->wire;
    if (wire.view() || !anchors.rough_bounds(wire).contains(at)) continue;
    const auto lines = anchors.wire_lines(wire);
    if (!lines) continue;
    const bool near_line = std::any_of(lines->begin(), lines->end(), [&](const QLineF& line) {
      return ConnectionUI::_point_line_distance(at, line.p1(), line.p2()) <= 2 * r;
    });
    if (!near_line) continue;
    for (const auto& port : {wire.start_port(), wire.end_port()}) {
      auto node = port ? port->parent_node() : nullptr;
      if (node && host_.node_put_off(node.get())) found.wanted.push_back(node);
      if (node && host_.node_held(node.get())) found.released.push_back(node.get());
    }
  }
  return found;
}

void ModelBridge::make_one(const NodePtr& node, bool held) {
  try {
    make_item_with_wires(node, held);
  } catch (const std::exception& error) {
    std::cerr << "[ERROR] node items: " << error.what() << std::endl;
  }
}

size_t ModelBridge::make_in_slice(const std::vector<NodePtr>& wanted) {
  // Each with what the scene does for a new item (its polish and first
  // layout), in this slice rather than after it.
  size_t made = 0;
  double step_ms = 0;
  while (made < wanted.size() && (made == 0 || idle_.slice_left_for(step_ms))) {
    const double before = idle_.slice_ms();
    make_one(wanted[made++], false);
    host_.bridge_take_scene_changes(false);
    step_ms = idle_.slice_ms() - before;
  }
  return made;
}

bool ModelBridge::make_ahead_in(const QRectF& area, bool& stepped) {
  std::vector<NodePtr> wanted = items_wanted_in(area);
  if (wanted.empty()) return true;
  sort_nearest_first(wanted, area.center());
  // Held, they change nothing the view or the frames show.
  host_.bridge_take_scene_changes(false);
  size_t made = 0;
  while (made < wanted.size() && (!stepped || idle_.slice_left_for(making_ms_))) {
    stepped = true;
    const double before = idle_.slice_ms();
    make_one(wanted[made++], true);
    host_.bridge_take_scene_changes(true);
    making_ms_ = std::max(idle_.slice_ms() - before, 0.8 * making_ms_);
  }
  host_.bridge_take_scene_changes(true);
  return made == wanted.size();
}

void ModelBridge::make_all() {
  // A copy: an item's maker may reach the tab.
  const std::vector<NodePtr> nodes = host_.bridge_nodes();
  for (const auto& node : nodes) attach_node(node);
  for (const auto& wire : host_.bridge_wires()) make_wire_item(wire);
}

QPointF ModelBridge::place_of(const NodeLogic& node) const {
  auto it = node_items_.find(&node);
  return it == node_items_.end() ? QPointF(node.x, node.y) : it->second.item->scenePos();
}

void ModelBridge::add_node(const std::shared_ptr<NodeLogic>& node, QGraphicsItem* item) {
  node_items_[node.get()] = NodeEntry{node, item};
  item_nodes_[item] = node.get();
}

std::vector<const NodeLogic*> ModelBridge::drop_dead_nodes() {
  std::vector<const NodeLogic*> dropped;
  for (auto it = node_items_.begin(); it != node_items_.end();) {
    if (it->second.node->is_alive()) {
      ++it;
      continue;
    }
    QGraphicsItem* item = it->second.item;
    item_nodes_.erase(item);
    dropped.push_back(it->first);
    it = node_items_.erase(it);
    if (item->scene()) item->scene()->removeItem(item);
    delete item;
  }
  return dropped;
}

void ModelBridge::write_item_places() const {
  for (const auto& [raw, entry] : node_items_) {
    const QPointF at = entry.item->scenePos();
    entry.node->x = at.x();
    entry.node->y = at.y();
  }
}

void ModelBridge::add_box(const CommentBoxLogic::Ptr& box, QGraphicsItem* item) {
  // Items of one height stack in the order they were added.
  const auto next = box_stack_.upper_bound(box->sequence);
  if (next != box_stack_.end()) item->stackBefore(next->second);
  box_stack_.emplace(box->sequence, item);
  box->ui = item;
  box_items_.emplace(box.get(), BoxEntry{box, item});
  item_boxes_.emplace(item, box.get());
}

void ModelBridge::drop_boxes_not_in(const std::vector<CommentBoxLogic::Ptr>& boxes) {
  box_places_dirty_ = true;
  if (box_items_.empty()) return;
  std::unordered_set<const CommentBoxLogic*> live;
  for (const auto& box : boxes) live.insert(box.get());
  for (auto it = box_items_.begin(); it != box_items_.end();) {
    if (live.count(it->first)) {
      ++it;
      continue;
    }
    QGraphicsItem* item = it->second.item;
    if (item->scene()) item->scene()->removeItem(item);
    item_boxes_.erase(item);
    box_stack_.erase(it->second.box->sequence);
    it->second.box->ui = nullptr;
    delete item;
    it = box_items_.erase(it);
  }
}

void ModelBridge::release_boxes() {
  for (auto& [box, entry] : box_items_) entry.box->ui = nullptr;
}

const PlaceIndex& ModelBridge::box_places(const std::vector<CommentBoxLogic::Ptr>& boxes, double drawn_outside) {
  if (!box_places_dirty_) return box_places_;
  box_places_dirty_ = false;
  box_places_.clear();
  size_t order = 0;
  for (const auto& box : boxes) {
    const size_t rank = order++;
    // The box's rectangle as its item takes it, and room for its outline
    // and its title, which may run past a narrow box.
    auto number = [&](const char* key, double fallback) {
      const auto& rect = box->rect;
      return rect.is_object() && rect.contains(key) && rect[key].is_number() && std::isfinite(rect[key].get<double>())
                 ? rect[key].get<double>()
                 : fallback;
    };
    const QRectF area = QRectF(number("x", 0.0), number("y", 0.0), number("width", 200.0), number("height", 150.0))
                            .normalized();
    const double title = 20.0 + 12.0 * double(std::min<size_t>(box->title.size(), 4096));
    const QRectF reach(area.left() - drawn_outside, area.top() - drawn_outside,
                       std::max(area.width(), title) + 2 * drawn_outside,
                       std::max(area.height(), 40.0) + 2 * drawn_outside);
    box_places_.add(PlaceIndex::Box{box.get(), reach, rank});
  }
  return box_places_;
}

void ModelBridge::queue_redraw(const std::shared_ptr<Connection>& connection) {
  pending_connection_updates_.emplace(connection.get(), connection);
}

void ModelBridge::redraw_queued() {
  auto batch = std::move(pending_connection_updates_);
  pending_connection_updates_ = {};
  for (auto& [raw, weak] : batch) {
    auto connection = weak.lock();
    if (connection && connection->is_alive()) connection->update_path();
  }
}

}  // namespace quorvel::ui
