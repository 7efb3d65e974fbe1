#include "ui/painters/line_grid.h"

#include <QImage>
#include <QPaintEngine>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::ui {

namespace {

// Rows and columns at each edge of the area whose coverage is drawn on its
// own: a line begins or ends there (antialiasing reaches a pixel beyond).
constexpr int EDGE = 3;

// QPainter's product of a premultiplied pixel and an alpha, rounding as it
// rounds.
inline uint byte_mul(uint x, uint a) {
  quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return uint(t) | uint(t >> 24);
}

// A solid pen's pixel (its colour times the coverage, as a blend onto
// nothing leaves it) blended over `dest`, as QPainter blends it.
inline uint over(uint dest, uint source) { return source ? source + byte_mul(dest, 255 - qAlpha(source)) : dest; }

bool opaque_solid(const QPen& pen) {
  return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255;
}

// Some lines of a pass drawn by QPainter onto nothing over a part of the
// device: the pixels each covers there.
QImage coverage(const QRect& part, const QTransform& world, QPainter::RenderHints hints, const QPen& pen,
                const QList<QLineF>& lines) {
  QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(0);
  if (lines.isEmpty()) return image;
  QPainter into(&image);
  into.setRenderHints(hints);
  into.setTransform(world * QTransform::fromTranslate(-part.left(), -part.top()));
  into.setPen(pen);
  into.drawLines(lines);
  return image;
}

// What the lines of one kind (vertical or horizontal) of a pass put on the
// pixels along a row (of vertical lines) or a column (of horizontal ones):
// lines are drawn in order, so where two neighbours cover one pixel the one
// nearer the origin is blended first.
struct Profile {
  std::vector<uint> first, second;
};

// The profiles of the rows (or columns) at the area's start and end, where
// its lines begin and end, and of one in between.
struct Profiles {
  std::vector<Profile> start, end;
  Profile middle;
  const Profile& at(int index, int count) const {
    if (index < EDGE) return start[size_t(index)];
    if (index >= count - EDGE) return end[size_t(index - (count - EDGE))];
    return middle;
  }
};

// Every other line in each of two images (neighbours never share one),
// taken along row (or column) `index` from pixel `from` on.
Profile profile_of(const QImage& even, const QImage& odd, int index, bool along_row, int from) {
  const int length = (along_row ? even.width() : even.height()) - from;
  auto pixel = [&](const QImage& image, int at) {
    return along_row ? reinterpret_cast<const uint*>(image.constScanLine(index))[from + at]
                     : reinterpret_cast<const uint*>(image.constScanLine(from + at))[index];
  };
  Profile profile{std::vector<uint>(size_t(length)), std::vector<uint>(size_t(length))};
  for (int at = 0; at < length; ++at) {
    const uint e = pixel(even, at), o = pixel(odd, at);
    // Both cover it: the one that also covers the pixel before came first.
    const bool odd_first = e && o && at > 0 && !pixel(even, at - 1) && pixel(odd, at - 1);
    profile.first[size_t(at)] = odd_first ? o : (e ? e : o);
    profile.second[size_t(at)] = odd_first ? e : (e ? o : 0);
  }
  return profile;
}

Profiles profiles(const QRect& area, bool vertical, const QTransform& world, QPainter::RenderHints hints,
                  const QPen& pen, const QList<QLineF>& lines) {
  QList<QLineF> even, odd;
  for (qsizetype i = 0; i < lines.size(); ++i) (i % 2 ? odd : even).append(lines[i]);
  // Vertical lines along rows of the area's width; horizontal ones along
  // columns of its height.
  // From the device's first column (row) on: a line's place across it is
  // then worked out as for the area itself, to the last bit (a line that
  // falls on a pixel's edge takes one 64th of a pixel or the next by it).
  auto part = [&](int from, int count) {
    return vertical ? QRect(0, area.top() + from, area.right() + 1, count)
                    : QRect(area.left() + from, 0, count, area.bottom() + 1);
  };
  auto take = [&](const QRect& where, std::vector<Profile>& into, int count) {
    const QImage e = coverage(where, world, hints, pen, even), o = coverage(where, world, hints, pen, odd);
    for (int i = 0; i < count; ++i) into.push_back(profile_of(e, o, i, vertical, vertical ? area.left() : area.top()));
  };
  const int span = vertical ? area.height() : area.width();
  Profiles result;
  take(part(0, EDGE), result.start, EDGE);
  take(part(span - EDGE, EDGE), result.end, EDGE);
  std::vector<Profile> middle;
  take(part(span / 2, 1), middle, 1);
  result.middle = std::move(middle.front());
  return result;
}

inline uint over_both(uint pixel, const Profile& profile, int at) {
  return over(over(pixel, profile.first[size_t(at)]), profile.second[size_t(at)]);
}

}  // namespace

bool draw_line_grid(QPainter& painter, const QRectF& rect, const QColor& background,
                    const QList<LineGridPass>& passes) {
  const QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = painter.device();
  if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image)
    return false;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32) return false;
  const QTransform world = painter.worldTransform();
  if (world.type() > QTransform::TxScale || world.m11() <= 0 || world.m22() <= 0 || painter.deviceTransform() != world)
    return false;
  if (painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !painter.testRenderHint(QPainter::Antialiasing) || background.alpha() != 255)
    return false;
  for (const LineGridPass& pass : passes)
    if (!opaque_solid(pass.pen)) return false;
  const QRect area = world.mapRect(rect).toAlignedRect() & image->rect();
  const int width = area.width(), height = area.height();
  if (width <= 2 * EDGE + 1 || height <= 2 * EDGE + 1) return false;

  const QPainter::RenderHints hints = painter.renderHints();
  std::vector<Profiles> down, across;
  for (const LineGridPass& pass : passes) {
    QList<QLineF> vertical, horizontal;
    for (const QLineF& line : pass.lines) (line.x1() == line.x2() ? vertical : horizontal).append(line);
    down.push_back(profiles(area, true, world, hints, pass.pen, vertical));
    across.push_back(profiles(area, false, world, hints, pass.pen, horizontal));
  }
  const uint ground = background.rgba();
  std::vector<const Profile*> rows(passes.size());
  // Each pass: its vertical lines, then its horizontal ones.
  auto blend = [&](int x, int r) {
    uint pixel = ground;
    for (size_t p = 0; p < rows.size(); ++p) {
      pixel = over_both(pixel, *rows[p], x);
      pixel = over_both(pixel, across[p].at(x, width), r);
    }
    return pixel;
  };

  // Away from the edges a row differs from another only by the horizontal
  // lines' coverage of it: rows alike are copied.
  std::unordered_map<std::string, int> made;
  std::string key;
  const int inner = width - 2 * EDGE;
  for (int r = 0; r < height; ++r) {
    uint* out = reinterpret_cast<uint*>(image->scanLine(area.top() + r)) + area.left();
    for (size_t p = 0; p < rows.size(); ++p) rows[p] = &down[p].at(r, height);
    bool copied = false;
    if (r >= EDGE && r < height - EDGE) {
      key.clear();
      for (const Profiles& lines : across)
        for (const uint h : {lines.middle.first[size_t(r)], lines.middle.second[size_t(r)]})
          key.append(reinterpret_cast<const char*>(&h), sizeof h);
      auto [it, fresh] = made.try_emplace(key, r);
      if (!fresh) {
        const uint* from = reinterpret_cast<const uint*>(image->constScanLine(area.top() + it->second)) + area.left();
        std::memcpy(out + EDGE, from + EDGE, size_t(inner) * sizeof(uint));
        copied = true;
      }
    }
    if (!copied)
      for (int x = EDGE; x < width - EDGE; ++x) out[x] = blend(x, r);
    for (int x = 0; x < EDGE; ++x) out[x] = blend(x, r);
    for (int x = width - EDGE; x < width; ++x) out[x] = blend(x, r);
  }
  return true;
}

}  // namespace quorvel::ui
