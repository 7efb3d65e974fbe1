// The canvas's level of detail: the level taken and switched on the node
// items, the items held and put off, what was looked at, the shapes found
// and the light layers' changes.

#include "ui/graph/canvas_detail.h"

#include <QGraphicsItem>
#include <algorithm>

#include "ui/graph/idle_work.h"
#include "ui/graph/light_layer.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

// The bound job calls back into this object, so it must not run after the object is gone.
CanvasDetail::CanvasDetail(Host& host, IdleWork& idle) : host_(host), idle_(idle) {
  idle_.bind(IdleWork::Job::detail_switch, [this] { keep_when_idle(); });
}

bool CanvasDetail::low_at(const QTransform& view) { return is_low_detail(view); }

bool CanvasDetail::take_level_of(const QTransform& view, bool items) {
  const bool low = low_at(view);
  if (low == low_detail_) return false;
  low_detail_ = low;
  // With no items there is nothing to lag, and level_kept_in then holds for any area. With items,
  // the emptied kept area makes the next keep_in look at them.
  detail_lagging_ = items;
  detail_kept_area_ = QRectF();
  return true;
}

// Compares with the level held now, so it must be asked before take_level_of; afterwards the same
// landing gives none.
CanvasDetail::Crossing CanvasDetail::crossing_to(const QTransform& landing) const {
  const bool low = low_at(landing);
  if (low == low_detail_) return Crossing::none;
  return low ? Crossing::into_low : Crossing::into_detail;
}

void CanvasDetail::keep_after_notch(Crossing crossing, bool changes_taken) {
  switch (crossing) {
    case Crossing::into_low:
      idle_.ask(IdleWork::Job::detail_switch);
      break;
    case Crossing::into_detail:
      // keep_in_view leaves the queued job alone, whereas keep_near_view cancels it, so the
      // surroundings can still be asked for after it.
      keep_in_view(changes_taken);
      idle_.ask(IdleWork::Job::detail_switch);
      break;
    case Crossing::none:
      keep_near_view();
      break;
  }
}

// With no switch queued, the wider area is brought up to date. With one queued in low detail
// nothing is done, and the repaint goes ahead with the children not yet hidden.
void CanvasDetail::keep_before_repaint() {
  if (!idle_.is_asked(IdleWork::Job::detail_switch))
    keep_near_view();
  else if (!low_detail_)
    keep_in_view();
}

void CanvasDetail::keep_when_idle() {
  // The job has been taken up but the view still has to repaint, so it queues itself again.
  if (host_.detail_repaint_coming()) return idle_.ask(IdleWork::Job::detail_switch);
  keep_near_view();
}

void CanvasDetail::keep_before(QEvent::Type type) {
  // Zoomed in, the items in view took the detail before the repaint: only
  // those out of view wait, where no event reaches.
  if (!idle_.is_asked(IdleWork::Job::detail_switch) || !low_detail_) return;
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::ContextMenu:
    case QEvent::ToolTip:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      // This also cancels the queued job, so the events that follow return at the check above.
      keep_near_view();
      break;
    default:
      break;
  }
}

void CanvasDetail::keep_near_view(bool changes_taken) {
  idle_.cancel(IdleWork::Job::detail_switch);
  // The view and a pan's first steps around it.
  const QRectF seen = host_.detail_seen_area();
  // A view of 800 by 600 gets a margin of 200 on each side, so items within 1200 by 1000 are
  // switched.
  const double margin = 0.25 * std::max(seen.width(), seen.height());
  keep_in(seen.adjusted(-margin, -margin, margin, margin), changes_taken);
}

void CanvasDetail::keep_in_view(bool changes_taken) { keep_in(host_.detail_seen_area(), changes_taken); }

void CanvasDetail::keep_in(const QRectF& area, bool changes_taken) {
  if (level_kept_in(area)) return;
  std::vector<QGraphicsItem*> items;
  bool switching = false;
  // A node's place is its top left corner; its ports reach past its body.
  for (const PlaceIndex::Node* entry : places().nodes_in(places_reaching(area))) {
    QGraphicsItem* item = host_.detail_item(*entry->node);
    if (!item) continue;
    // The index search goes by places and a general reach, so it can return nodes that miss the
    // area; this tests the item's real extent, children included.
    if (!item->mapRectToScene(item->boundingRect() | item->childrenBoundingRect()).intersects(area)) continue;
    items.push_back(item);
    switching |= host_.item_low_detail(*item) != low_detail_;
  }
  // Recorded even when no item needs switching, so that the next call for the same area returns at
  // once.
  detail_kept_area_ = area;
  if (!switching) return;
  // Hiding or showing their children changes no pixel the frames or the
  // nodes' images hold: what the scene reports of it leaves them.
  if (!changes_taken) host_.detail_take_scene_changes(false);
  // The order matters: real changes are handed on first, then the items are switched, and only
  // what the switch caused is passed on as unseen.
  for (QGraphicsItem* item : items) host_.set_item_low_detail(*item, low_detail_);
  host_.detail_take_scene_changes(true);
}

// The reach only grows. From a reach of 1200, an item of 1500 by 300 raises it to 1500, and one of
// 900 by 700 changes nothing.
void CanvasDetail::note_item_size(QSizeF size) {
  const double reach = std::max({node_reach(), size.width(), size.height()});
  if (reach <= node_reach()) return;
  places_.set_node_reach(reach);
  ++places_changes_;
}

bool CanvasDetail::items_checked(const ItemsCheck& now) const {
  // Containment is enough: a view that moves or zooms within the area checked last needs no new
  // check.
  return last_items_check_ && last_items_check_->area.contains(now.area) && last_items_check_->tab == now.tab &&
         last_items_check_->low_detail == now.low_detail;
}

QRectF CanvasDetail::sampled_before(const ItemsCheck& now) const {
  const bool tab_kept = last_items_check_ && last_items_check_->tab == now.tab && last_items_check_->low_detail;
  return tab_kept ? last_items_check_->sampled : QRectF();
}

bool CanvasDetail::sampled_ahead_over(const QRectF& near, const TabStamp& tab) const {
  return sampled_ahead_ && sampled_ahead_->tab == tab && sampled_ahead_->area.contains(near);
}

void CanvasDetail::note_sampled_ahead(const QRectF& near, const TabStamp& tab) {
  const bool grows = sampled_ahead_ && sampled_ahead_->tab == tab;
  sampled_ahead_ = ItemsCheck{grows ? sampled_ahead_->area | near : near, tab};
}

void CanvasDetail::measure(const NodeLogic& node, const QGraphicsItem& item) {
  if (items_pending_) shapes_.measure(node, item);
}

const NodeShape* CanvasDetail::shape_of(const NodeLogic& node, const TabStamp& tab) const {
  // The kept pointers lead into shapes_, so they are dropped when the stamp differs; the stamp
  // counts the shapes' clears for this.
  if (found_shapes_stamp_ != tab) {
    found_shapes_.clear();
    found_shapes_stamp_ = tab;
  }
  const NodeShape*& found = found_shapes_[&node];
  if (!found) found = shapes_.find(node);
  return found;
}

// Fills in two members only; the caller supplies the others.
void CanvasDetail::stamp(TabStamp& tab) const {
  tab.places = places_changes_;
  tab.shape_clears = shapes_.clears();
}

std::uint64_t CanvasDetail::light_generation(const TabStamp& tab) const {
  auto now = std::make_tuple(tab, shapes_.size(), moves_);
  // The kept state starts out empty, so the first call moves the number from 0 to 1.
  if (light_state_ != now) {
    light_state_ = now;
    ++light_generation_;
  }
  return light_generation_;
}

const QList<QLineF>* CanvasDetail::kept_lines(const Connection& wire) const {
  return light_layers_.empty() ? nullptr : light_layers_.front()->kept_lines(wire);
}

void CanvasDetail::take_theme() {
  shapes_.clear();
  for (LightLayer* layer : light_layers_) layer->update_theme();
  // Without this, a check over the same area and tab could still pass as done.
  last_items_check_.reset();
}

}  // namespace quorvel::ui
