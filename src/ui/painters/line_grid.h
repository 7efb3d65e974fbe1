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
#include <QLineF>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QRectF>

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
// background or pen that is not opaque; the caller then draws the lines.
bool draw_line_grid(QPainter& painter, const QRectF& rect, const QColor& background,
                    const QList<LineGridPass>& passes);

}  // namespace quorvel::ui
