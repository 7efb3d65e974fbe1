#pragma once
// A drawing that depends only on where it lands and repeats across the
// scene (the canvas grid), kept as device-pixel images between repaints so
// that a view that scrolls does not draw it again:
// - where one period of the drawing spans a whole number of device pixels
//   (times a few) and a tile of those periods is no larger than the exposed
//   part, one tile is drawn and repeated over it, whatever the view's
//   position;
// - elsewhere the image of the last repaint is kept, moved by the whole
//   pixels the view scrolled, and only the part newly exposed is drawn;
//   a band around the exposed part is drawn into it while the program is
//   idle (fill_ahead), so that a scroll into it draws nothing.
// Either way each pixel holds what the drawing gives there (its last pixels
// at the right and bottom edges drawn over the exposed part itself, where a
// drawing of that part alone ends), so what shows differs from drawing
// directly only by the rounding of one blend. Those edges are kept too: as
// the view moves along one, its pixels move with it and only its ends and
// what comes in are drawn again. Where the drawing's owner can fill device
// pixels of its inside (where it runs on past them) faster than drawing it,
// the layer has it fill what it draws of the inside. Only for
// raster painters at one device pixel per pixel, without rotation, shear,
// opacity or another composition mode; everything else is drawn directly.

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <QTransform>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace quorvel::ui {

class CachedLayer {
 public:
  // Draws the content over a scene rectangle on the painter given (which
  // may clip it to a part of that rectangle).
  using Draw = std::function<void(QPainter& painter, const QRectF& scene_rect)>;
  // Fills the device pixels `device_area` (under `world`, drawn with
  // `hints`) of the drawing's inside into `image`, the first of them at its
  // pixel `at`, as drawing over a rectangle reaching far past them gives
  // them; false where it cannot (the layer then draws them).
  using Fill = std::function<bool(QImage& image, QPoint at, const QRect& device_area, const QTransform& world,
                                  QPainter::RenderHints hints)>;
  // Readies a bounded part of what `fill` needs for those pixels: false
  // when it took a step (the pixels wait for the next one), true once the
  // fill may go on. The steps of prepare and fill_ahead ask it first.
  using Ready = std::function<bool(const QRect& device_area, const QTransform& world, QPainter::RenderHints hints)>;

  // A layer larger than this many pixels is not kept (exports, prints).
  static constexpr long long MAX_PIXELS = 4096LL * 4096LL;
  // A tile no wider or taller than this.
  static constexpr int MAX_TILE = 2048;
  // Pixels the kept image has beyond the exposed part and its margin.
  static constexpr int LAYER_SLACK = 2;
  // Device pixels the kept image holds beyond each side of the exposed
  // part: more than a pan of the pointer moves between two repaints.
  static constexpr int AHEAD = 256;
  // Device pixels one step of fill_ahead or prepare draws at most (a
  // fraction of an idle slice).
  static constexpr int AHEAD_STEP_PIXELS = 24 * 1024;
  // Device pixels along an edge one step of prepare draws at most.
  static constexpr int EDGE_STEP = 256;

  // Paints `draw` over `rect` (scene coordinates of the painter's transform)
  // through the layer where it can, else directly. The content repeats
  // every `period` scene units along both axes (0: it does not repeat).
  // `opaque`: the drawing covers every pixel it is given with an opaque
  // colour, so the kept image is blitted without blending.
  // `fill`, where given, fills what the layer needs of the inside; `only`,
  // where given, names the device pixels wanted of `rect` (a clip on the
  // painter is not looked at: Qt blits through a clip of many rectangles
  // pixel by pixel).
  void paint(QPainter& painter, const QRectF& rect, double period, const Draw& draw, bool opaque = false,
             const Fill& fill = {}, const QRegion* only = nullptr);
  // Readies the layer for a paint over `rect` under `world` that is still
  // to come (the view after a notch), with `hints` as its painter's render
  // hints, a bounded step per call, so that the paint only blits; false once
  // it is ready (or such a paint draws directly).
  bool prepare(const QRectF& rect, const QTransform& world, QPainter::RenderHints hints, double period,
               const Draw& draw, bool opaque = false, const Fill& fill = {}, const Ready& ready = {});
  // Whether that paint would only blit already (prepare has nothing left).
  bool prepared(const QRectF& rect, const QTransform& world, QPainter::RenderHints hints, double period,
                bool opaque = false) const {
    return painted_ == Painted{world, rect, period, opaque} && hints == hints_;
  }
  // Forgets the images (their content changed, or their memory is better
  // freed).
  void clear();
  // Draws a part of the band around the last exposed part not drawn yet;
  // false when nothing is left to draw.
  bool fill_ahead(const Draw& draw, const Fill& fill = {}, const Ready& ready = {});

  bool has_layer() const { return !tile_.isNull() || !layer_.isNull(); }
  // How often a tile or the whole exposed part was drawn anew (a strip
  // newly exposed by a scroll does not count).
  int redraw_count() const { return redraw_count_; }
  // Whether the last paint repeated a tile.
  bool tiled() const { return !tile_.isNull(); }

 private:
  static bool can_cache(const QPainter& painter);
  // The width of the right and bottom edges drawn over the exposed part,
  // and whether a paint of `area` under `world` can keep its pixels.
  static int edge_size(const QTransform& world);
  static bool keeps(const QRect& area, int edge);
  // The side of the tile a paint of `area` under `world` repeats, or an
  // empty size where it keeps the image of its exposed part instead.
  static QSize tile_size(const QRect& area, const QTransform& world, double period);
  // Whether the image kept can be moved to `area` under `world`, and
  // moving it there.
  bool layer_movable(const QRect& area, const QTransform& world, QImage::Format format) const;
  void move_layer(const QRect& area, const QTransform& world);
  // An empty image for `area` under `world` (in `format`), the margin of a
  // whole drawing around it.
  void start_layer(const QRect& area, const QTransform& world, QImage::Format format);
  void drop_tiles();
  // A part of `rect` of at most AHEAD_STEP_PIXELS.
  static QRect bounded_step(QRect rect);
  // The exposed part, the device pixels filled from the images and the
  // width of the edges drawn as drawing over the exposed part draws them.
  struct Edges {
    QRectF rect;
    QRect inner;
    int size;
  };
  // The right edge (down) or the bottom one, where it falls in the tile and
  // where the exposed part ends from its first pixel, and on which side of
  // the scene's origin it ends: the drawing is cut off there by whole scene
  // units counted from the origin (the grid leaves out a line within one
  // unit past the end on one side of it and draws it on the other).
  struct StripKey {
    bool down;
    int phase;
    double end;
    bool before_origin;
    bool operator<(const StripKey& other) const {
      return std::tie(down, phase, end, before_origin) <
             std::tie(other.down, other.phase, other.end, other.before_origin);
    }
  };
  const QImage& strip(const StripKey& key, const std::function<QImage()>& make);
  // Each fills the device pixels it is given of `area` from its image.
  bool paint_tiled(QPainter& painter, const QRect& area, const Edges& edges, const QTransform& world, double period,
                   const Draw& draw, bool opaque, const Fill& fill);
  void paint_scrolled(QPainter& painter, const QRect& area, const QRect& shown, const QTransform& world,
                      const Draw& draw, bool opaque, const Fill& fill);
  // How far (device pixels) a line drawn under `world` reaches beyond its
  // place.
  static int reach(const QTransform& world);
  // The device pixels `device_area` of the drawing over `scene_rect` (null:
  // an area around them without edges of its own).
  QImage drawn(const QRect& device_area, const QRectF& scene_rect, const QTransform& world, const Draw& draw) const;
  // The device pixels `device_area` of the drawing's inside, filled where
  // `fill` can (in `format`), else drawn.
  QImage inside(const QRect& device_area, const QTransform& world, const Draw& draw, const Fill& fill,
                QImage::Format format) const;
  // Draws `part` (device pixels) as drawing over `scene_rect` draws it.
  void paint_edge(QPainter& painter, const QRect& part, const QRectF& scene_rect, const QTransform& world,
                  const Draw& draw) const;
  // An edge of the exposed part (the right one runs down, the bottom one
  // across), drawn over `scene` under `world`: a view moved along it by
  // whole pixels, the rest as it was, moves its pixels; those near its two
  // ends (where the drawing's lines begin, end or are left out) and those
  // moved in are drawn again.
  struct KeptEdge {
    QImage image;
    QRect area;
    QTransform world;
    QRectF scene;
    // Its pixels drawn so far along it, from its start (all of it once
    // painted; prepare draws it a piece at a time).
    int done = 0;
  };
  // The right edge (down) or the bottom one of a paint of `rect` under
  // `world` whose exposed part is `area`, and what it is drawn over.
  struct EdgePart {
    QRect pixels;
    QRectF scene;
  };
  static EdgePart edge_part(bool down, const QRectF& rect, const QRect& area, const QTransform& world);
  // The pixels `piece` of an edge drawn over `scene_rect`, as the whole
  // edge draws them.
  QImage edge_piece(bool down, const QRect& piece, const QRectF& scene_rect, const QTransform& world,
                    const Draw& draw, QImage::Format format) const;
  // One step of drawing an edge ahead: false once it is whole.
  bool ready_edge(KeptEdge& kept, bool down, const QRect& part, const QRectF& scene_rect, const QTransform& world,
                  const Draw& draw, QImage::Format format);
  void paint_kept_edge(QPainter& painter, KeptEdge& kept, bool down, const QRect& part, const QRectF& scene_rect,
                       const QTransform& world, const Draw& draw, bool opaque);
  KeptEdge right_, bottom_;

  // The device pixels wanted of the paint under way (all when null), and
  // the blits that keep to them.
  const QRegion* only_ = nullptr;
  QRegion wanted(const QRect& device_area) const;
  void blit_image(QPainter& painter, QPoint at, const QImage& image) const;
  void blit_tiled(QPainter& painter, const QRect& device_area, const QImage& image, QPoint offset) const;

  QPainter::RenderHints hints_;
  int redraw_count_ = 0;
  // The last paint of the whole exposed part that could keep its pixels:
  // one of it again only blits.
  struct Painted {
    QTransform world;
    QRectF rect;
    double period;
    bool opaque;
    bool operator==(const Painted&) const = default;
  };
  std::optional<Painted> painted_;
  // The repeated tile: one or more periods, drawn under tile_world_ with its
  // pixel (0, 0) on the device pixel tile_origin_.
  QImage tile_;
  // The tile repeated over more than the exposed part.
  QImage tiles_;
  // The rows of tiles_ filled so far where prepare fills it a band at a
  // time (all of them once it is whole).
  int tiles_rows_ = 0;
  std::map<StripKey, QImage> strips_;
  QTransform tile_world_;
  QPoint tile_origin_;
  // Whether the tile kept serves a paint under `world` of a tile of `side`.
  bool tile_serves(const QTransform& world, QSize side, QImage::Format format) const;
  // The tile prepare draws a part at a time, used once it is whole.
  QImage pending_tile_;
  QRegion pending_valid_;
  QTransform pending_world_;
  QPoint pending_origin_;
  // One step of readying the tile of `side` under `world` and its repeat;
  // false once both are ready.
  bool prepare_tile(QSize side, const QTransform& world, QImage::Format format, const Draw& draw, const Fill& fill,
                    const Ready& ready, const QRect& inner);
  // The image of the last repaint, drawn under layer_world_: it holds the
  // device pixels layer_valid_ (and room for a margin around them), the pixel
  // (x, y) at ((x - anchor.x) mod width, (y - anchor.y) mod height), so a
  // scroll moves the anchor instead of the pixels.
  // Held as Format_RGB32 where the drawing is opaque.
  QImage layer_;
  QTransform layer_world_;
  // The device pixels it holds: within the last exposed part, layer_area_,
  // and the band of layer_ahead_ pixels around it it has room for.
  QRegion layer_valid_;
  QRect layer_area_;
  int layer_ahead_ = 0;
  QPoint layer_anchor_;
  // Copies `source` (device pixels `device_area`, within the band) into
  // the layer, or (`out`) the layer's pixels of `device_area` onto the
  // painter.
  void put_into_layer(const QImage& source, const QRect& device_area);
  // The inside of the drawing over `device_area`, into the layer.
  void put_inside_into_layer(const QRect& device_area, const Draw& draw, const Fill& fill);
  void blit_layer(QPainter& painter, const QRect& device_area) const;
};

}  // namespace quorvel::ui
