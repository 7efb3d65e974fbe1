#include "ui/graph/node_drawing_cache.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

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
  // Three viewports of 4-byte pixels, above what the rest of the program
  // keeps there (Qt's own 10 MB).
  const qint64 kilobytes = 10 * 1024 + 3 * pixels * 4 / 1024;
  if (QPixmapCache::cacheLimit() < kilobytes) QPixmapCache::setCacheLimit(int(std::min<qint64>(kilobytes, 1 << 20)));
}

NodeDrawingCache::~NodeDrawingCache() { QPixmapCache::remove(image_); }

void NodeDrawingCache::sourceChanged(ChangeFlags) {
  QPixmapCache::remove(image_);
  image_ = QPixmapCache::Key();
}

void NodeDrawingCache::forget_unless_scale(double scale) {
  if (image_.isValid() && drawn_with_.m11() != scale) sourceChanged(ChangeFlags());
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

void NodeDrawingCache::draw(QPainter* painter) {
  QPaintDevice* device = painter->device();
  // In low detail a node is its body and header band, drawn as the nodes
  // without items are drawn beside it.
  if (!device || device->devType() != QInternal::Widget || painting_.isEmpty() || is_low_detail(*painter))
    return drawSource(painter);
  const QTransform now = painter->worldTransform();
  const double ratio = device->devicePixelRatio();
  const Inherited state = Inherited::of(*painter);

  QPixmap image;
  QPointF origin;
  const QPointF moved = origin_ + QPointF(now.dx() - drawn_with_.dx(), now.dy() - drawn_with_.dy());
  // A node the repaint did not hold whole was drawn without the children
  // outside it: that image serves the same view over the same region only.
  // Qt places glyphs that start left of or above the viewport a fraction of
  // a pixel otherwise: a whole image moved past those edges is drawn again.
  // The painter state the children inherit (the viewport's font above all)
  // must be the one the image was drawn with.
  const bool reusable = image_.isValid() && moved_by_whole_pixels(drawn_with_, now, ratio) &&
                        state == drawn_state_ && ratio == drawn_ratio_ &&
                        ((whole_ && moved.x() >= 0 && moved.y() >= 0) ||
                         (now == drawn_with_ && (painting_ - drawn_in_).isEmpty()));
  if (reusable && QPixmapCache::find(image_, &image)) {
    origin = moved;
  } else {
    // The node's glow and shadow reach past its bounds.
    const QRectF painted =
        sourceBoundingRect(Qt::LogicalCoordinates) |
        QRectF(QPointF(0, 0), node_.painted_size()).marginsAdded(NodePainter::painted_outside(node_));
    const QRectF bounds = now.mapRect(painted).adjusted(-1, -1, 1, 1);
    if (bounds.isEmpty()) return;
    // A node past the viewport's left or top edge is kept from that edge on,
    // where the image's coordinates are the viewport's.
    origin = QPointF(std::max(0.0, std::floor(bounds.left() * ratio) / ratio),
                     std::max(0.0, std::floor(bounds.top() * ratio) / ratio));
    const QSize size(int(std::ceil((bounds.right() - origin.x()) * ratio)),
                     int(std::ceil((bounds.bottom() - origin.y()) * ratio)));
    if (size.isEmpty()) return;
    image = QPixmap(size);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter into(&image);
      // What a child draws without setting it comes from the painter, which
      // the view began with its viewport's font and palette.
      state.give(into);
      into.setWorldTransform(now * QTransform::fromTranslate(-origin.x(), -origin.y()));
      drawSource(&into);
    }
    QPixmapCache::remove(image_);
    image_ = QPixmapCache::insert(image);
    drawn_with_ = now;
    drawn_state_ = state;
    drawn_ratio_ = ratio;
    drawn_in_ = painting_;
    whole_ = (QRegion(bounds.toAlignedRect()) - painting_).isEmpty();
    origin_ = origin;
  }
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
