#pragma once
// A grid of horizontal and vertical lines over an opaque background, drawn
// into an image the way QPainter draws it, without drawing every line over
// the whole area: a line that spans the area covers each pixel across it the
// same way all along it, so the coverage of one row of the vertical lines
// and of one column of the horizontal ones (and of the few rows and columns
// at the area's edges, where a line begins or ends) is drawn by QPainter,
// and each pixel is blended from those as QPainter blends a solid pen, line
// after line in the order drawLines draws them.

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::ui {

struct LineGridPass {
  QPen pen;
  QList<QLineF> lines;  // each horizontal or vertical, spanning the area
};

// Fills the device pixels of `rect` (scene coordinates of the painter's
// transform) with `background` and draws the passes over it, in order, the
// vertical lines of a pass before its horizontal ones, as drawLines draws
// them. False (nothing drawn) where it cannot: a painter on anything but an
// image at one device pixel per pixel, with rotation, shear, clipping,
// opacity or another composition mode, without antialiasing, or a
// background or pen that is not opaque, and over an area a few pixels
// across, where drawing the lines costs less; the caller then draws the
// lines (which gives the same pixels).
bool draw_line_grid(QPainter& painter, const QRectF& rect, const QColor& background,
                    const QList<LineGridPass>& passes);

// The same grid where its lines run on past every side of the pixels drawn
// (the inside of a larger drawing), kept for a few scales (the view's and
// those a wheel notch reaches), each under one place within a pixel: the
// coverage of each device column by the vertical lines and of each row by
// the horizontal ones is drawn by QPainter once, as far as the pixels asked
// for reach, and a view that moves by whole pixels fills what it brings in
// from those alone.
class LineGridPattern {
 public:
  // The passes of lines over a scene rectangle, as draw_line_grid takes
  // them.
  using Lines = std::function<QList<LineGridPass>(const QRectF& scene_rect)>;

  // Fills the device pixels `device_area` (under `world`) into `image`, the
  // first of them at its pixel `at`, with what the lines over a rectangle
  // reaching far around them give there. False (nothing filled) where
  // draw_line_grid could not draw them. Its owner clears it when the lines'
  // pens change.
  bool fill(QImage& image, QPoint at, const QRect& device_area, const QTransform& world, QPainter::RenderHints hints,
            const QColor& background, const Lines& lines);
  // Readies what `fill` needs of the coverage for `device_area` (under
  // `world`), at most `most` columns or rows more per call: false when it
  // covered some (more may be left), true once nothing is left to cover
  // (or where fill cannot use it), so that a fill of a long new span comes
  // in steps.
  bool cover_ahead(const QRect& device_area, const QTransform& world, QPainter::RenderHints hints,
                   const QColor& background, const Lines& lines, int most);
  void clear() { scales_.clear(); }

 private:
  // What the lines of each pass put on the pixels of one device column (the
  // vertical ones) or row (the horizontal ones): where two neighbours cover
  // one pixel, the one drawn first and the other.
  struct Coverage {
    std::vector<uint> first, second;
  };
  // The columns (or rows) from `low` on whose coverage is known, one entry
  // per pass.
  struct Axis {
    int low = 0;
    int count = 0;
    std::vector<Coverage> passes;
  };
  // What is known under one transform (its device pixels are the columns
  // and rows of the axes).
  struct Scale {
    QTransform base;
    QPainter::RenderHints hints;
    QRgb background = 0;
    Axis columns, rows;
    std::uint64_t used = 0;
  };
  static constexpr size_t SCALES = 3;
  static bool fillable(const QTransform& world, QPainter::RenderHints hints, const QColor& background);
  // `device_area` under `world` in the device pixels of `scale`'s base.
  static QRect in_base(const Scale& scale, const QTransform& world, const QRect& device_area);
  Scale& scale_for(const QTransform& world, QPainter::RenderHints hints, const QColor& background);
  // Makes the coverage of [from, to) known (extending what is known);
  // false where a pen is not opaque.
  static bool cover(const Scale& scale, Axis& axis, bool vertical, int from, int to, const Lines& lines);
  static bool cover_part(const Scale& scale, bool vertical, int from, int to, const Lines& lines,
                         std::vector<Coverage>& into);

  std::vector<Scale> scales_;
  std::uint64_t uses_ = 0;
};

}  // namespace quorvel::ui
