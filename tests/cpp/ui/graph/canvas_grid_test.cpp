// The canvas's grid through its own interface: the lines of an exposed
// rectangle (every fifth one major, wherever the rectangle lies); the
// layers readied while idle for the next notch out and in, which the view
// takes when it lands on their scale without drawing them again, the layer
// the view leaves serving the notch back; the band around the view drawn in
// bounded steps until none is left, a pan bringing more; and the layers let
// go.

#include "ui/graph/canvas_grid.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cmath>
#include <set>

#include "ui/graph/grid_view.h"

namespace quorvel::ui {
namespace {

TEST(CanvasGrid, TheLinesOfARectangleAreEverySpacingWithEveryFifthMajor) {
  CanvasGrid grid;
  const int spacing = grid.spacing();
  ASSERT_GT(spacing, 0);
  for (const QRectF& rect : {QRectF(0, 0, 500, 300), QRectF(-1234.5, 777.25, 333, 211), QRectF(7, -3, 1, 1),
                             QRectF(-20.0 * spacing, -20.0 * spacing, 40.0 * spacing, 3.0 * spacing)}) {
    SCOPED_TRACE(rect.x());
    const CanvasGrid::Lines lines = grid.lines_for(rect);
    std::set<long long> xs, ys;
    for (const bool major : {false, true})
      for (const QLineF& line : major ? lines.major : lines.minor) {
        const bool vertical = line.x1() == line.x2();
        const double at = vertical ? line.x1() : line.y1();
        EXPECT_EQ(std::fmod(at, spacing), 0.0);
        EXPECT_EQ(std::fmod(at, 5.0 * spacing) == 0.0, major) << at;
        // Across the whole rectangle.
        if (vertical)
          EXPECT_EQ(QLineF(line.x1(), rect.top(), line.x1(), rect.bottom()), line);
        else
          EXPECT_EQ(QLineF(rect.left(), line.y1(), rect.right(), line.y1()), line);
        (vertical ? xs : ys).insert((long long)at);
      }
    // Each grid position from the first at or before the rectangle's start
    // to the last before its end, once.
    const auto expected = [&](double from, double to) {
      std::set<long long> all;
      const long long start = (long long)std::trunc(from), end = (long long)std::trunc(to);
      long long first = start - ((start % spacing) + spacing) % spacing;
      for (long long at = first; at < end; at += spacing) all.insert(at);
      return all;
    };
    EXPECT_EQ(xs, expected(rect.left(), rect.right()));
    EXPECT_EQ(ys, expected(rect.top(), rect.bottom()));
  }
}

// A viewport of 640 x 480 device pixels painted through the grid's layers
// as the view paints them.
class CanvasGridLayers : public ::testing::Test {
 protected:
  static constexpr QPainter::RenderHints HINTS = QPainter::Antialiasing;
  CanvasGrid grid;
  QImage viewport{640, 480, QImage::Format_ARGB32_Premultiplied};

  static QTransform at(double scale, QPointF offset = {}) {
    return QTransform::fromScale(scale, scale) * QTransform::fromTranslate(offset.x(), offset.y());
  }
  QRectF seen(const QTransform& view) const { return view.inverted().mapRect(QRectF(viewport.rect())); }
  void paint(const QTransform& view) {
    QPainter painter(&viewport);
    // These hints alone (a painter starts with some of its own).
    painter.setRenderHints(painter.renderHints(), false);
    painter.setRenderHints(HINTS);
    painter.setWorldTransform(view);
    grid.take_layer_of(view.m11());
    grid.paint_layer(painter, seen(view), grid.is_opaque());
  }
  // Readied in as many slices as it takes.
  bool ready(int way, const QTransform& view) {
    for (int slice = 0; slice < 10000; ++slice) {
      QElapsedTimer clock;
      clock.start();
      if (grid.ready_ahead(way, view, seen(view), HINTS, clock, qint64(1) << 40)) return true;
    }
    return false;
  }
  // Whether it is ready already: a slice with no time left takes no step.
  bool ready_already(int way, const QTransform& view) {
    QElapsedTimer clock;
    clock.start();
    return grid.ready_ahead(way, view, seen(view), HINTS, clock, 0);
  }
};

TEST_F(CanvasGridLayers, ANotchOntoAReadiedScaleTakesItsLayerAndTheLayerLeftServesTheNotchBack) {
  const double out = GridView::ZOOM_OUT_FACTOR, in = GridView::ZOOM_IN_FACTOR;
  const QTransform shown = at(1.0, {-33, 12});
  paint(shown);
  EXPECT_FALSE(ready_already(0, at(out)));
  ASSERT_TRUE(ready(0, at(out)));
  ASSERT_TRUE(ready(1, at(in)));
  EXPECT_TRUE(ready_already(0, at(out)));
  EXPECT_TRUE(ready_already(1, at(in)));
  EXPECT_EQ(grid.ahead_scale(0), out);
  EXPECT_EQ(grid.ahead_scale(1), in);

  // The notch out: the view's layer is the one readied, not drawn again
  // (readying draws in steps, which a redraw does not count).
  const int readied = grid.ahead_layer(0).redraw_count();
  EXPECT_EQ(grid.layer().redraw_count(), 1);
  paint(at(out));
  EXPECT_EQ(grid.layer().redraw_count(), readied);
  EXPECT_EQ(grid.ahead_scale(0), 1.0) << "the layer of the scale left is kept";

  // From there the notch back in wants the layer just left: it is ready
  // at once; the next notch out needs a layer of its own.
  EXPECT_TRUE(ready_already(1, shown)) << "the layer left serves the notch back";
  EXPECT_EQ(grid.ahead_scale(1), 1.0);
  EXPECT_FALSE(ready_already(0, at(out * out)));
  ASSERT_TRUE(ready(0, at(out * out)));
  paint(shown);
  EXPECT_EQ(grid.layer().redraw_count(), 1) << "back at the first scale, its first layer";

  grid.clear_layers();
  EXPECT_FALSE(ready_already(0, at(out)));
  EXPECT_FALSE(ready_already(1, at(in)));
  EXPECT_FALSE(grid.layer().has_layer());
}

TEST_F(CanvasGridLayers, TheBandAroundTheViewIsDrawnInBoundedStepsUntilNoneIsLeft) {
  // A scale whose period spans no whole pixels: the layer is the view's
  // image with a band around it, not a tile.
  const double scale = GridView::ZOOM_OUT_FACTOR * GridView::ZOOM_OUT_FACTOR;
  const auto band_steps = [&] {
    int steps = 0;
    for (; steps < 10000; ++steps) {
      // A slice out of time: one step at most.
      QElapsedTimer clock;
      clock.start();
      while (clock.nsecsElapsed() < CanvasGrid::FILL_SLICE_NS) {
      }
      if (grid.fill_band(clock)) break;
    }
    return steps;
  };
  paint(at(scale, {-101, 37}));
  ASSERT_FALSE(grid.layer().tiled());
  EXPECT_GT(band_steps(), 1) << "a band is more than one step";
  EXPECT_EQ(band_steps(), 0) << "nothing is left";
  // A pan within the band is painted from it, and brings more band.
  paint(at(scale, {-101 - 200, 37 + 100}));
  EXPECT_GT(band_steps(), 0);
  EXPECT_EQ(band_steps(), 0);
}

}  // namespace
}  // namespace quorvel::ui
