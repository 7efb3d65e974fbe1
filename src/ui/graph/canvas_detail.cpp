// The canvas's level of detail: the level taken, the items held and put
// off, what was looked at, the shapes found and the light layers' changes.

#include "ui/graph/canvas_detail.h"

#include <algorithm>

#include "ui/graph/light_layer.h"

namespace quorvel::ui {

bool CanvasDetail::take_level(bool low, bool items) {
  if (low == low_detail_) return false;
  low_detail_ = low;
  detail_lagging_ = items;
  detail_kept_area_ = QRectF();
  return true;
}

void CanvasDetail::note_item_size(QSizeF size) {
  const double reach = std::max({node_reach(), size.width(), size.height()});
  if (reach <= node_reach()) return;
  places_.set_node_reach(reach);
  ++places_changes_;
}

bool CanvasDetail::items_checked(const ItemsCheck& now) const {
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
  if (found_shapes_stamp_ != tab) {
    found_shapes_.clear();
    found_shapes_stamp_ = tab;
  }
  const NodeShape*& found = found_shapes_[&node];
  if (!found) found = shapes_.find(node);
  return found;
}

void CanvasDetail::stamp(TabStamp& tab) const {
  tab.places = places_changes_;
  tab.shape_clears = shapes_.clears();
}

std::uint64_t CanvasDetail::light_generation(const TabStamp& tab) const {
  auto now = std::make_tuple(tab, shapes_.size(), moves_);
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
  last_items_check_.reset();
}

}  // namespace quorvel::ui
