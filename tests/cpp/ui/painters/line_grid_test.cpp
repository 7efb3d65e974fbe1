// The grid of lines drawn from their coverage: over an area (draw_line_grid)
// and from the coverage kept per scale (LineGridPattern), against QPainter
// drawing every line, at the scales wheel notches from zoom 1 reach.

#include "ui/painters/line_grid.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

const QColor GROUND("#141417");
const QPen MINOR(QColor("#26262b"));
const QPen MAJOR(QColor("#1d1d21"));

long long floor_mod(long long value, long long divisor) {
  const long long r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// The canvas's grid over a scene rectangle: a line every 20 units, every
// fifth a major one, each spanning the rectangle.
QList<LineGridPass> grid_over(const QRectF& rect) {
  QList<QLineF> minor, major;
  const long long left_edge = static_cast<long long>(std::trunc(rect.left()));
  const long long top_edge = static_cast<long long>(std::trunc(rect.top()));
  const long long right = static_cast<long long>(std::trunc(rect.right()));
  const long long bottom = static_cast<long long>(std::trunc(rect.bottom()));
  for (long long x = left_edge - floor_mod(left_edge, 20); x < right; x += 20)
    (floor_mod(x, 100) ? minor : major).append(QLineF(double(x), rect.top(), double(x), rect.bottom()));
  for (long long y = top_edge - floor_mod(top_edge, 20); y < bottom; y += 20)
    (floor_mod(y, 100) ? minor : major).append(QLineF(rect.left(), double(y), rect.right(), double(y)));
  return {{MINOR, minor}, {MAJOR, major}};
}

// `size` device pixels under `world` with every line of a rectangle
// reaching `margin` pixels past them drawn by QPainter.
QImage lines_drawn(QSize size, const QTransform& world, int margin) {
  QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
  image.fill(GROUND);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QTransform to_image = world * QTransform::fromTranslate(margin, margin);
  painter.setTransform(to_image);
  for (const LineGridPass& pass : grid_over(to_image.inverted().mapRect(QRectF(image.rect())))) {
    painter.setPen(pass.pen);
    painter.drawLines(pass.lines);
  }
  painter.end();
  return image.copy(QRect(QPoint(margin, margin), size));
}

// How many pixels two images of one size differ in.
int pixels_apart(const QImage& a, const QImage& b) {
  int apart = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) apart += a.pixel(x, y) != b.pixel(x, y);
  return apart;
}

const std::vector<int> NOTCHES = {-9, -4, -1, 0, 1, 2, 3, 5, 8, 11, 14, 16, 18};

double scale_after(int notches_out) { return std::pow(1.0 / 1.15, notches_out); }

TEST(LineGridTest, DrawsAnAreaAsQPainterDrawsItsLines) {
  // Areas wide and thin (the thin ones are left to the caller's lines).
  struct Case {
    QSize size;
    bool drawn;
  };
  for (const int notches : NOTCHES)
    for (const Case& c :
         {Case{{400, 300}, true}, Case{{30, 300}, true}, Case{{10, 300}, false}, Case{{400, 8}, false}}) {
      SCOPED_TRACE(::testing::Message() << notches << " notches out, " << c.size.width() << "x" << c.size.height());
      const QTransform world(scale_after(notches), 0, 0, scale_after(notches), -1234.5, 777.5);
      const QRectF rect = world.inverted().mapRect(QRectF(QPointF(0, 0), QSizeF(c.size)));
      QImage image(c.size, QImage::Format_RGB32);
      image.fill(Qt::red);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setTransform(world);
      ASSERT_EQ(draw_line_grid(painter, rect, GROUND, grid_over(rect)), c.drawn);
      painter.end();
      if (!c.drawn) continue;
      QImage direct(c.size, QImage::Format_RGB32);
      direct.fill(GROUND);
      QPainter lines(&direct);
      lines.setRenderHint(QPainter::Antialiasing);
      lines.setTransform(world);
      for (const LineGridPass& pass : grid_over(rect)) {
        lines.setPen(pass.pen);
        lines.drawLines(pass.lines);
      }
      lines.end();
      EXPECT_EQ(pixels_apart(image, direct), 0);
    }
}

// A view filled whole, then moved by whole pixels every way (the coverage
// kept reused and extended past each side): each fill shows what QPainter
// draws there, the lines running on past the view. The view starts at the
// origin's pixel centre, a quarter past, and with lines just past its right
// and bottom edges (as wide as the scale makes them, reaching into it).
TEST(LineGridTest, APatternFillsEachViewMovedByWholePixelsAsTheLinesDrawThere) {
  const QSize view(300, 200);
  for (const int notches : NOTCHES)
    for (const int start : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << notches << " notches out, start " << start);
      const double scale = scale_after(notches);
      LineGridPattern pattern;
      const double past = 1 + 0.4 * std::min(scale, 1.0);
      QPointF offset = start == 0   ? QPointF(-1234.5, 777.5)
                       : start == 1 ? QPointF(-1234.25, 777.25)
                                    : QPointF(view.width() + past - 320 * scale, view.height() + past - 220 * scale);
      for (const QPoint moved : {QPoint(0, 0), QPoint(-120, 0), QPoint(0, 90), QPoint(250, -170), QPoint(-1, -1),
                                 QPoint(37, -13), QPoint(900, 0), QPoint(0, -700)}) {
        offset += moved;
        const QTransform world(scale, 0, 0, scale, offset.x(), offset.y());
        QImage image(view + QSize(6, 4), QImage::Format_RGB32);
        image.fill(Qt::red);
        // Into the middle of a larger image: what lies around is left alone.
        ASSERT_TRUE(pattern.fill(image, QPoint(3, 2), QRect(QPoint(0, 0), view), world, QPainter::Antialiasing,
                                 GROUND, grid_over));
        EXPECT_EQ(pixels_apart(image.copy(QRect(QPoint(3, 2), view)), lines_drawn(view, world, 16)), 0)
            << "moved by " << moved.x() << ", " << moved.y();
        EXPECT_EQ(image.pixel(0, 0), QColor(Qt::red).rgb());
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), QColor(Qt::red).rgb());
      }
    }
}

// The coverage of a view readied a bounded piece at a time (a long span of
// new columns and rows, its first and after a move past a side), then
// filled: what QPainter draws there, as a fill of the coverage all at once
// gives.
TEST(LineGridTest, APatternReadiedInPiecesFillsAsTheLinesDrawThere) {
  const QSize view(1500, 700);
  for (const int notches : {-1, 5, 18})
    for (const int most : {256, 300}) {
      SCOPED_TRACE(::testing::Message() << notches << " notches out, " << most << " at most");
      const double scale = scale_after(notches);
      LineGridPattern pattern;
      QPointF offset(-1234.25, 777.25);
      for (const QPoint moved : {QPoint(0, 0), QPoint(-900, 0), QPoint(0, 650), QPoint(1200, -1300)}) {
        offset += moved;
        const QTransform world(scale, 0, 0, scale, offset.x(), offset.y());
        const QRect area(QPoint(0, 0), view);
        int steps = 0;
        while (!pattern.cover_ahead(area, world, QPainter::Antialiasing, GROUND, grid_over, most)) ++steps;
        // More than one piece each way: at most `most` new columns or rows
        // a step.
        EXPECT_GE(steps, moved == QPoint(0, 0) ? 2 + view.width() / most : 2) << "moved by " << moved.x();
        QImage image(view, QImage::Format_RGB32);
        ASSERT_TRUE(pattern.fill(image, QPoint(0, 0), area, world, QPainter::Antialiasing, GROUND, grid_over));
        EXPECT_EQ(pixels_apart(image, lines_drawn(view, world, 16)), 0) << "moved by " << moved.x();
        EXPECT_TRUE(pattern.cover_ahead(area, world, QPainter::Antialiasing, GROUND, grid_over, most))
            << "nothing is left once filled";
      }
    }
}

TEST(LineGridTest, APatternFillsNothingWhereItsLinesCannotBeBlended) {
  const QTransform world(0.5, 0, 0, 0.5, 10.5, 10.5);
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::red);
  LineGridPattern pattern;
  const auto see_through = [](const QRectF& rect) {
    QList<LineGridPass> passes = grid_over(rect);
    passes.front().pen.setColor(QColor(38, 38, 43, 128));
    return passes;
  };
  EXPECT_FALSE(pattern.fill(image, QPoint(0, 0), image.rect(), world, QPainter::Antialiasing, GROUND, see_through));
  EXPECT_FALSE(pattern.fill(image, QPoint(0, 0), image.rect(), world, QPainter::Antialiasing,
                            QColor(20, 20, 23, 200), grid_over));
  EXPECT_FALSE(pattern.fill(image, QPoint(0, 0), image.rect(), world, {}, GROUND, grid_over))
      << "without antialiasing";
  EXPECT_FALSE(pattern.fill(image, QPoint(0, 0), image.rect(), QTransform().rotate(10), QPainter::Antialiasing,
                            GROUND, grid_over));
  EXPECT_FALSE(pattern.fill(image, QPoint(40, 40), image.rect(), world, QPainter::Antialiasing, GROUND, grid_over))
      << "past the image";
  EXPECT_EQ(image.pixel(5, 5), QColor(Qt::red).rgb()) << "nothing was filled";
  // Nothing to ready either (the fill finds it cannot): no step is taken
  // over and over.
  EXPECT_TRUE(pattern.cover_ahead(image.rect(), world, QPainter::Antialiasing, GROUND, see_through, 256));
}

}  // namespace
}  // namespace quorvel::ui
