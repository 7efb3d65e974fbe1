// The canvas's level of detail: node items put off until the view comes near
// them (made in view, around it while idle, under the pointer), the index of
// places the light layers draw the put-off nodes and wires from, the node
// shapes sampled for them, and node items switched to and from low detail
// as the zoom crosses its scale.

#include <QElapsedTimer>
#include <algorithm>
#include <unordered_set>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/workspace.h"
#include "ui/common/once_later.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/node_ui.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

using namespace grid_view_internal;

bool GridView::item_put_off(const NodeLogic* node) const {
  return detail_.items_pending() && node && node->is_alive() && !bridge_.has_node_item(*node);
}

QPointF GridView::node_place(const NodeLogic& node) const { return bridge_.place_of(node); }

QRectF GridView::seen_area() const { return mapToScene(viewport()->rect()).boundingRect(); }

QRectF GridView::near_area() const { return near_area_of(viewportTransform()); }

QRectF GridView::near_area_of(const QTransform& view) const {
  // Near the viewport: half a viewport around it at zoom 1; below it, where
  // a viewport holds more nodes with the square of the zoom, a share falling
  // with that square, never under a tenth (a wheel notch out shows 7.5 %
  // more each way; at zoom 0.5 an eighth is more than a 200-pixel pan).
  const QRectF seen = view.inverted().mapRect(QRectF(viewport()->rect()));
  const double zoom = std::clamp(view.m11(), 0.0, 1.0);
  const double share = std::max(0.5 * zoom * zoom, 0.1);
  const double margin_x = seen.width() * share, margin_y = seen.height() * share;
  return seen.adjusted(-margin_x, -margin_y, margin_x, margin_y);
}

void GridView::make_items_in_view() {
  if (!bridge_.items_built() || detail_.making_items() || passing_through_) return;
  // Boxes have no light drawing: those near the view get their items at
  // every zoom.
  if (bridge_.boxes_pending() && isVisible()) make_box_items_in(near_area());
  if (!detail_.items_pending()) return;
  const QRectF seen = seen_area();
  // A repaint of a view that has not moved, over a tab that has not
  // changed, needs nothing new. A change may give a node drawn light a shape
  // not sampled yet (a wire broken, a port's editor shown).
  const bool low = is_low_detail(transform());
  TabStamp tab = tab_stamp();
  tab.places = 0;
  ItemsCheck now{seen, tab, low};
  if (detail_.items_checked(now)) return;
  if (low) {
    // After a pan over the tab as it was, only the area that came near is
    // new.
    now.sampled = near_area();
    make_shape_samples_in(now.sampled, detail_.sampled_before(now));
  } else {
    // What shows gets its items now; the rest of the area around it, where
    // a pan or a zoom goes next, while the canvas has nothing else to do.
    make_items_in(seen);
    build_near_later();
  }
  detail_.note_items_checked(now);
}

void GridView::build_near_later() {
  idle_.ask(IdleWork::Job::items_near);
}

void GridView::build_near_slice() {
  if (!detail_.items_pending() || detail_.making_items() || !bridge_.items_built() || detail_.low_detail() || !isVisible()) return;
  if (repaint_coming()) return build_near_later();
  const QRectF near = near_area();
  std::vector<NodePtr> wanted = bridge_.items_wanted_in(near);
  if (wanted.empty()) return;
  // Nearest the view first, a few milliseconds at a time: input and
  // repaints come in between.
  ModelBridge::sort_nearest_first(wanted, near.center());
  size_t made = 0;
  {
    const auto making = detail_.while_making_items();
    made = bridge_.make_in_slice(wanted);
  }
  note_put_off();
  if (made < wanted.size()) build_near_later();
}

void GridView::ensure_light_layers() {
  if (detail_.has_light_layers()) return;
  // Made while the view shows the nodes in detail (for the frames of the
  // next notch out), the layers draw nothing it shows: what the scene
  // reports of them reaches neither the view nor the nodes' images. The
  // frames are drawn with them from now on.
  const bool unseen = !detail_.low_detail();
  if (unseen) take_scene_changes(false);
  for (auto part : {LightLayer::Part::wires, LightLayer::Part::bend_points, LightLayer::Part::nodes}) {
    auto* layer = new LightLayer(*this, part);
    scene_->addItem(layer);
    detail_.add_light_layer(layer);
  }
  if (unseen) {
    take_scene_changes(true);
    images_.drop_frames();
  }
}

const PlaceIndex& GridView::places() { return detail_.places(); }

void GridView::file_places(PlaceIndex& places) {
  size_t order = 0;
  for (const auto& node : graph_->nodes_in_order()) places.add({node.get(), node_place(*node), order++});
  // A wire's area covers where its drawing and the searches for it (the
  // view's for wires that may cross it, the pointer's) may reach.
  const LightAnchors anchors(*this);
  order = 0;
  for (const auto& wire : graph_->connections()) {
    const size_t rank = order++;
    const auto span = anchors.place_span(*wire);
    if (!span) continue;
    const double length = span->width() + span->height();
    const QRectF crossing = span->adjusted(-length, 0, length + detail_.node_reach(), detail_.node_reach());
    places.add({wire.get(), crossing | anchors.rough_bounds(*wire), rank});
  }
}

void GridView::note_put_off() {
  if (bridge_.node_item_count() >= graph_->node_count()) detail_.note_no_items_pending();
}

std::vector<const NodeLogic*> GridView::light_nodes_in(const std::vector<QRectF>& areas) {
  std::vector<const NodeLogic*> found;
  for (const PlaceIndex::Node* entry : places().nodes_in(areas))
    if (item_put_off(entry->node) || detail_.is_held(entry->node)) found.push_back(entry->node);
  return found;
}

std::vector<const Connection*> GridView::light_wires_meeting(const std::vector<QRectF>& areas) {
  std::vector<const Connection*> found;
  for (const PlaceIndex::Wire* entry : places().wires_meeting(areas))
    if (!entry->wire->view()) found.push_back(entry->wire);
  return found;
}

std::uint64_t GridView::light_generation() const {
  return detail_.light_generation(tab_stamp());
}

bool GridView::make_shape_samples_in(const QRectF& near, const QRectF& done, bool sliced) {
  if (!detail_.items_pending() || detail_.making_items() || !bridge_.items_built()) return true;
  ensure_light_layers();
  const auto making = detail_.while_making_items();
  const std::vector<NodePtr> samples = bridge_.shape_samples_in(near, done);
  size_t made = samples.size();
  if (!sliced)
    make_node_items(samples);
  else
    made = bridge_.make_in_slice(samples);
  note_put_off();
  return made == samples.size();
}

GridView::TabStamp GridView::tab_stamp() const {
  TabStamp stamp;
  detail_.stamp(stamp);
  if (Workspace* workspace = graph_->workspace()) {
    stamp.edits = workspace->edit_generation();
    stamp.undo_index = workspace->stack().index();
    stamp.undo_count = workspace->stack().count();
  }
  stamp.wires = bridge_.wires_announced();
  stamp.nodes = graph_->node_count();
  return stamp;
}

const NodeShape* GridView::light_shape(const NodeLogic& node) const {
  return detail_.shape_of(node, tab_stamp());
}

void GridView::make_items_at(QPointF view_pos) {
  if ((!detail_.items_pending() && !detail_.has_held()) || !detail_.low_detail() || detail_.making_items() || !bridge_.items_built()) return;
  const double zoom = std::max(zoom_level(), 1e-6);
  // A few pixels around the pointer, as far as a wire's hover reaches.
  const ModelBridge::AtSpot spot = bridge_.items_at(mapToScene(view_pos.toPoint()), 6.0 / zoom);
  for (const NodeLogic* node : spot.released) release_held(*node);
  if (spot.wanted.empty()) return;
  const auto making = detail_.while_making_items();
  make_node_items(spot.wanted);
}

void GridView::make_items_in(const QRectF& near) {
  make_box_items_in(near);
  if (!detail_.items_pending() || detail_.making_items() || !bridge_.items_built()) return;
  const auto making = detail_.while_making_items();
  make_node_items(bridge_.items_wanted_in(near));
  note_put_off();
}

void GridView::apply_detail_level() {
  // The nodes' kept drawings of scales no notch reaches from here serve no
  // repaint any more: dropped while idle, not in the notch.
  const double scale = transform().m11();
  if (images_.note_scale(scale)) forget_old_drawings_later();
  if (!detail_.take_level_of(transform(), bridge_.node_item_count() != 0)) return;
  // In detail every item draws itself.
  if (!detail_.low_detail()) release_all_held();
}

void GridView::forget_old_drawings_later() { idle_.ask(IdleWork::Job::old_drawings); }

void GridView::forget_old_drawings_slice() {
  if (repaint_coming()) return idle_.ask(IdleWork::Job::old_drawings);
  const KeptImages::Forgetting done = images_.forget_old_drawings(
      [this] {
        std::vector<const NodeLogic*> nodes;
        nodes.reserve(bridge_.node_item_count());
        bridge_.each_node([&](const NodeEntry& entry) { nodes.push_back(entry.node.get()); });
        return nodes;
      },
      [this](const NodeLogic* node, const std::vector<double>& kept) -> qint64 {
        QGraphicsItem* item = bridge_.item_for(node);
        auto* drawings = item ? dynamic_cast<NodeDrawingCache*>(item->graphicsEffect()) : nullptr;
        return drawings ? drawings->forget_unless_scale(kept) : 0;
      });
  if (done.free_memory) idle_.ask(IdleWork::Job::freed_memory);
  if (done.left) idle_.ask(IdleWork::Job::old_drawings);
}

bool GridView::node_item_made(const NodeLogic& node, QGraphicsItem& item, bool hold) {
  // A larger item widens the wires' reach in the index (not filed anew).
  detail_.note_item_size(item.boundingRect().size());
  if (!hold) return false;
  auto* drawings = dynamic_cast<NodeDrawingCache*>(item.graphicsEffect());
  if (!drawings) return false;
  drawings->set_held(true);
  detail_.hold(node);
  return true;
}

QGraphicsItem* GridView::detail_item(const NodeLogic& node) const {
  return dynamic_cast<NodeUI*>(bridge_.item_of(node));
}

bool GridView::item_low_detail(const QGraphicsItem& item) const {
  return static_cast<const NodeUI&>(item).low_detail();
}

void GridView::set_item_low_detail(QGraphicsItem& item, bool low) { static_cast<NodeUI&>(item).set_low_detail(low); }

}  // namespace quorvel::ui
