// The canvas's grid: its lines and theme colours, and the layers it is
// drawn from per scale.

#include "ui/graph/canvas_grid.h"

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

int grid_setting(const char* key, int fallback) {
  auto config = DataManager::get_data("app_config");
  const ordered_json* value = theme::find_member(*config, {"grid", key});
  return value && value->is_number() ? value->get<int>() : fallback;
}

QColor theme_grid_color(const char* key, const char* fallback) {
  auto theme = DataManager::get_data("theme");
  const ordered_json* value = theme::find_member(*theme, {"components", "node_graph", "grid", key});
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

// ---- the grid ---------------------------------------------------------------------------------

CanvasGrid::CanvasGrid() : size_(grid_setting("size", 16000)), spacing_(grid_setting("spacing", 20)) {
  take_colors();
}

CanvasGrid::Lines CanvasGrid::lines_for(const QRectF& rect) const {
  Lines lines;
  const long long spacing = spacing_;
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

void CanvasGrid::take_colors() {
  background_ = theme_grid_color("background_color", "#141417");
  const QColor line = theme_grid_color("line_color", "#26262b");
  // Every fifth line half way to the background: the grid's look as it
  // ships.
  const QColor major((line.red() + background_.red()) / 2, (line.green() + background_.green()) / 2,
                     (line.blue() + background_.blue()) / 2, line.alpha());
  pen_light_ = QPen(line);
  pen_dark_ = QPen(major);
}

QList<LineGridPass> CanvasGrid::passes(const QRectF& rect) const {
  Lines lines = lines_for(rect);
  return {{pen_light_, std::move(lines.minor)}, {pen_dark_, std::move(lines.major)}};
}

void CanvasGrid::draw_lines(QPainter& painter, const QRectF& rect) const {
  const QList<LineGridPass> passes = this->passes(rect);
  // Into an image (the kept grid's), from the coverage of a row and a column
  // of the lines: a view zoomed out holds a thousand lines, each drawn over
  // the whole of it otherwise.
  if (draw_line_grid(painter, rect, background_, passes)) return;
  // In whole device pixels: the edges of an exposed rectangle would
  // otherwise blend with what lies under them.
  const QRect device_area = painter.deviceTransform().mapRect(rect).toAlignedRect();
  painter.save();
  painter.resetTransform();
  painter.fillRect(device_area, background_);
  painter.restore();
  for (const LineGridPass& pass : passes) {
    painter.setPen(pass.pen);
    painter.drawLines(pass.lines);
  }
}

CachedLayer::Draw CanvasGrid::drawing() const {
  return [this](QPainter& target, const QRectF& area) { draw_lines(target, area); };
}

CachedLayer::Fill CanvasGrid::fill() {
  return [this](QImage& image, QPoint at, const QRect& device_area, const QTransform& world,
                QPainter::RenderHints hints) {
    return pattern_.fill(image, at, device_area, world, hints, background_,
                         [this](const QRectF& rect) { return passes(rect); });
  };
}

void CanvasGrid::paint_layer(QPainter& painter, const QRectF& rect, bool opaque, std::optional<int> ahead,
                             const QRegion* only) {
  CachedLayer& layer = ahead ? ahead_layers_[*ahead] : layer_;
  layer.paint(painter, rect, period(), drawing(), opaque, fill(), only);
}

CachedLayer::Ready CanvasGrid::ready() {
  return [this](const QRect& device_area, const QTransform& world, QPainter::RenderHints hints) {
    return pattern_.cover_ahead(
        device_area, world, hints, background_, [this](const QRectF& rect) { return passes(rect); }, COVER_STEP);
  };
}

bool CanvasGrid::fill_band(const QElapsedTimer& clock) {
  const CachedLayer::Draw draw = drawing();
  const CachedLayer::Fill fill = this->fill();
  const CachedLayer::Ready ready = this->ready();
  while (layer_.fill_ahead(draw, fill, ready))
    if (clock.nsecsElapsed() >= FILL_SLICE_NS) return false;
  return true;
}

bool CanvasGrid::ready_ahead(int way, const QTransform& view, const QRectF& seen, QPainter::RenderHints hints,
                             const QElapsedTimer& clock, qint64 limit_ns) {
  const double scale = view.m11();
  // The layer the last notch left may be the one this way's notch wants.
  if (ahead_scales_[way] != scale && ahead_scales_[1 - way] == scale) {
    std::swap(ahead_layers_[0], ahead_layers_[1]);
    std::swap(ahead_scales_[0], ahead_scales_[1]);
  }
  ahead_scales_[way] = scale;
  const CachedLayer::Draw draw = drawing();
  const CachedLayer::Fill fill = this->fill();
  const CachedLayer::Ready ready = this->ready();
  if (ahead_layers_[way].prepared(seen, view, hints, period(), is_opaque())) return true;
  // No step starts in the second half of the slice: the last one where a
  // tile repeats (its edges drawn) takes a few milliseconds.
  const qint64 last_start = limit_ns / 2;
  if (clock.nsecsElapsed() >= last_start) return false;
  while (ahead_layers_[way].prepare(seen, view, hints, period(), draw, is_opaque(), fill, ready))
    if (clock.nsecsElapsed() >= last_start) return false;
  return true;
}

void CanvasGrid::take_layer_of(double scale) {
  if (layer_scale_ == scale) return;
  for (int way = 0; way < 2; ++way)
    if (ahead_scales_[way] == scale) {
      std::swap(layer_, ahead_layers_[way]);
      std::swap(layer_scale_, ahead_scales_[way]);
      return;
    }
  layer_scale_ = scale;
}

void CanvasGrid::clear_layers() {
  layer_.clear();
  pattern_.clear();
  for (int way = 0; way < 2; ++way) {
    ahead_layers_[way].clear();
    ahead_scales_[way] = 0;
  }
}

}  // namespace quorvel::ui
