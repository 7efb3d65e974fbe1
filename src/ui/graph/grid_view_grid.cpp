// The canvas's grid: its lines and theme colours, the background drawn from
// a kept layer per scale, filled ahead while idle, and the layers kept for
// the scales of the next notch out and in.

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/common/once_later.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/painters/line_grid.h"

namespace quorvel::ui {

using namespace grid_view_internal;

namespace {

QColor theme_grid_color(const char* key, const char* fallback) {
  auto theme = DataManager::get_data("theme");
  const ordered_json* value = at_path(*theme, {"components", "node_graph", "grid", key});
  if (value && value->is_string()) return ColorUtils::parse_color(value->get<std::string>());
  // A theme without its grid colours still gets a canvas.
  return QColor(fallback);
}

// Python's floored modulo for a positive divisor.
long long floor_mod(long long value, long long divisor) {
  long long r = value % divisor;
  return r < 0 ? r + divisor : r;
}

}  // namespace

// ---- grid ---------------------------------------------------------------------------------------

GridView::GridLines GridView::grid_lines_for(const QRectF& rect) const {
  GridLines lines;
  const long long spacing = grid_spacing_;
  if (spacing <= 0) return lines;
  const long long major = 5 * spacing;
  const long long left_edge = static_cast<long long>(std::trunc(rect.left()));
  const long long top_edge = static_cast<long long>(std::trunc(rect.top()));
  const long long right = static_cast<long long>(std::trunc(rect.right()));
  const long long bottom = static_cast<long long>(std::trunc(rect.bottom()));
  const long long left = left_edge - floor_mod(left_edge, spacing);
  const long long top = top_edge - floor_mod(top_edge, spacing);
  for (long long x = left; x < right; x += spacing)
    (floor_mod(x, major) == 0 ? lines.major : lines.minor)
        .append(QLineF(double(x), rect.top(), double(x), rect.bottom()));
  for (long long y = top; y < bottom; y += spacing)
    (floor_mod(y, major) == 0 ? lines.major : lines.minor)
        .append(QLineF(rect.left(), double(y), rect.right(), double(y)));
  return lines;
}

void GridView::take_grid_colors() {
  grid_background_ = theme_grid_color("background_color", "#141417");
  const QColor line = theme_grid_color("line_color", "#26262b");
  // Every fifth line half way to the background: the grid's look as it
  // ships.
  const QColor major((line.red() + grid_background_.red()) / 2, (line.green() + grid_background_.green()) / 2,
                     (line.blue() + grid_background_.blue()) / 2, line.alpha());
  grid_pen_light_ = QPen(line);
  grid_pen_dark_ = QPen(major);
}

QList<LineGridPass> GridView::grid_passes(const QRectF& rect) const {
  GridLines lines = grid_lines_for(rect);
  return {{grid_pen_light_, std::move(lines.minor)}, {grid_pen_dark_, std::move(lines.major)}};
}

void GridView::draw_grid_lines(QPainter& painter, const QRectF& rect) const {
  const QList<LineGridPass> passes = grid_passes(rect);
  // Into an image (the kept grid's), from the coverage of a row and a column
  // of the lines: a view zoomed out holds a thousand lines, each drawn over
  // the whole of it otherwise.
  if (draw_line_grid(painter, rect, grid_background_, passes)) return;
  // In whole device pixels: the edges of an exposed rectangle would
  // otherwise blend with what lies under them.
  const QRect device_area = painter.deviceTransform().mapRect(rect).toAlignedRect();
  painter.save();
  painter.resetTransform();
  painter.fillRect(device_area, grid_background_);
  painter.restore();
  for (const LineGridPass& pass : passes) {
    painter.setPen(pass.pen);
    painter.drawLines(pass.lines);
  }
}

void GridView::drawBackground(QPainter* painter, const QRectF& rect) {
  if (painter->device() == viewport() && !drawing_frame_) {
    const NodeDrawingCache::Inherited state = NodeDrawingCache::Inherited::of(*painter);
    if (viewport_painter_state_ != state) viewport_painter_state_ = state;
  }
  // Thousands of thin antialiased lines cost more than the rest of a
  // repaint: they are drawn once per scale (a tile of major cells, or the
  // newly exposed part of the view) and blitted while the view scrolls.
  QElapsedTimer clock;
  clock.start();
  take_grid_layer_of(painter->worldTransform().m11());
  grid_layer_.paint(*painter, rect, 5.0 * grid_spacing_, grid_drawing(), grid_background_.alpha() == 255, grid_fill());
  background_ms_ = double(clock.nsecsElapsed()) / 1e6;
  fill_grid_later();
}

CachedLayer::Draw GridView::grid_drawing() const {
  return [this](QPainter& target, const QRectF& area) { draw_grid_lines(target, area); };
}

CachedLayer::Fill GridView::grid_fill() {
  return [this](QImage& image, QPoint at, const QRect& device_area, const QTransform& world,
                QPainter::RenderHints hints) {
    return grid_pattern_.fill(image, at, device_area, world, hints, grid_background_,
                              [this](const QRectF& rect) { return grid_passes(rect); });
  };
}

void GridView::fill_grid_later() {
  once_when_idle(this, grid_fill_scheduled_, [this] { fill_grid_slice(); });
}

void GridView::fill_grid_slice() {
  if (!isVisible()) return;
  QElapsedTimer clock;
  clock.start();
  const CachedLayer::Draw draw = grid_drawing();
  const CachedLayer::Fill fill = grid_fill();
  while (grid_layer_.fill_ahead(draw, fill))
    if (clock.nsecsElapsed() >= GRID_FILL_SLICE_NS) {
      fill_grid_later();
      return;
    }
  if (!ready_grids_ahead(draw, fill, clock)) fill_grid_later();
}

bool GridView::ready_grids_ahead(const CachedLayer::Draw& draw, const CachedLayer::Fill& fill,
                                 const QElapsedTimer& clock) {
  const std::optional<QTransform> next_views[2] = {view_after_notch(ZOOM_OUT_FACTOR), view_after_notch(ZOOM_IN_FACTOR)};
  for (int way = 0; way < 2; ++way) {
    const std::optional<QTransform>& next = next_views[way];
    if (!next || frames_can_draw(*next)) continue;
    const double scale = next->m11();
    // The layer the last notch left may be the one this way's notch wants.
    if (ahead_grid_scales_[way] != scale && ahead_grid_scales_[1 - way] == scale) {
      std::swap(ahead_grid_layers_[0], ahead_grid_layers_[1]);
      std::swap(ahead_grid_scales_[0], ahead_grid_scales_[1]);
    }
    ahead_grid_scales_[way] = scale;
    // The part the repaint after the notch exposes: all of the viewport.
    const QRectF seen = exposed_scene_rect(*next, viewport()->rect());
    while (ahead_grid_layers_[way].prepare(seen, *next, renderHints(), 5.0 * grid_spacing_, draw,
                                           grid_background_.alpha() == 255, fill))
      if (clock.nsecsElapsed() >= GRID_FILL_SLICE_NS) return false;
  }
  return true;
}

void GridView::take_grid_layer_of(double scale) {
  if (grid_layer_scale_ == scale) return;
  for (int way = 0; way < 2; ++way)
    if (ahead_grid_scales_[way] == scale) {
      std::swap(grid_layer_, ahead_grid_layers_[way]);
      std::swap(grid_layer_scale_, ahead_grid_scales_[way]);
      return;
    }
  grid_layer_scale_ = scale;
}

void GridView::clear_grid_layers() {
  grid_layer_.clear();
  grid_pattern_.clear();
  for (int way = 0; way < 2; ++way) {
    ahead_grid_layers_[way].clear();
    ahead_grid_scales_[way] = 0;
  }
}

}  // namespace quorvel::ui
