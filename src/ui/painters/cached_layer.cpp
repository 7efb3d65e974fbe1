#include "ui/painters/cached_layer.h"

#include <QPaintEngine>
#include <QRegion>
#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvel::ui {

namespace {

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

// The same scale, no rotation or shear: images drawn under either hold the
// same pixels, moved by the difference of the translations.
bool same_scale(const QTransform& a, const QTransform& b) {
  return a.m11() == b.m11() && a.m22() == b.m22() && a.m12() == 0 && a.m21() == 0 && b.m12() == 0 && b.m21() == 0;
}

// The side of a tile of whole periods that spans a whole number of pixels,
// at least 256 of them (small tiles repeat slowly), or 0 when none does.
int tile_side(double period_pixels) {
  if (!(period_pixels > 0)) return 0;
  for (int periods = 1; periods <= 256; ++periods) {
    const double span = periods * period_pixels;
    if (span > CachedLayer::MAX_TILE + 0.5) return 0;
    if (whole(span) && std::round(span) >= 256) return int(std::round(span));
  }
  return 0;
}

int floor_mod(int value, int divisor) {
  const int r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// The parts of a device rectangle as they lie in a layer of `size` whose
// anchor is `anchor`: each with where it lies in the layer.
template <typename Each>
void for_each_wrapped(const QRect& device_area, QPoint anchor, QSize size, Each&& each) {
  const int x0 = floor_mod(device_area.left() - anchor.x(), size.width());
  const int y0 = floor_mod(device_area.top() - anchor.y(), size.height());
  for (int dy = 0; dy < device_area.height();) {
    const int y = (y0 + dy) % size.height();
    const int rows = std::min(device_area.height() - dy, size.height() - y);
    for (int dx = 0; dx < device_area.width();) {
      const int x = (x0 + dx) % size.width();
      const int columns = std::min(device_area.width() - dx, size.width() - x);
      each(QRect(device_area.left() + dx, device_area.top() + dy, columns, rows), QPoint(x, y));
      dx += columns;
    }
    dy += rows;
  }
}

// A drawing over an opaque content (its every pixel covered), kept as an
// opaque image: blitted as a copy.
QImage in_format(QImage image, QImage::Format format) {
  if (format == QImage::Format_RGB32) image.reinterpretAsFormat(format);
  return image;
}

// Blits an unscaled image: smoothing would only send Qt down its slow path.
template <typename Blit>
void blit_on_device(QPainter& painter, Blit&& blit) {
  painter.save();
  painter.setWorldTransform(QTransform());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  blit();
  painter.restore();
}

}  // namespace

QRegion CachedLayer::wanted(const QRect& device_area) const {
  return only_ ? *only_ & device_area : QRegion(device_area);
}

void CachedLayer::blit_image(QPainter& painter, QPoint at, const QImage& image) const {
  const QRegion pixels = wanted(QRect(at, image.size()));
  blit_on_device(painter, [&] {
    for (const QRect& part : pixels) painter.drawImage(part.topLeft(), image, part.translated(-at));
  });
}

void CachedLayer::blit_tiled(QPainter& painter, const QRect& device_area, const QImage& image, QPoint offset) const {
  // Image by image (Qt repeats a pixmap through a pool of threads, which
  // costs more than it saves over a strip a few pixels wide).
  const QRegion pixels = wanted(device_area);
  blit_on_device(painter, [&] {
    for (const QRect& part : pixels)
      for_each_wrapped(part, device_area.topLeft() - offset, image.size(), [&](const QRect& piece, QPoint at) {
        painter.drawImage(piece.topLeft(), image, QRect(at, piece.size()));
      });
  });
}

bool CachedLayer::can_cache(const QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  if (painter.combinedTransform() != painter.worldTransform()) return false;
  const QTransform world = painter.worldTransform();
  if (world.type() > QTransform::TxScale) return false;
  // Device pixels finer than the painter's (a high-density screen): the
  // layer would have to be scaled; drawn directly instead.
  const QTransform device = painter.deviceTransform();
  if (device.m11() != world.m11() || device.m22() != world.m22() || device.type() > QTransform::TxScale) return false;
  return painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void CachedLayer::drop_tiles() {
  tile_ = QImage();
  tiles_ = QImage();
  tiles_rows_ = 0;
  strips_.clear();
  pending_tile_ = QImage();
  pending_valid_ = QRegion();
}

void CachedLayer::clear() {
  drop_tiles();
  layer_ = QImage();
  layer_valid_ = QRegion();
  right_ = KeptEdge();
  bottom_ = KeptEdge();
  painted_.reset();
}

int CachedLayer::reach(const QTransform& world) {
  return 2 + int(std::ceil(std::max(std::abs(world.m11()), std::abs(world.m22()))));
}

// What lies just outside the area reaches into it: antialiased edges and
// lines as wide as the scale makes them. Drawn into an image of the area and
// that margin, unclipped: Qt blends clipped lines with another rounding than
// unclipped ones, and places lines at negative coordinates a 64th of a pixel
// otherwise than at positive ones.
QImage CachedLayer::drawn(const QRect& device_area, const QRectF& scene_rect, const QTransform& world,
                          const Draw& draw) const {
  const int margin = reach(world);
  const QRect padded = device_area.adjusted(-margin, -margin, margin, margin);
  QImage image(padded.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter into(&image);
    into.setRenderHints(hints_, true);
    into.setTransform(world * QTransform::fromTranslate(-padded.left(), -padded.top()));
    draw(into, scene_rect.isNull() ? world.inverted().mapRect(QRectF(padded)) : scene_rect);
  }
  return image.copy(QRect(QPoint(margin, margin), device_area.size()));
}

QImage CachedLayer::inside(const QRect& device_area, const QTransform& world, const Draw& draw, const Fill& fill,
                           QImage::Format format) const {
  if (fill) {
    QImage image(device_area.size(), format);
    if (fill(image, QPoint(0, 0), device_area, world, hints_)) return image;
  }
  return in_format(drawn(device_area, QRectF(), world, draw), format);
}

int CachedLayer::edge_size(const QTransform& world) {
  // A scale no view shows (a damaged file's zoom) still gives an edge an
  // int holds twice over: wider than any area, so nothing is kept.
  const double scale = std::min(std::max(std::abs(world.m11()), std::abs(world.m22())), 1e6);
  return 3 + int(std::ceil(1.5 * scale));
}

bool CachedLayer::keeps(const QRect& area, int edge) {
  return static_cast<long long>(area.width()) * area.height() <= MAX_PIXELS && area.width() > 2LL * edge &&
         area.height() > 2LL * edge;
}

QSize CachedLayer::tile_size(const QRect& area, const QTransform& world, double period) {
  const int width = tile_side(period * std::abs(world.m11()));
  const int height = tile_side(period * std::abs(world.m22()));
  // A tile larger than the view would cost a zoom step more than drawing
  // the view itself.
  if (!width || !height || static_cast<long long>(width) * height > static_cast<long long>(area.width()) * area.height())
    return QSize();
  return QSize(width, height);
}

void CachedLayer::paint(QPainter& painter, const QRectF& rect, double period, const Draw& draw, bool opaque,
                        const Fill& fill, const QRegion* only) {
  // Drawn directly, the drawing is clipped to what is wanted.
  const auto draw_directly = [&] {
    painter.save();
    if (only) {
      const QTransform world = painter.worldTransform();
      painter.resetTransform();
      painter.setClipRegion(*only, Qt::IntersectClip);
      painter.setWorldTransform(world);
    }
    draw(painter, rect);
    painter.restore();
  };
  if (!can_cache(painter)) {
    draw_directly();
    return;
  }
  const QScopedValueRollback<const QRegion*> wanted_now(only_, only);
  const QTransform world = painter.worldTransform();
  const QRect area = world.mapRect(rect).toAlignedRect();
  if (area.isEmpty()) return;
  // The drawing over `rect` ends at its right and bottom edges (the grid
  // leaves out the lines that fall there), the kept images do not: the last
  // pixels there are drawn over `rect` itself, as far as a line reaches.
  const int edge = edge_size(world);
  if (!keeps(area, edge)) {
    clear();
    draw_directly();
    return;
  }
  if (painter.renderHints() != hints_) {
    clear();
    hints_ = painter.renderHints();
  }
  // Only a paint of all of it leaves every part of it kept (the edges).
  painted_.reset();
  const QRect inner = area.adjusted(0, 0, -edge, -edge);
  const Edges edges{rect, inner, edge};
  if (paint_tiled(painter, area, edges, world, period, draw, opaque, fill)) {
    right_ = KeptEdge();
    bottom_ = KeptEdge();
  } else {
    drop_tiles();
    paint_scrolled(painter, area, inner, world, draw, opaque, fill);
    for (const bool down : {true, false}) {
      const EdgePart part = edge_part(down, rect, area, world);
      paint_kept_edge(painter, down ? right_ : bottom_, down, part.pixels, part.scene, world, draw, opaque);
    }
  }
  if (!only) painted_ = Painted{world, rect, period, opaque};
}

bool CachedLayer::prepare(const QRectF& rect, const QTransform& world, QPainter::RenderHints hints, double period,
                          const Draw& draw, bool opaque, const Fill& fill, const Ready& ready) {
  if (painted_ == Painted{world, rect, period, opaque} && hints == hints_) return false;
  if (world.type() > QTransform::TxScale) return false;
  const QRect area = world.mapRect(rect).toAlignedRect();
  if (area.isEmpty() || !keeps(area, edge_size(world))) return false;
  if (hints != hints_) {
    clear();
    hints_ = hints;
  }
  const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  if (const QSize side = tile_size(area, world, period); !side.isEmpty()) {
    // The tile and its repeat over the view, a part at a time.
    const int edge = edge_size(world);
    if (prepare_tile(side, world, format, draw, fill, ready, area.adjusted(0, 0, -edge, -edge))) return true;
  } else {
    // The image of the exposed part, a part at a time.
    if (!layer_movable(area, world, format)) {
      drop_tiles();
      start_layer(area, world, format);
      return true;
    }
    move_layer(area, world);
    const QRegion missing = QRegion(area) - layer_valid_;
    if (!missing.isEmpty()) {
      const QRect part = bounded_step(*missing.begin());
      if (fill && ready && !ready(part, world, hints_)) return true;
      put_inside_into_layer(part, draw, fill);
      layer_valid_ |= QRegion(part);
      return true;
    }
    // The edges, drawn line by line, a piece at a time.
    for (const bool down : {true, false}) {
      const EdgePart part = edge_part(down, rect, area, world);
      if (ready_edge(down ? right_ : bottom_, down, part.pixels, part.scene, world, draw, format)) return true;
    }
  }
  // The rest (the tile, the edges) as the paint makes them, onto a pixel
  // that keeps none of it.
  QImage nowhere(1, 1, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&nowhere);
  painter.setRenderHints(painter.renderHints(), false);
  painter.setRenderHints(hints, true);
  painter.setWorldTransform(world);
  paint(painter, rect, period, draw, opaque, fill);
  return false;
}

void CachedLayer::paint_kept_edge(QPainter& painter, KeptEdge& kept, bool down, const QRect& part,
                                  const QRectF& scene_rect, const QTransform& world, const Draw& draw, bool opaque) {
  // A paint of other pixels needs none of it.
  if (wanted(part).isEmpty()) return;
  const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  const auto draw_part = [&](const QRect& piece) { return edge_piece(down, piece, scene_rect, world, draw, format); };
  // Across the edge all stays; along it the view moved by whole pixels.
  const double moved = down ? world.dy() - kept.world.dy() : world.dx() - kept.world.dx();
  const bool across_kept =
      down ? world.dx() == kept.world.dx() && scene_rect.left() == kept.scene.left() &&
                 scene_rect.right() == kept.scene.right()
           : world.dy() == kept.world.dy() && scene_rect.top() == kept.scene.top() &&
                 scene_rect.bottom() == kept.scene.bottom();
  const int length = down ? part.height() : part.width();
  const int shift = int(std::round(moved));
  if (kept.image.isNull() || kept.image.format() != format || kept.area != part || !same_scale(world, kept.world) ||
      !across_kept || !whole(moved) || std::abs(shift) >= length || kept.done < length) {
    kept.image = draw_part(part);
  } else if (shift != 0 || scene_rect != kept.scene) {
    // Where lines begin or end, or are left out past the exposed part, a
    // few pixels from each end.
    const int ends = std::min(length, 2 * (down ? part.width() : part.height()) + reach(world));
    QImage image(part.size(), format);
    {
      QPainter copy(&image);
      copy.setCompositionMode(QPainter::CompositionMode_Source);
      copy.drawImage(down ? QPoint(0, shift) : QPoint(shift, 0), kept.image);
      const auto redraw = [&](int from, int count) {
        if (count <= 0) return;
        const QRect piece = down ? QRect(part.left(), part.top() + from, part.width(), count)
                                 : QRect(part.left() + from, part.top(), count, part.height());
        copy.drawImage(piece.topLeft() - part.topLeft(), draw_part(piece));
      };
      // Both ends where they are and where they moved, and what came in.
      const int start = ends + std::max(shift, 0);
      const int end = ends + std::max(-shift, 0);
      redraw(0, std::min(start, length));
      if (start < length) redraw(std::max(start, length - end), length - std::max(start, length - end));
    }
    kept.image = std::move(image);
  }
  kept.area = part;
  kept.world = world;
  kept.scene = scene_rect;
  kept.done = length;
  blit_image(painter, part.topLeft(), kept.image);
}

void CachedLayer::paint_edge(QPainter& painter, const QRect& part, const QRectF& scene_rect, const QTransform& world,
                             const Draw& draw) const {
  if (wanted(part).isEmpty()) return;
  blit_image(painter, part.topLeft(), drawn(part, scene_rect, world, draw));
}

bool CachedLayer::paint_tiled(QPainter& painter, const QRect& area, const Edges& edges, const QTransform& world,
                              double period, const Draw& draw, bool opaque, const Fill& fill) {
  const QSize side = tile_size(area, world, period);
  if (side.isEmpty()) return false;
  const int width = side.width(), height = side.height();
  layer_ = QImage();
  // The drawing repeats from the scene's origin: a tile is valid for every
  // view of the same scale whose origin falls on the same fraction of a
  // pixel.
  const QPointF zero = world.map(QPointF(0, 0));
  const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  if (!tile_serves(world, side, format)) {
    tile_world_ = world;
    tile_origin_ = QPoint(int(std::floor(zero.x())), int(std::floor(zero.y())));
    // Kept opaque where the drawing is: blitted as a copy.
    tile_ = inside(QRect(tile_origin_, QSize(width, height)), world, draw, fill, format);
    tiles_ = QImage();
    tiles_rows_ = 0;
    strips_.clear();
    ++redraw_count_;
  }
  const QPoint moved(int(std::round(zero.x() - tile_world_.map(QPointF(0, 0)).x())),
                     int(std::round(zero.y() - tile_world_.map(QPointF(0, 0)).y())));
  // The device pixel that shows the tile's pixel (0, 0) now.
  const QPoint origin = tile_origin_ + moved;
  const QRect& inner = edges.inner;
  // From the tile repeated over the view and one more tile each way: one
  // blit (Qt repeats a pixmap over an area at less than half that speed).
  const QSize repeated((inner.width() / width + 2) * width, (inner.height() / height + 2) * height);
  if (tiles_.width() < repeated.width() || tiles_.height() < repeated.height() || tiles_.format() != tile_.format() ||
      tiles_rows_ < tiles_.height()) {
    if (tiles_.width() < repeated.width() || tiles_.height() < repeated.height() || tiles_.format() != tile_.format())
      tiles_ = QImage(repeated, tile_.format());
    QPainter repeat(&tiles_);
    repeat.setCompositionMode(QPainter::CompositionMode_Source);
    for (int y = 0; y < tiles_.height(); y += height)
      for (int x = 0; x < tiles_.width(); x += width) repeat.drawImage(QPoint(x, y), tile_);
    tiles_rows_ = tiles_.height();
  }
  const QPoint offset(floor_mod(inner.left() - origin.x(), width), floor_mod(inner.top() - origin.y(), height));
  blit_on_device(painter, [&] {
    for (const QRect& part : wanted(inner))
      painter.drawImage(part.topLeft(), tiles_, QRect(offset + part.topLeft() - inner.topLeft(), part.size()));
  });

  // The edges repeat too: the right one down the view, the bottom one
  // across it, each kept by where it falls in the tile (and where the
  // exposed part ends there); the corner they share is drawn as it is.
  const QTransform to_scene = world.inverted();
  const int margin = reach(world);
  const QRectF& rect = edges.rect;
  const QPointF end = world.map(rect.bottomRight());
  const QRect right(inner.right() + 1, inner.top(), edges.size, inner.height());
  const QRect bottom(inner.left(), inner.bottom() + 1, inner.width(), edges.size);
  const int band_top = origin.y() + height * int(std::floor(double(inner.top() - origin.y()) / height));
  const int band_left = origin.x() + width * int(std::floor(double(inner.left() - origin.x()) / width));
  const StripKey down_key{true, floor_mod(right.left() - origin.x(), width), end.x() - right.left(), rect.right() < 0};
  const QImage& down = strip(down_key, [&] {
    const QRect part(right.left(), band_top, right.width(), height);
    return in_format(drawn(part,
                           QRectF(to_scene.map(QPointF(part.left() - margin, part.top() - margin)),
                                  QPointF(rect.right(), to_scene.map(QPointF(0, part.bottom() + 1 + margin)).y())),
                           world, draw),
                     format);
  });
  const StripKey across_key{false, floor_mod(bottom.top() - origin.y(), height), end.y() - bottom.top(),
                            rect.bottom() < 0};
  const QImage& across = strip(across_key, [&] {
    const QRect part(band_left, bottom.top(), width, bottom.height());
    return in_format(drawn(part,
                           QRectF(to_scene.map(QPointF(part.left() - margin, part.top() - margin)),
                                  QPointF(to_scene.map(QPointF(part.right() + 1 + margin, 0)).x(), rect.bottom())),
                           world, draw),
                     format);
  });
  blit_tiled(painter, right, down, QPoint(0, floor_mod(right.top() - band_top, height)));
  blit_tiled(painter, bottom, across, QPoint(floor_mod(bottom.left() - band_left, width), 0));
  const QRect corner(right.left(), bottom.top(), edges.size, edges.size);
  paint_edge(painter, corner,
             QRectF(to_scene.map(QPointF(corner.left() - margin, corner.top() - margin)), rect.bottomRight()), world,
             draw);
  return true;
}

bool CachedLayer::tile_serves(const QTransform& world, QSize side, QImage::Format format) const {
  const QPointF zero = world.map(QPointF(0, 0));
  const QPointF was = tile_world_.map(QPointF(0, 0));
  return !tile_.isNull() && tile_.size() == side && tile_.format() == format && same_scale(world, tile_world_) &&
         whole(zero.x() - was.x()) && whole(zero.y() - was.y());
}

bool CachedLayer::prepare_tile(QSize side, const QTransform& world, QImage::Format format, const Draw& draw,
                               const Fill& fill, const Ready& ready, const QRect& inner) {
  if (!tile_serves(world, side, format)) {
    // Drawn as a paint draws it whole, a bounded part at a time.
    const QPointF zero = world.map(QPointF(0, 0));
    const QPointF was = pending_world_.map(QPointF(0, 0));
    if (pending_tile_.size() != side || pending_tile_.format() != format || !same_scale(world, pending_world_) ||
        !whole(zero.x() - was.x()) || !whole(zero.y() - was.y())) {
      pending_tile_ = QImage(side, format);
      pending_valid_ = QRegion();
      pending_world_ = world;
      pending_origin_ = QPoint(int(std::floor(zero.x())), int(std::floor(zero.y())));
    }
    const QRegion missing = QRegion(QRect(QPoint(0, 0), side)) - pending_valid_;
    if (!missing.isEmpty()) {
      const QRect part = bounded_step(*missing.begin());
      if (fill && ready && !ready(part.translated(pending_origin_), pending_world_, hints_)) return true;
      const QImage piece = inside(part.translated(pending_origin_), pending_world_, draw, fill, format);
      QPainter copy(&pending_tile_);
      copy.setCompositionMode(QPainter::CompositionMode_Source);
      copy.drawImage(part.topLeft(), piece);
      pending_valid_ += part;
      return true;
    }
    layer_ = QImage();
    tile_ = std::exchange(pending_tile_, QImage());
    pending_valid_ = QRegion();
    tile_world_ = pending_world_;
    tile_origin_ = pending_origin_;
    tiles_ = QImage();
    tiles_rows_ = 0;
    strips_.clear();
    ++redraw_count_;
    return true;
  }
  // The repeat over the view and a tile more each way, a band of rows at a
  // time.
  const int width = side.width(), height = side.height();
  const QSize repeated((inner.width() / width + 2) * width, (inner.height() / height + 2) * height);
  if (tiles_.width() < repeated.width() || tiles_.height() < repeated.height() || tiles_.format() != tile_.format()) {
    tiles_ = QImage(repeated, tile_.format());
    tiles_rows_ = 0;
  }
  if (tiles_rows_ >= tiles_.height()) return false;
  const int rows = std::min(tiles_.height() - tiles_rows_, std::max(1, AHEAD_STEP_PIXELS / tiles_.width()));
  QPainter repeat(&tiles_);
  repeat.setCompositionMode(QPainter::CompositionMode_Source);
  for (int y = tiles_rows_; y < tiles_rows_ + rows;) {
    const int in_tile = y % height;
    const int take = std::min(height - in_tile, tiles_rows_ + rows - y);
    for (int x = 0; x < tiles_.width(); x += width) repeat.drawImage(QPoint(x, y), tile_, QRect(0, in_tile, width, take));
    y += take;
  }
  tiles_rows_ += rows;
  return true;
}

const QImage& CachedLayer::strip(const StripKey& key, const std::function<QImage()>& make) {
  auto it = strips_.find(key);
  if (it != strips_.end()) return it->second;
  if (strips_.size() > 128) strips_.clear();
  return strips_.emplace(key, make()).first->second;
}

void CachedLayer::put_into_layer(const QImage& source, const QRect& device_area) {
  QPainter copy(&layer_);
  copy.setCompositionMode(QPainter::CompositionMode_Source);
  for_each_wrapped(device_area, layer_anchor_, layer_.size(), [&](const QRect& part, QPoint at) {
    copy.drawImage(at, source, part.translated(-device_area.topLeft()));
  });
}

void CachedLayer::put_inside_into_layer(const QRect& device_area, const Draw& draw, const Fill& fill) {
  bool filled = bool(fill);
  if (filled)
    for_each_wrapped(device_area, layer_anchor_, layer_.size(), [&](const QRect& part, QPoint at) {
      filled = filled && fill(layer_, at, part, layer_world_, hints_);
    });
  if (!filled) put_into_layer(drawn(device_area, QRectF(), layer_world_, draw), device_area);
}

void CachedLayer::blit_layer(QPainter& painter, const QRect& device_area) const {
  for (const QRect& pixels : wanted(device_area))
    for_each_wrapped(pixels, layer_anchor_, layer_.size(), [&](const QRect& part, QPoint at) {
      painter.drawImage(part.topLeft(), layer_, QRect(at, part.size()));
    });
}

bool CachedLayer::layer_movable(const QRect& area, const QTransform& world, QImage::Format format) const {
  // Room for the margin of a whole drawing, which is then made in place,
  // and for the exposed part to come out a pixel or two larger (rounding).
  const int margin = reach(world);
  const auto fits = [&](int have, int need) { return have >= need && have <= need + 2 * LAYER_SLACK; };
  const QSize room = area.size() + 2 * QSize(margin + layer_ahead_, margin + layer_ahead_);
  return !layer_.isNull() && layer_.format() == format && fits(layer_.width(), room.width()) &&
         fits(layer_.height(), room.height()) && same_scale(world, layer_world_) &&
         whole(world.dx() - layer_world_.dx()) && whole(world.dy() - layer_world_.dy());
}

void CachedLayer::start_layer(const QRect& area, const QTransform& world, QImage::Format format) {
  // With room for the band around it from the start (its pixels come while
  // the program is idle): growing the image later copied all it held in
  // one step.
  const int margin = reach(world);
  const QSize with_slack = area.size() + QSize(2 * (margin + AHEAD) + LAYER_SLACK, 2 * (margin + AHEAD) + LAYER_SLACK);
  if (layer_.size() != with_slack) layer_ = QImage(with_slack, format);
  layer_.reinterpretAsFormat(format);
  layer_ahead_ = AHEAD;
  layer_valid_ = QRegion();
  layer_anchor_ = area.topLeft() - QPoint(margin + AHEAD, margin + AHEAD);
  layer_world_ = world;
  layer_area_ = area;
}

void CachedLayer::move_layer(const QRect& area, const QTransform& world) {
  // The pixels kept move with the scene. Pixels outside the exposed part
  // and its band share their places in the image with pixels inside.
  const QPoint moved(int(std::round(world.dx() - layer_world_.dx())), int(std::round(world.dy() - layer_world_.dy())));
  layer_anchor_ += moved;
  layer_valid_ =
      layer_valid_.translated(moved) & QRegion(area.adjusted(-layer_ahead_, -layer_ahead_, layer_ahead_, layer_ahead_));
  layer_world_ = world;
  layer_area_ = area;
}

void CachedLayer::paint_scrolled(QPainter& painter, const QRect& area, const QRect& shown, const QTransform& world,
                                 const Draw& draw, bool opaque, const Fill& fill) {
  const int margin = reach(world);
  // Opaque pixels of Format_ARGB32_Premultiplied are those of
  // Format_RGB32, which blits as a copy.
  const QImage::Format kept_format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  if (!layer_movable(area, world, kept_format)) {
    start_layer(area, world, QImage::Format_ARGB32_Premultiplied);
    const QRect padded = area.adjusted(-margin, -margin, margin, margin);
    if (!fill || !fill(layer_, area.topLeft() - layer_anchor_, area, world, hints_)) {
      QPainter into(&layer_);
      into.setCompositionMode(QPainter::CompositionMode_Source);
      into.fillRect(padded.translated(-layer_anchor_), Qt::transparent);
      into.setCompositionMode(QPainter::CompositionMode_SourceOver);
      into.setRenderHints(hints_, true);
      into.setTransform(world * QTransform::fromTranslate(-layer_anchor_.x(), -layer_anchor_.y()));
      draw(into, world.inverted().mapRect(QRectF(padded)));
    }
    layer_.reinterpretAsFormat(kept_format);
    layer_valid_ = QRegion(area);
    ++redraw_count_;
  } else {
    // Only the pixels newly exposed are drawn.
    move_layer(area, world);
    for (const QRect& part : QRegion(area) - layer_valid_) put_inside_into_layer(part, draw, fill);
    layer_valid_ |= QRegion(area);
  }
  layer_area_ = area;
  layer_world_ = world;
  blit_on_device(painter, [&] { blit_layer(painter, shown); });
}

CachedLayer::EdgePart CachedLayer::edge_part(bool down, const QRectF& rect, const QRect& area,
                                             const QTransform& world) {
  const int edge = edge_size(world);
  const QTransform to_scene = world.inverted();
  const int margin = reach(world);
  if (down) {
    const QRect right(area.right() + 1 - edge, area.top(), edge, area.height());
    return {right,
            QRectF(QPointF(to_scene.map(QPointF(right.left() - margin, 0)).x(), rect.top()), rect.bottomRight())};
  }
  const QRect bottom(area.left(), area.bottom() + 1 - edge, area.width() - edge, edge);
  return {bottom,
          QRectF(QPointF(rect.left(), to_scene.map(QPointF(0, bottom.top() - margin)).y()), rect.bottomRight())};
}

QImage CachedLayer::edge_piece(bool down, const QRect& piece, const QRectF& scene_rect, const QTransform& world,
                               const Draw& draw, QImage::Format format) const {
  // Over the piece and what reaches into it along the edge: lines that run
  // on past that end where the edge's own lines run on, and end where the
  // edge's end (the lines past the piece are no use to it).
  const QTransform to_scene = world.inverted();
  const int margin = reach(world);
  QRectF over = scene_rect;
  if (down) {
    over.setTop(std::max(scene_rect.top(), to_scene.map(QPointF(0, piece.top() - margin)).y()));
    over.setBottom(std::min(scene_rect.bottom(), to_scene.map(QPointF(0, piece.bottom() + 1 + margin)).y()));
  } else {
    over.setLeft(std::max(scene_rect.left(), to_scene.map(QPointF(piece.left() - margin, 0)).x()));
    over.setRight(std::min(scene_rect.right(), to_scene.map(QPointF(piece.right() + 1 + margin, 0)).x()));
  }
  return in_format(drawn(piece, over, world, draw), format);
}

bool CachedLayer::ready_edge(KeptEdge& kept, bool down, const QRect& part, const QRectF& scene_rect,
                             const QTransform& world, const Draw& draw, QImage::Format format) {
  const int length = down ? part.height() : part.width();
  if (kept.image.isNull() || kept.image.format() != format || kept.area != part || kept.world != world ||
      kept.scene != scene_rect) {
    kept = KeptEdge{QImage(part.size(), format), part, world, scene_rect, 0};
  }
  if (kept.done >= length) return false;
  // Its lines across it are drawn one by one: a few hundred pixels of it
  // at a time.
  const int count = std::min(EDGE_STEP, length - kept.done);
  const QRect piece = down ? QRect(part.left(), part.top() + kept.done, part.width(), count)
                           : QRect(part.left() + kept.done, part.top(), count, part.height());
  QPainter copy(&kept.image);
  copy.setCompositionMode(QPainter::CompositionMode_Source);
  copy.drawImage(piece.topLeft() - part.topLeft(), edge_piece(down, piece, scene_rect, world, draw, format));
  kept.done += count;
  return true;
}

QRect CachedLayer::bounded_step(QRect part) {
  // Whole rows where they fit: an image fresh from the allocator comes in a
  // memory page at a time on its first write, and a strip down all its rows
  // touches a page per row (thousands, milliseconds).
  if (static_cast<long long>(part.width()) * part.height() > AHEAD_STEP_PIXELS) {
    if (part.width() <= AHEAD_STEP_PIXELS) {
      part.setHeight(std::max(1, AHEAD_STEP_PIXELS / part.width()));
    } else {
      part.setWidth(AHEAD_STEP_PIXELS);
      part.setHeight(1);
    }
  }
  return part;
}

bool CachedLayer::fill_ahead(const Draw& draw, const Fill& fill, const Ready& ready) {
  if (layer_.isNull()) return false;
  const QRegion missing = QRegion(layer_area_.adjusted(-AHEAD, -AHEAD, AHEAD, AHEAD)) - layer_valid_;
  if (missing.isEmpty()) return false;
  // A bounded step: input and repaints come in between.
  const QRect part = bounded_step(*missing.begin());
  if (fill && ready && !ready(part, layer_world_, hints_)) return true;
  put_inside_into_layer(part, draw, fill);
  layer_valid_ |= QRegion(part);
  return true;
}

}  // namespace quorvel::ui
