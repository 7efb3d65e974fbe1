#include "ui/painters/cached_layer.h"

#include <QPaintEngine>

namespace quorvel::ui {

bool CachedLayer::can_cache(const QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  if (painter.combinedTransform() != painter.worldTransform()) return false;
  const QTransform world = painter.worldTransform();
  if (world.type() > QTransform::TxScale) return false;
  // Device pixels finer than the painter's (a high-density screen): the
  // layer would have to be scaled; drawn directly instead.
  const QTransform device = painter.deviceTransform();
  if (device.m11() != world.m11() || device.m22() != world.m22() || device.type() > QTransform::TxScale) return false;
  return painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void CachedLayer::paint(QPainter& painter, const QRectF& rect, const Draw& draw) {
  if (!can_cache(painter)) {
    draw(painter, rect);
    return;
  }
  const QTransform transform = painter.worldTransform();
  // Two pixels around the exposed part hold the antialiased edges of lines
  // that lie on its border.
  const QRect area = transform.mapRect(rect).toAlignedRect().adjusted(-2, -2, 2, 2);
  if (static_cast<long long>(area.width()) * area.height() > MAX_PIXELS) {
    clear();
    draw(painter, rect);
    return;
  }
  if (layer_.isNull() || transform != transform_ || rect != rect_ || painter.renderHints() != hints_) {
    if (layer_.size() != area.size()) layer_ = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer_.fill(Qt::transparent);
    transform_ = transform;
    rect_ = rect;
    hints_ = painter.renderHints();
    origin_ = area.topLeft();
    ++redraw_count_;
    QPainter layer_painter(&layer_);
    layer_painter.setRenderHints(hints_, true);
    layer_painter.setTransform(transform * QTransform::fromTranslate(-origin_.x(), -origin_.y()));
    draw(layer_painter, rect);
  }
  painter.save();
  painter.setWorldTransform(QTransform());
  painter.drawImage(origin_, layer_);
  painter.restore();
}

}  // namespace quorvel::ui
