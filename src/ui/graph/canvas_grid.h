#pragma once
// The canvas's grid: its spacing and theme colours, its lines, and the
// layers it is drawn from, kept per scale (the view's own and those readied
// for the next notch out and in) and filled ahead while the canvas is idle.

#include <QColor>
#include <QElapsedTimer>
#include <QLineF>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QTransform>
#include <optional>

#include "ui/painters/cached_layer.h"
#include "ui/painters/line_grid.h"

namespace quorvel::ui {

class CanvasGrid {
 public:
  // The size and spacing of the settings, the colours of the theme.
  CanvasGrid();

  int size() const { return size_; }
  int spacing() const { return spacing_; }
  // The theme's grid colours: "background_color" fills the canvas,
  // "line_color" draws its lines (every fifth half way to the background).
  const QColor& background() const { return background_; }
  const QPen& pen_light() const { return pen_light_; }
  const QPen& pen_dark() const { return pen_dark_; }
  bool is_opaque() const { return background_.alpha() == 255; }
  // The tile the layers repeat: a major cell.
  double period() const { return 5.0 * spacing_; }
  // Takes the theme's colours anew (the layers are the caller's to clear).
  void take_colors();

  // The minor and major grid lines drawn for an exposed scene rectangle.
  struct Lines {
    QList<QLineF> minor;
    QList<QLineF> major;
  };
  Lines lines_for(const QRectF& rect) const;
  // The background and lines drawn on `painter` over `rect` (without the
  // layers kept between repaints).
  void draw_lines(QPainter& painter, const QRectF& rect) const;
  // The grid painted over `rect` from the layer of the scale shown, reused
  // while only the view moves, or from the one readied for the view after
  // the next notch out (`ahead` 0) or in (1); `opaque`, `only`: as
  // CachedLayer::paint takes them.
  void paint_layer(QPainter& painter, const QRectF& rect, bool opaque, std::optional<int> ahead = std::nullopt,
                   const QRegion* only = nullptr);
  const CachedLayer& layer() const { return layer_; }
  const CachedLayer& ahead_layer(int way) const { return ahead_layers_[way]; }
  double ahead_scale(int way) const { return ahead_scales_[way]; }
  void set_ahead_scale(int way, double scale) { ahead_scales_[way] = scale; }
  // The view is shown at `scale`: the layer readied for it, if there is
  // one, becomes the view's (a notch onto its scale only blits it).
  void take_layer_of(double scale);
  void clear_layers();
  // The band around the view drawn into the view's layer, until the slice's
  // time on `clock` is up; false then.
  bool fill_band(const QElapsedTimer& clock);
  // The layer of `way` readied for the viewport's rectangle `seen` under
  // `view`, a step at a time while `clock` is in the first half of
  // `limit_ns`; false when it is not ready then.
  bool ready_ahead(int way, const QTransform& view, const QRectF& seen, QPainter::RenderHints hints,
                   const QElapsedTimer& clock, qint64 limit_ns = FILL_SLICE_NS);

  // A slice of the work done ahead while idle.
  static constexpr qint64 FILL_SLICE_NS = 1'000'000;
  // Device columns or rows of the lines' coverage one step readies at most
  // (each line across them is drawn: at the lowest zoom a few hundred).
  static constexpr int COVER_STEP = 512;
  // How long the last repaint spent on the grid (the benchmarks read it).
  double last_ms() const { return last_ms_; }
  void set_last_ms(double ms) { last_ms_ = ms; }

 private:
  // What the layers draw and fill with.
  CachedLayer::Draw drawing() const;
  CachedLayer::Fill fill();
  // The coverage of the lines the fill needs, readied in steps while idle.
  CachedLayer::Ready ready();
  // The grid's lines over a scene rectangle, minor then major.
  QList<LineGridPass> passes(const QRectF& rect) const;

  int size_ = 16000;
  int spacing_ = 20;
  QColor background_;
  QPen pen_light_;
  QPen pen_dark_;
  CachedLayer layer_;
  // The inside of the grid, filled from the coverage of its lines kept per
  // scale (the layers' fill).
  LineGridPattern pattern_;
  // Kept apart from the view's own, which a notch onto their scale takes.
  CachedLayer ahead_layers_[2];
  double ahead_scales_[2] = {0, 0};
  double layer_scale_ = 0;
  double last_ms_ = 0;
};

}  // namespace quorvel::ui
