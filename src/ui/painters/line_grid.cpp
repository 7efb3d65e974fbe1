#include "ui/painters/line_grid.h"

#include <QImage>
#include <QPaintEngine>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel::ui {

namespace {

// Rows and columns at each edge of the area whose coverage is drawn on its
// own: a line begins or ends there (antialiasing reaches a pixel beyond).
constexpr int EDGE = 3;
// An area this many pixels across or fewer is left to the caller's lines
// (more than both edges).
constexpr int THIN = 24;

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

// The rows of an area by what sets them apart (their horizontal coverage):
// the first of each kind is blended, the others copy it.
class RowsAlike {
 public:
  RowsAlike(int rows, size_t key_size)
      : key_size_(key_size), keys_(size_t(rows) * key_size), slots_(std::bit_ceil(size_t(2 * rows + 2)), -1) {}
  // The first row whose key is that of `row` (`row` itself for a new key).
  int first_like(int row, const uint* key) {
    std::copy(key, key + key_size_, keys_.begin() + std::ptrdiff_t(size_t(row) * key_size_));
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < key_size_; ++i) hash = (hash ^ key[i]) * 0xff51afd7ed558ccdULL;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = size_t(hash >> 17) & mask;; slot = (slot + 1) & mask) {
      const int kept = slots_[slot];
      if (kept < 0) {
        slots_[slot] = row;
        return row;
      }
      if (std::equal(key, key + key_size_, keys_.begin() + std::ptrdiff_t(size_t(kept) * key_size_))) return kept;
    }
  }

 private:
  size_t key_size_;
  std::vector<uint> keys_;
  std::vector<int> slots_;
};

bool opaque_passes(const QList<LineGridPass>& passes) {
  return std::all_of(passes.begin(), passes.end(), [](const LineGridPass& pass) { return opaque_solid(pass.pen); });
}

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

// Device pixels before and after a part whose coverage is drawn with it:
// lines there may reach into the part (as wide as the scale makes them),
// and the pixel before its first tells which of two lines sharing one came
// first. As many as a drawing of the part alone has around it: Qt works a
// line's place out from where its image begins, to the last bit (a line on
// a 64th of a pixel takes that one or the next), so a view's first fill
// gives what drawing the view whole gives.
int part_pad(const QTransform& world) {
  return 2 + int(std::ceil(std::max(std::abs(world.m11()), std::abs(world.m22()))));
}

// Coverage is drawn for this many pixels at least at a time past the end
// of what is known; an axis that would know more than MAX_SPAN starts again
// where it is needed.
constexpr int CHUNK = 256;
constexpr int MAX_SPAN = 1 << 15;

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
  // Across a strip a few pixels wide the coverage images cost more than
  // the lines, each drawn over a few pixels.
  if (width <= THIN || height <= THIN) return false;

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
  RowsAlike alike(height, 2 * across.size());
  std::vector<uint> key(2 * across.size());
  const int inner = width - 2 * EDGE;
  for (int r = 0; r < height; ++r) {
    uint* out = reinterpret_cast<uint*>(image->scanLine(area.top() + r)) + area.left();
    for (size_t p = 0; p < rows.size(); ++p) rows[p] = &down[p].at(r, height);
    bool copied = false;
    if (r >= EDGE && r < height - EDGE) {
      for (size_t p = 0; p < across.size(); ++p) {
        key[2 * p] = across[p].middle.first[size_t(r)];
        key[2 * p + 1] = across[p].middle.second[size_t(r)];
      }
      if (const int like = alike.first_like(r, key.data()); like != r) {
        const uint* from = reinterpret_cast<const uint*>(image->constScanLine(area.top() + like)) + area.left();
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

// ---- the pattern -------------------------------------------------------------------------------

LineGridPattern::Scale& LineGridPattern::scale_for(const QTransform& world, QPainter::RenderHints hints,
                                                   const QColor& background) {
  ++uses_;
  Scale* kept = nullptr;
  for (Scale& scale : scales_)
    if (scale.base.m11() == world.m11() && scale.base.m22() == world.m22()) kept = &scale;
  if (!kept) {
    if (scales_.size() < SCALES) {
      kept = &scales_.emplace_back();
    } else {
      kept = &*std::min_element(scales_.begin(), scales_.end(),
                                [](const Scale& a, const Scale& b) { return a.used < b.used; });
    }
    *kept = Scale();
  }
  // Moved by whole pixels, each line lies where it lay within its pixels.
  if (!whole(world.dx() - kept->base.dx()) || !whole(world.dy() - kept->base.dy()) || kept->hints != hints ||
      kept->background != background.rgba() || (!kept->columns.count && !kept->rows.count)) {
    *kept = Scale();
    kept->base = world;
    kept->hints = hints;
    kept->background = background.rgba();
  }
  kept->used = uses_;
  return *kept;
}

bool LineGridPattern::cover_part(const Scale& scale, bool vertical, int from, int to, const Lines& lines,
                                 std::vector<Coverage>& into) {
  // The lines across the part and a few pixels past its ends, drawn over a
  // row (or column) of it from a few pixels before it on, each running on
  // a few pixels past that row.
  const int pad = part_pad(scale.base);
  const QTransform to_scene = scale.base.inverted();
  const auto device = [&](int along, int across) { return vertical ? QPointF(along, across) : QPointF(across, along); };
  const QRectF scene(to_scene.map(device(from - pad, -pad)), to_scene.map(device(to + pad, pad + 1)));
  const QRect part =
      vertical ? QRect(from - pad, 0, to - from + 2 * pad, 1) : QRect(0, from - pad, 1, to - from + 2 * pad);
  const QList<LineGridPass> passes = lines(scene);
  if (!opaque_passes(passes)) return false;
  into.clear();
  for (const LineGridPass& pass : passes) {
    QList<QLineF> even, odd;
    for (const QLineF& line : pass.lines)
      if ((line.x1() == line.x2()) == vertical) ((even.size() + odd.size()) % 2 ? odd : even).append(line);
    const Profile profile = profile_of(coverage(part, scale.base, scale.hints, pass.pen, even),
                                       coverage(part, scale.base, scale.hints, pass.pen, odd), 0, vertical, pad);
    Coverage kept;
    kept.first.assign(profile.first.begin(), profile.first.begin() + (to - from));
    kept.second.assign(profile.second.begin(), profile.second.begin() + (to - from));
    into.push_back(std::move(kept));
  }
  return true;
}

bool LineGridPattern::cover(const Scale& scale, Axis& axis, bool vertical, int from, int to, const Lines& lines) {
  if (axis.count && (std::max(to, axis.low + axis.count) - std::min(from, axis.low) > MAX_SPAN)) axis = Axis();
  std::vector<Coverage> part;
  const auto join = [&](bool before) {
    for (size_t p = 0; p < axis.passes.size(); ++p)
      for (auto [kept, added] : {std::pair{&axis.passes[p].first, &part[p].first},
                                 std::pair{&axis.passes[p].second, &part[p].second}})
        kept->insert(before ? kept->begin() : kept->end(), added->begin(), added->end());
  };
  if (!axis.count) {
    const int high = std::max(to, from + CHUNK);
    if (!cover_part(scale, vertical, from, high, lines, axis.passes)) return false;
    axis.low = from;
    axis.count = high - from;
    return true;
  }
  if (from < axis.low) {
    if (!cover_part(scale, vertical, from, axis.low, lines, part) || part.size() != axis.passes.size()) return false;
    join(true);
    axis.count += axis.low - from;
    axis.low = from;
  }
  if (const int end = axis.low + axis.count; to > end) {
    // Never past MAX_SPAN: an axis that long would start again at its next
    // use, all that use needs covered in one go.
    const int high = std::max(to, std::min(end + CHUNK, axis.low + MAX_SPAN));
    if (!cover_part(scale, vertical, end, high, lines, part) || part.size() != axis.passes.size()) return false;
    join(false);
    axis.count += high - end;
  }
  return true;
}

bool LineGridPattern::fillable(const QTransform& world, QPainter::RenderHints hints, const QColor& background) {
  return world.type() <= QTransform::TxScale && world.m11() > 0 && world.m22() > 0 &&
         hints.testFlag(QPainter::Antialiasing) && background.alpha() == 255;
}

QRect LineGridPattern::in_base(const Scale& scale, const QTransform& world, const QRect& device_area) {
  return device_area.translated(-int(std::round(world.dx() - scale.base.dx())),
                                -int(std::round(world.dy() - scale.base.dy())));
}

bool LineGridPattern::cover_ahead(const QRect& device_area, const QTransform& world, QPainter::RenderHints hints,
                                  const QColor& background, const Lines& lines, int most) {
  if (!fillable(world, hints, background) || device_area.isEmpty()) return true;
  Scale& scale = scale_for(world, hints, background);
  const QRect part = in_base(scale, world, device_area);
  const auto piece = [&](Axis& axis, bool vertical, int from, int to) {
    // Where the fill's own cover would start the axis again, it starts
    // again here, the first piece where the fill's span begins.
    if (axis.count && std::max(to, axis.low + axis.count) - std::min(from, axis.low) > MAX_SPAN) axis = Axis();
    const int end = axis.low + axis.count;
    if (!axis.count) return cover(scale, axis, vertical, from, std::min(to, from + most), lines);
    if (from < axis.low) return cover(scale, axis, vertical, std::max(from, axis.low - most), axis.low, lines);
    if (to > end) return cover(scale, axis, vertical, end, std::min(to, end + most), lines);
    return true;
  };
  const auto known = [](const Axis& axis, int from, int to) {
    return axis.count && from >= axis.low && to <= axis.low + axis.count;
  };
  // A piece of one axis per call.
  for (const bool vertical : {true, false}) {
    Axis& axis = vertical ? scale.columns : scale.rows;
    const int from = vertical ? part.left() : part.top();
    const int to = vertical ? part.right() + 1 : part.bottom() + 1;
    if (known(axis, from, to)) continue;
    // A pen that cannot be blended: nothing to ready, the fill finds so
    // itself.
    if (!piece(axis, vertical, from, to)) {
      scale = Scale();
      return true;
    }
    return false;
  }
  return true;
}

bool LineGridPattern::fill(QImage& image, QPoint at, const QRect& device_area, const QTransform& world,
                           QPainter::RenderHints hints, const QColor& background, const Lines& lines) {
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) return false;
  if (!fillable(world, hints, background)) return false;
  if (device_area.isEmpty()) return true;
  if (!QRect(QPoint(0, 0), image.size()).contains(QRect(at, device_area.size()))) return false;
  Scale& scale = scale_for(world, hints, background);
  const QRect part = in_base(scale, world, device_area);
  if (!cover(scale, scale.columns, true, part.left(), part.right() + 1, lines) ||
      !cover(scale, scale.rows, false, part.top(), part.bottom() + 1, lines) ||
      scale.columns.passes.size() != scale.rows.passes.size()) {
    scale = Scale();
    return false;
  }
  const Axis& columns = scale.columns;
  const Axis& rows = scale.rows;
  const size_t passes = columns.passes.size();
  const int width = part.width(), height = part.height();
  const size_t column = size_t(part.left() - columns.low), row = size_t(part.top() - rows.low);
  const uint ground = background.rgba();
  // Rows alike (the same horizontal coverage) are copied.
  RowsAlike alike(height, 2 * passes);
  std::vector<uint> key(2 * passes);
  for (int r = 0; r < height; ++r) {
    uint* out = reinterpret_cast<uint*>(image.scanLine(at.y() + r)) + at.x();
    const size_t y = row + size_t(r);
    for (size_t p = 0; p < passes; ++p) {
      key[2 * p] = rows.passes[p].first[y];
      key[2 * p + 1] = rows.passes[p].second[y];
    }
    if (const int like = alike.first_like(r, key.data()); like != r) {
      std::memcpy(out, reinterpret_cast<const uint*>(image.constScanLine(at.y() + like)) + at.x(),
                  size_t(width) * sizeof(uint));
      continue;
    }
    std::fill(out, out + width, ground);
    for (size_t p = 0; p < passes; ++p) {
      const uint* first = columns.passes[p].first.data() + column;
      const uint* second = columns.passes[p].second.data() + column;
      for (int x = 0; x < width; ++x) out[x] = over(over(out[x], first[x]), second[x]);
      if (const uint h1 = rows.passes[p].first[y], h2 = rows.passes[p].second[y]; h1 || h2)
        for (int x = 0; x < width; ++x) out[x] = over(over(out[x], h1), h2);
    }
  }
  return true;
}

}  // namespace quorvel::ui
