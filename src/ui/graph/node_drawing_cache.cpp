#include "ui/graph/node_drawing_cache.h"

#include <QGraphicsItem>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

namespace {

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

// The same scale and rotation, moved by whole device pixels: the image drawn
// then has every edge at the same place within its pixels.
bool moved_by_whole_pixels(const QTransform& was, const QTransform& now, double ratio) {
  return was.m11() == now.m11() && was.m12() == now.m12() && was.m21() == now.m21() && was.m22() == now.m22() &&
         was.m13() == 0 && was.m23() == 0 && now.m13() == 0 && now.m23() == 0 && whole((now.dx() - was.dx()) * ratio) &&
         whole((now.dy() - was.dy()) * ratio);
}

}  // namespace

void NodeDrawingCache::make_room_for(qint64 pixels) {
  // Five viewports of 4-byte pixels (this scale's, the scale left's and those drawn ahead), above what
  // the rest of the program keeps there (Qt's own 10 MB). A viewport made smaller (a window shrunk
  // after it opened larger) needs less: the images beyond that are only held memory.
  const qint64 kilobytes = 10 * 1024 + 5 * pixels * 4 / 1024;
  QPixmapCache::setCacheLimit(int(std::min<qint64>(kilobytes, 1 << 20)));
}

NodeDrawingCache::~NodeDrawingCache() { forget_all(); }

void NodeDrawingCache::leave_canvas() {
  // What a canvas shares while it paints nothing: no region painted, no
  // viewport state, nothing drawn ahead.
  static Shared none;
  shared_ = &none;
}

void NodeDrawingCache::forget_all() {
  for (Kept* slot : {&kept_, &left_, &ahead_, &ahead_in_}) slot->forget();
}

void NodeDrawingCache::Kept::forget() {
  QPixmapCache::remove(image);
  image = QPixmapCache::Key();
}

void NodeDrawingCache::sourceChanged(ChangeFlags) {
  if (!shared_->detail_switching) forget_all();
}

qint64 NodeDrawingCache::forget_unless_scale(const std::vector<double>& scales) {
  qint64 bytes = 0;
  for (Kept* slot : {&kept_, &left_, &ahead_, &ahead_in_})
    if (slot->image.isValid() && std::find(scales.begin(), scales.end(), slot->drawn_with.m11()) == scales.end()) {
      if (QPixmap image; QPixmapCache::find(slot->image, &image))
        bytes += qint64(image.width()) * image.height() * image.depth() / 8;
      slot->forget();
    }
  return bytes;
}

bool NodeDrawingCache::has_image_for(const QTransform& node_transform, const QRect* viewport) const {
  QPixmap found;
  const bool cut = viewport && cut_at_start(node_transform, shared_->viewport_ratio);
  for (const Kept* slot : {&kept_, &left_, &ahead_, &ahead_in_}) {
    if (!slot->image.isValid()) continue;
    const bool serves = cut ? slot->drawn_with == node_transform && slot->drawn_in.contains(*viewport)
                            : slot->whole && moved_by_whole_pixels(slot->drawn_with, node_transform, slot->ratio);
    if (serves && QPixmapCache::find(slot->image, &found)) return true;
  }
  return false;
}

QRectF NodeDrawingCache::reach_under(const QTransform& now) const {
  // The node's glow and shadow reach past its bounds.
  const QRectF painted =
      sourceBoundingRect(Qt::LogicalCoordinates) |
      QRectF(QPointF(0, 0), node_.painted_size()).marginsAdded(NodePainter::painted_outside(node_));
  return now.mapRect(painted).adjusted(-1, -1, 1, 1);
}

bool NodeDrawingCache::cut_at_start(const QTransform& now, double ratio) const {
  const QRectF bounds = reach_under(now);
  return std::floor(bounds.left() * ratio) < 0 || std::floor(bounds.top() * ratio) < 0;
}

NodeDrawingCache::Inherited NodeDrawingCache::Inherited::of(const QPainter& painter) {
  return {painter.renderHints(), painter.layoutDirection(), painter.font(),
          painter.pen(),         painter.brush(),           painter.background()};
}

void NodeDrawingCache::Inherited::give(QPainter& painter) const {
  painter.setRenderHints(hints);
  painter.setLayoutDirection(direction);
  painter.setFont(font);
  painter.setPen(pen);
  painter.setBrush(brush);
  painter.setBackground(background);
}

bool NodeDrawingCache::Kept::serves(const QTransform& now, const Inherited& now_state, double now_ratio,
                                    const QRegion& painting) const {
  if (!image.isValid() || !moved_by_whole_pixels(drawn_with, now, now_ratio) || !(state == now_state) ||
      ratio != now_ratio)
    return false;
  // A node the repaint did not hold whole was drawn without the children
  // outside it: that image serves the same view over the same region only.
  // Qt places glyphs that start left of or above the viewport a fraction of
  // a pixel otherwise: a whole image moved past those edges is drawn again.
  // The painter state the children inherit (the viewport's font above all)
  // must be the one the image was drawn with.
  const QPointF moved = origin + QPointF(now.dx() - drawn_with.dx(), now.dy() - drawn_with.dy());
  return (whole && moved.x() >= 0 && moved.y() >= 0) || (now == drawn_with && (painting - drawn_in).isEmpty());
}

QPixmap NodeDrawingCache::drawn(const QTransform& now, const Inherited& state, double ratio, bool from_edge,
                                QPointF& origin, QRectF* reached) {
  const QRectF bounds = reach_under(now);
  if (reached) *reached = bounds;
  if (bounds.isEmpty()) return QPixmap();
  // A node past the viewport's left or top edge is kept from that edge on,
  // where the image's coordinates are the viewport's.
  origin = QPointF(std::floor(bounds.left() * ratio) / ratio, std::floor(bounds.top() * ratio) / ratio);
  if (from_edge) origin = QPointF(std::max(0.0, origin.x()), std::max(0.0, origin.y()));
  const QSize size(int(std::ceil((bounds.right() - origin.x()) * ratio)),
                   int(std::ceil((bounds.bottom() - origin.y()) * ratio)));
  if (size.isEmpty()) return QPixmap();
  QPixmap image(size);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter into(&image);
  // What a child draws without setting it comes from the painter, which
  // the view began with its viewport's font and palette.
  state.give(into);
  into.setWorldTransform(now * QTransform::fromTranslate(-origin.x(), -origin.y()));
  drawSource(&into);
  return image;
}

void NodeDrawingCache::draw_ahead(const QPainter& painter) {
  // Drawn as the viewport's next repaint at that scale would draw it; a
  // node that repaint cuts at the viewport's edges is drawn then.
  if (!shared_->viewport_state) return;
  const QTransform now = painter.worldTransform() * *shared_->ahead_to_view;
  const QRect* viewport = shared_->ahead_viewport.isEmpty() ? nullptr : &shared_->ahead_viewport;
  if (is_low_detail(now) || has_image_for(now, viewport)) return;
  // A node the view after the notch cuts at its left or top edge is drawn
  // from there, for that view alone (see Kept::serves).
  const bool from_edge = viewport && cut_at_start(now, shared_->viewport_ratio);
  QPointF origin;
  const QPixmap image = drawn(now, *shared_->viewport_state, shared_->viewport_ratio, from_edge, origin);
  if (image.isNull()) return;
  const Kept made{QPixmapCache::insert(image), now, origin, from_edge ? QRegion(*viewport) : QRegion(), !from_edge,
                  shared_->viewport_ratio, *shared_->viewport_state};
  if (shared_->ahead_this_scale) return keep_as_shown(made);
  Kept& slot = shared_->ahead_in ? ahead_in_ : ahead_;
  slot.forget();
  slot = made;
}

void NodeDrawingCache::keep_as_shown(const Kept& drawn) {
  if (kept_.image.isValid() && kept_.drawn_with.m11() != drawn.drawn_with.m11()) {
    left_.forget();
    left_ = kept_;
  } else {
    kept_.forget();
  }
  kept_ = drawn;
}

void NodeDrawingCache::draw(QPainter* painter) {
  if (shared_->ahead_to_view) return draw_ahead(*painter);
  if (held_ && is_low_detail(*painter)) return;
  if (shared_->body_painter && is_low_detail(*painter)) {
    painter->save();
    painter->setOpacity(node_.painted_item().effectiveOpacity());
    shared_->body_painter->paint(node_, painter, nullptr);
    painter->restore();
    return;
  }
  QPaintDevice* device = painter->device();
  // In low detail a node is its body and header band, drawn as the nodes
  // without items are drawn beside it.
  if (!device || device->devType() != QInternal::Widget || shared_->painting.isEmpty() || is_low_detail(*painter))
    return drawSource(painter);
  const QTransform now = painter->worldTransform();
  const double ratio = device->devicePixelRatio();
  const Inherited state = Inherited::of(*painter);
  shared_->viewport_state = state;
  shared_->viewport_ratio = ratio;

  QPixmap image;
  const auto found = [&](const Kept& slot) {
    return slot.serves(now, state, ratio, shared_->painting) && QPixmapCache::find(slot.image, &image);
  };
  if (!found(kept_)) {
    if (found(ahead_)) {
      keep_as_shown(std::exchange(ahead_, Kept{}));
    } else if (found(ahead_in_)) {
      keep_as_shown(std::exchange(ahead_in_, Kept{}));
    } else if (found(left_)) {
      std::swap(kept_, left_);
    } else {
      QPointF origin;
      QRectF bounds;
      image = drawn(now, state, ratio, true, origin, &bounds);
      if (image.isNull()) return;
      const bool whole = (QRegion(bounds.toAlignedRect()) - shared_->painting).isEmpty();
      keep_as_shown(Kept{QPixmapCache::insert(image), now, origin, shared_->painting, whole, ratio, state});
    }
  }
  const QPointF origin = kept_.origin + QPointF(now.dx() - kept_.drawn_with.dx(), now.dy() - kept_.drawn_with.dy());
  painter->save();
  painter->setWorldTransform(QTransform());
  // The image already holds the item's opacity.
  painter->setOpacity(1.0);
  // An unscaled blit looks the same either way; with smoothing asked for
  // Qt takes its slow, span by span path.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawPixmap(origin, image);
  painter->restore();
}

}  // namespace quorvel::ui
