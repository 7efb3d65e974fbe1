#pragma once
// A drawing that depends only on where it lands (the canvas grid), kept as a
// device-pixel image between repaints: a repaint of the same part of the
// scene under the same transform blits the image instead of drawing again.
// The image holds exactly what the drawing gives over that part, so what
// shows differs from drawing directly only by the rounding of one blend.
// Only for raster painters at one device pixel per pixel, without rotation,
// shear, opacity or another composition mode; everything else is drawn
// directly.

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRectF>
#include <QTransform>
#include <functional>

namespace quorvel::ui {

class CachedLayer {
 public:
  // Draws the content over a scene rectangle on the painter given.
  using Draw = std::function<void(QPainter& painter, const QRectF& scene_rect)>;

  // A layer larger than this many pixels is not kept (exports, prints).
  static constexpr long long MAX_PIXELS = 4096LL * 4096LL;

  // Paints `draw` over `rect` (scene coordinates of the painter's transform)
  // through the layer where it can, else directly.
  void paint(QPainter& painter, const QRectF& rect, const Draw& draw);
  // Forgets the layer (its content changed, or its memory is better freed).
  void clear() { layer_ = QImage(); }

  bool has_layer() const { return !layer_.isNull(); }
  // How often the layer was drawn anew.
  int redraw_count() const { return redraw_count_; }

 private:
  static bool can_cache(const QPainter& painter);

  QImage layer_;
  QTransform transform_;  // the painter transform the layer was drawn under
  QRectF rect_;           // the scene rectangle it was drawn over
  QPainter::RenderHints hints_;
  QPoint origin_;         // device position of the layer's pixel (0, 0)
  int redraw_count_ = 0;
};

}  // namespace quorvel::ui
