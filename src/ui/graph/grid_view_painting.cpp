// The canvas's repaints and the node drawings made ahead while idle: show,
// hide, resize, paint and scroll, the viewport kept opaque, and the nodes a
// pan or the next notch brings in drawn beforehand.

#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "core/port_logic.h"
#include "ui/common/once_later.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/node_ui.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

using namespace grid_view_internal;

void GridView::draw_ahead_later() {
  if (isVisible() && images_.knows_viewport_state()) idle_.ask(IdleWork::Job::images_ahead);
}

bool GridView::repaint_coming() const { return viewportTransform() != last_painted_view_; }

std::vector<GridView::AheadTarget> GridView::ahead_targets() const {
  std::vector<AheadTarget> targets;
  const auto notch = [&](bool in) {
    if (const std::optional<QTransform> next = view_after_notch(in ? ZOOM_IN_FACTOR : ZOOM_OUT_FACTOR);
        next && !is_low_detail(*next))
      targets.push_back({*next, next->inverted().mapRect(QRectF(viewport()->rect())), QRectF(), false, in});
  };
  // Zoomed out, the nodes are drawn ahead only for a notch in that shows
  // them in detail (the frames hold the rest); two notches away from it,
  // for the view after both, so that the one into detail finds most of its
  // nodes' items and images (the pointer moves in between: drawn at that
  // scale, they move with the view by whole pixels).
  if (detail_.low_detail()) {
    notch(true);
    if (targets.empty())
      if (const std::optional<QTransform> next = view_after_notch(ZOOM_IN_FACTOR); next && is_low_detail(*next))
        if (const std::optional<QTransform> after = view_after_two_notches_in(); after && !is_low_detail(*after))
          targets.push_back({*after, after->inverted().mapRect(QRectF(viewport()->rect())), QRectF(), false, true});
    return targets;
  }
  const QRectF seen = seen_area();
  const double band = AHEAD_PAN_PIXELS / std::max(zoom_level(), 1e-6);
  const AheadTarget pan{viewportTransform(), seen.adjusted(-band, -band, band, band), seen, true};
  // What the user is doing is likely what comes next: after a notch the
  // next one the same way, then one back, then a pan; else a pan first. One
  // back is no cheaper: anchored where the pointer moved to, it shows nodes
  // the scale left never drew.
  if (!last_move_notch_) targets.push_back(pan);
  notch(last_notch_in_);
  notch(!last_notch_in_);
  if (last_move_notch_) targets.push_back(pan);
  return targets;
}

std::uint64_t GridView::ahead_generation() {
  const AheadStamp now{repaints_done_, bridge_.node_item_count(), tab_stamp()};
  if (!(now == ahead_stamp_)) {
    ahead_stamp_ = now;
    ++ahead_generation_;
  }
  return ahead_generation_;
}

std::vector<FrameHost::AheadNode> GridView::ahead_nodes_in(const QRectF& area, const QRectF& skipped) {
  std::vector<FrameHost::AheadNode> found;
  // A node stands right and down of its place.
  for (const PlaceIndex::Node* entry : places().nodes_in(detail_.places_reaching(area))) {
    QGraphicsItem* item = bridge_.item_of(*entry->node);
    if (!item) continue;
    const QRectF bounds = item->sceneBoundingRect();
    if (bounds.intersects(area) && !bounds.intersects(skipped)) found.push_back({entry->node, bounds});
  }
  return found;
}

FrameHost::AheadDraw GridView::ahead_draw_of(const NodeLogic* node, const AheadTarget& target, const QRect* viewport) {
  QGraphicsItem* item = bridge_.item_for(node);
  auto* kept = item ? dynamic_cast<NodeDrawingCache*>(item->graphicsEffect()) : nullptr;
  if (!kept || !item->isVisible()) return FrameHost::AheadDraw::none;
  const QRectF bounds = item->sceneBoundingRect();
  if (!bounds.intersects(target.area) || bounds.intersects(target.skipped) ||
      kept->has_image_for(item->sceneTransform() * target.view, viewport))
    return FrameHost::AheadDraw::none;
  auto* node_ui = dynamic_cast<NodeUI*>(item);
  return node_ui && node_ui->low_detail() ? FrameHost::AheadDraw::dimmed : FrameHost::AheadDraw::draw;
}

void GridView::draw_node_ahead(QPainter& painter, const NodeLogic* node, bool dimmed) {
  QGraphicsItem* item = bridge_.item_for(node);
  if (!item) return;
  guarded("drawing ahead", [&] { static_cast<CanvasScene*>(scene_)->draw_items(&painter, &item, 1); });
  if (dimmed)
    if (auto* node_ui = dynamic_cast<NodeUI*>(item)) node_ui->set_low_detail(true);
}

bool GridView::make_items_ahead(const QRectF& area, bool& stepped) {
  // Zoomed out, the nodes a notch into detail shows get their items first
  // (the notch would make them all, and draw them).
  return !detail_.low_detail() || make_items_ahead_in(area, stepped);
}

void GridView::draw_ahead_slice() {
  if (!isVisible() || !bridge_.items_built() || !images_.knows_viewport_state()) return;
  if (repaint_coming()) return draw_ahead_later();
  if (!images_.draw_nodes_ahead(ahead_targets(), viewport()->rect())) draw_ahead_later();
}

bool GridView::make_items_ahead_in(const QRectF& area, bool& stepped) {
  if (!detail_.items_pending() || detail_.making_items() || !bridge_.items_built()) return true;
  bool all = true;
  {
    const auto making = detail_.while_making_items();
    all = bridge_.make_ahead_in(area, stepped);
  }
  note_put_off();
  return all;
}

QSize GridView::sizeHint() const {
  if (!size_hint_) size_hint_ = QGraphicsView::sizeHint();
  return *size_hint_;
}

QSize GridView::minimumSizeHint() const {
  if (!minimum_size_hint_) minimum_size_hint_ = QGraphicsView::minimumSizeHint();
  return *minimum_size_hint_;
}

void GridView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
    size_hint_.reset();
    minimum_size_hint_.reset();
  }
  QGraphicsView::changeEvent(event);
}

void GridView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  build_items_if_shown();
  // First shown without a view state handed over: centred on the origin.
  if (center_scheduled_) return;
  center_scheduled_ = true;
  idle_.ask(IdleWork::Job::view_state);
}

void GridView::hideEvent(QHideEvent* event) {
  // A tab in the background does not keep its grid image or frames.
  grid_.clear_layers();
  images_.drop_frames();
  QGraphicsView::hideEvent(event);
}

void GridView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  hold_in_scene(seen_area());
  const double ratio = viewport()->devicePixelRatio();
  NodeDrawingCache::make_room_for(qint64(viewport()->width() * ratio) * qint64(viewport()->height() * ratio));
  make_items_in_view();
  Q_EMIT seen_area_changed();
}

void GridView::paintEvent(QPaintEvent* event) {
  idle_.note_repaint();
  detail_.keep_before_repaint();
  make_items_in_view();
  if (!paint_from_frames(event)) {
    const auto painting = images_.while_painting(event->region());
    QGraphicsView::paintEvent(event);
  }
  last_painted_view_ = viewportTransform();
  ++repaints_done_;
  last_repaint_end_ = std::chrono::steady_clock::now();
  draw_ahead_later();
  draw_frames_ahead_later();
}

void GridView::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  // Scrolled otherwise than by a pan or a notch (the scroll bars, the
  // keys): room for the next step.
  if (!passing_through_) hold_in_scene(seen_area());
  make_items_in_view();
  if (!passing_through_) Q_EMIT seen_area_changed();
}

bool GridView::viewportEvent(QEvent* event) {
  detail_.keep_before(event->type());
  const bool handled = QGraphicsView::viewportEvent(event);
  const QEvent::Type type = event->type();
  if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::PaletteChange) keep_viewport_opaque();
  return handled;
}

void GridView::keep_viewport_opaque() {
  // A style sheet that draws the viewport's background switches its
  // automatic fill off, and Qt then takes the viewport for transparent: each
  // repaint of it first repaints every widget under it (the view, the tab
  // pages, the splitter) over its whole area. With the fill on, a solid
  // opaque background brush is painted first and the style's background
  // (of that colour, as the sheet sets it) over it: the same pixels.
  QWidget* port = viewport();
  const QBrush brush = port->palette().brush(port->backgroundRole());
  const bool opaque = brush.style() == Qt::SolidPattern && brush.isOpaque();
  if (port->autoFillBackground() != opaque) port->setAutoFillBackground(opaque);
}

}  // namespace quorvel::ui
