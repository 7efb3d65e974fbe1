/*
 * Lets a test run real painting code and read back the calls it made. A QPainter opened on
 * RecordingDevice draws through the device's RecordingEngine, which gets state changes in
 * updateState and shapes in the draw methods. Each shape is stored with a copy of the state held
 * at that moment, so the list keeps the drawing order. The engine lives as long as its device, and
 * begin does not clear the list, so several painters in a row add to the same record.
 */
#pragma once
// A paint device that records what is drawn on it, shape by shape, with the
// pen, brush and clip in force: painters are checked against the exact
// strokes and fills they issue, not against antialiased pixels.

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <vector>

namespace quorvel::testing {

struct PaintOp {
  enum class Kind { path, rects, ellipse, lines, polygon } kind;
  // Pure geometry: the width of the pen is not included.
  QRectF bounds;       // of the shape, in the painter's coordinates
  QPainterPath shape;  // the path itself (path ops), otherwise empty
  QPen pen;
  QBrush brush;
  bool clipped = false;
  // Meaningful only while clipped is true, since switching clipping off leaves the last bounds in
  // place.
  QRectF clip_bounds;
};

class RecordingEngine : public QPaintEngine {
 public:
  // Claiming every feature keeps QPainter from emulating some and passing on altered shapes.
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  // Only the parts flagged dirty are valid in the state, so the rest must keep its earlier value.
  void updateState(const QPaintEngineState& state) override {
    const auto dirty = state.state();
    if (dirty & DirtyPen) pen_ = state.pen();
    if (dirty & DirtyBrush) brush_ = state.brush();
    if (dirty & DirtyClipPath) {
      clipped_ = state.clipOperation() != Qt::NoClip;
      clip_bounds_ = state.clipPath().boundingRect();
    }
    if (dirty & DirtyClipRegion) {
      clipped_ = state.clipOperation() != Qt::NoClip;
      clip_bounds_ = state.clipRegion().boundingRect();
    }
    if (dirty & DirtyClipEnabled) clipped_ = state.isClipEnabled();
  }

  void drawPath(const QPainterPath& path) override { add(PaintOp::Kind::path, path.boundingRect(), path); }
  void drawRects(const QRectF* rects, int count) override {
    // Qt may pass several rectangles in one call; each becomes an op of its own.
    for (int i = 0; i < count; ++i) add(PaintOp::Kind::rects, rects[i]);
  }
  void drawRects(const QRect* rects, int count) override {
    for (int i = 0; i < count; ++i) add(PaintOp::Kind::rects, QRectF(rects[i]));
  }
  void drawEllipse(const QRectF& rect) override { add(PaintOp::Kind::ellipse, rect); }
  void drawEllipse(const QRect& rect) override { add(PaintOp::Kind::ellipse, QRectF(rect)); }
  void drawLines(const QLineF* lines, int count) override {
    // Normalized, so a line drawn right to left has a positive width; a horizontal line has zero
    // height.
    for (int i = 0; i < count; ++i) add(PaintOp::Kind::lines, QRectF(lines[i].p1(), lines[i].p2()).normalized());
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
    QPolygonF polygon;
    for (int i = 0; i < count; ++i) polygon << points[i];
    add(PaintOp::Kind::polygon, polygon.boundingRect());
  }
  // Pure virtual in the base class and so required; pixmaps leave no op.
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

  std::vector<PaintOp> ops;

 private:
  void add(PaintOp::Kind kind, const QRectF& bounds, const QPainterPath& shape = {}) {
    ops.push_back({kind, bounds, shape, pen_, brush_, clipped_, clip_bounds_});
  }
  QPen pen_;
  QBrush brush_;
  bool clipped_ = false;
  QRectF clip_bounds_;
};

class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size = QSize(400, 400)) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<PaintOp>& ops() const { return engine_.ops; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() / 4;
      case PdmHeightMM: return size_.height() / 4;
      // The largest int, as the true number of colours does not fit.
      case PdmNumColors: return 0x7fffffff;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      // Qt expects this ratio as a scaled integer; the factor itself stands for 1.
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
  // Mutable because paintEngine is const but must return a pointer through which the painter can
  // draw.
  mutable RecordingEngine engine_;
};

// The colour stops of a gradient brush (empty for other brushes).
inline QGradientStops stops_of(const QBrush& brush) {
  return brush.gradient() ? brush.gradient()->stops() : QGradientStops();
}

}  // namespace quorvel::testing
