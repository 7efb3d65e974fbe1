// The zoomed-out canvas's kept frames: images of the whole viewport per
// scale, what leaves them (edges cut, marks and content changed), a repaint
// from them, the parts drawn into them, and the frames of the next notch out
// and in drawn while idle.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/connection.h"
#include "core/node_logic.h"
#include "ui/common/once_later.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/light_layer.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

using namespace grid_view_internal;

// ---- the zoomed-out view's frames --------------------------------------------------------------

void GridView::set_keeps_frames(bool keep) {
  images_.set_keeps_frames(keep);
  viewport()->update();
}

bool GridView::has_frame_for(const QTransform& view) const {
  const ViewFrames::Frame* frame = images_.frames().find(view);
  return frame && frame->view == view && (QRegion(viewport()->rect()) - frame->valid).isEmpty();
}

bool GridView::frames_can_draw(const QTransform& view) const {
  return images_.keeps_frames() && is_low_detail(view) && images_.viewport_painter_state() && grid_.is_opaque() &&
         viewport()->devicePixelRatio() == 1.0 && isVisible();
}

bool GridView::frames_usable() const { return detail_.low_detail() && frames_can_draw(viewportTransform()); }

std::vector<double> GridView::frame_scales() const {
  std::vector<double> scales{zoom_level()};
  for (double factor : {ZOOM_OUT_FACTOR, ZOOM_IN_FACTOR}) scales.push_back(zoom_level() * bounded_zoom_factor(zoom_level(), factor));
  return scales;
}

namespace {

// The bounds of the rectangles of a region gathered into a few, each not
// much larger than what it gathers: the items that meet them are drawn.
std::vector<QRect> clustered(const QRegion& region) {
  struct Cluster {
    QRect bounds;
    long long covered;
  };
  std::vector<Cluster> clusters;
  for (const QRect& rect : region) {
    const long long area = static_cast<long long>(rect.width()) * rect.height();
    bool joined = false;
    for (Cluster& cluster : clusters) {
      const QRect both = cluster.bounds | rect;
      if (static_cast<long long>(both.width()) * both.height() <= 2 * (cluster.covered + area) + 64 * 64) {
        cluster.bounds = both;
        cluster.covered += area;
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back({rect, area});
  }
  std::vector<QRect> out;
  for (const Cluster& cluster : clusters) out.push_back(cluster.bounds);
  return out;
}

// What a band of a frame drawn ahead costs besides its rows, in rows: the
// pixels drawn around it for what reaches into it and the look-ups of the
// items there (a band of 8 rows takes about as long as one of 70).
constexpr double FRAMES_AHEAD_BAND_COST = 64;
// What a node or a wire over a band costs to draw, in rows of its pixels:
// a band over a crowded part of the graph takes several times as long as
// one over empty canvas.
constexpr double FRAMES_AHEAD_ITEM_COST = 0.5;
// How many times the pace the first band of a frame may take.
constexpr double FRAMES_AHEAD_FIRST_BAND_WEIGHT = 1.5;
// A slice that has run this long took a step before its first band.
constexpr double FIRST_STEP_MS = 0.5;

// The union of many rectangles, joined in pairs of about equal size (added
// one at a time, each union walks the whole region built so far).
QRegion united(const std::vector<QRect>& rects) {
  std::vector<QRegion> regions(rects.begin(), rects.end());
  while (regions.size() > 1) {
    std::vector<QRegion> joined;
    joined.reserve(regions.size() / 2 + 1);
    for (size_t i = 0; i + 1 < regions.size(); i += 2) joined.push_back(regions[i] | regions[i + 1]);
    if (regions.size() % 2) joined.push_back(std::move(regions.back()));
    regions = std::move(joined);
  }
  return regions.empty() ? QRegion() : regions.front();
}

}  // namespace

ViewFrames::Frame& GridView::frame_at(const QTransform& view) {
  return images_.frames().at(view, viewport()->size(), 1.0, frame_scales(),
                    [this](const QTransform& drawn_under, QSize pixels) -> const ViewFrames::Cuts& {
                      return cut_at_edges(drawn_under, pixels);
                    });
}

const ViewFrames::Cuts& GridView::cut_at_edges(const QTransform& view, QSize pixels) {
  return images_.cut_at_edges(view, pixels, cuts_state(),
                              [this](const QTransform& under, QSize size) { return find_cuts_at_edges(under, size); });
}

ViewFrames::Cuts GridView::find_cuts_at_edges(const QTransform& view, QSize pixels) {
  const QRect device(QPoint(0, 0), pixels);
  const QRectF seen = exposed_scene_rect(view, device);
  const double pixel = 1.0 / std::max(view.m11(), 1e-6);
  // Just inside the edges: what reaches there may have been cut.
  const QRectF inside = seen.adjusted(2 * pixel, 2 * pixel, -2 * pixel, -2 * pixel);
  std::vector<QRect> by_left_right, by_top_bottom;
  // Whether the edges cut what lies within `bounds`; the device pixels of
  // `part` (of it, or all of it) then go to those edges' cuts.
  const auto add = [&](const QRectF& bounds, const QRectF& part) {
    if (!bounds.intersects(seen)) return;
    const bool left_right = bounds.left() < inside.left() || bounds.right() > inside.right();
    const bool top_bottom = bounds.top() < inside.top() || bounds.bottom() > inside.bottom();
    if (!left_right && !top_bottom) return;
    const QRect drawn = view.mapRect(part).toAlignedRect().adjusted(-3, -3, 3, 3) & device;
    if (drawn.isEmpty()) return;
    if (left_right) by_left_right.push_back(drawn);
    if (top_bottom) by_top_bottom.push_back(drawn);
  };
  const QRectF edges[] = {QRectF(seen.left() - pixel, seen.top(), 3 * pixel, seen.height()),
                          QRectF(seen.right() - 2 * pixel, seen.top(), 3 * pixel, seen.height()),
                          QRectF(seen.left(), seen.top() - pixel, seen.width(), 3 * pixel),
                          QRectF(seen.left(), seen.bottom() - 2 * pixel, seen.width(), 3 * pixel)};
  const double pen = 0.5 * wire_settings().require_line_width() + pixel;
  const double knot = wire_settings().require_point_radius() + pixel;
  // A slanted line's pixels lie along it, not over its bounding box (a
  // wire across the view from one row of nodes to the next would name a
  // band as high as the rows are apart): it is taken in pieces that each
  // stray at most this many device pixels across their run.
  constexpr double PIECE_ACROSS = 4.0;
  const auto add_line = [&](const QLineF& line) {
    const QRectF whole = QRectF(line.p1(), line.p2()).normalized().adjusted(-pen, -pen, pen, pen);
    if (!whole.intersects(seen)) return;
    const double across = std::min(std::abs(line.dx()), std::abs(line.dy())) * std::abs(view.m11());
    const int pieces = std::clamp(int(std::ceil(across / PIECE_ACROSS)), 1, 4096);
    for (int i = 0; i < pieces; ++i) {
      const QRectF piece = pieces == 1 ? whole
                                       : QRectF(line.pointAt(double(i) / pieces), line.pointAt(double(i + 1) / pieces))
                                             .normalized()
                                             .adjusted(-pen, -pen, pen, pen);
      if (piece.intersects(seen)) add(whole, piece);
    }
  };
  LightAnchors anchors(*this);
  std::unordered_set<const Connection*> seen_wires;
  for (const QRectF& edge : edges)
    for (const PlaceIndex::Wire* entry : places().wires_meeting(edge)) {
      const Connection& wire = *entry->wire;
      if (!seen_wires.insert(&wire).second) continue;
      std::optional<QList<QLineF>> lines;
      if (auto* item = dynamic_cast<ConnectionUI*>(wire.view())) {
        lines.emplace();
        for (const QLineF& line : item->low_detail_lines()) lines->append(item->sceneTransform().map(line));
      } else if (const QList<QLineF>* kept = detail_.kept_lines(wire)) {
        lines = *kept;
      } else {
        lines = anchors.wire_lines(wire);
      }
      if (lines)
        for (const QLineF& line : *lines) add_line(line);
      for (const QPointF& point : wire.bend_points) {
        const QRectF bounds(point.x() - knot, point.y() - knot, 2 * knot, 2 * knot);
        add(bounds, bounds);
      }
    }
  bridge_.each_box_item([&](const QGraphicsItem& item) {
    const QRectF bounds = item.sceneBoundingRect();
    add(bounds, bounds);
  });
  return {united(by_left_right), united(by_top_bottom)};
}

QRectF GridView::exposed_scene_rect(const QTransform& view, const QRect& pixels) const {
  if (view == viewportTransform()) return mapToScene(pixels).boundingRect();
  return view.inverted().map(QPolygonF(QRectF(pixels))).boundingRect();
}

std::uint64_t GridView::light_marks_in(const QRectF& area) {
  // The marks a light node shows (its error outline and glow) come from its
  // model, which tells no view when they change.
  // The mark is looked at first: few nodes have one.
  std::uint64_t marks = 0;
  for (const PlaceIndex::Node* entry : places().nodes_in(detail_.places_reaching(area)))
    if (entry->node->error_state && drawn_light(*entry->node))
      marks = marks * 1000003u + std::uint64_t(reinterpret_cast<std::uintptr_t>(entry->node));
  return marks;
}

void GridView::keep_frames_content() {
  QRectF area = seen_area();
  images_.frames().each([&](const ViewFrames::Frame& frame) {
    area |= frame.view.inverted().mapRect(QRectF(frame.image.rect()));
  });
  images_.keep_content({light_generation(), light_marks_in(area)});
}

bool GridView::paint_from_frames(QPaintEvent* event) {
  if (images_.drawing_frame() || !frames_usable()) return false;
  grid_.set_last_ms(0);
  // A repaint asked for right after a change (a grab, a screenshot) comes
  // before the scene passed its changes on: they reach the frames first.
  take_scene_changes(false);
  keep_frames_content();
  ViewFrames::Frame& frame = frame_at(viewportTransform());
  grid_.take_layer_of(frame.view.m11());
  draw_into_frame(frame, event->region() - frame.valid, grid_.layer());
  // Nodes drawn zoomed out for the first time hid their children.
  take_scene_changes(true);
  QPainter painter(viewport());
  painter.drawImage(QPoint(0, 0), frame.image);
  return true;
}

bool GridView::draw_into_frame(ViewFrames::Frame& frame, const QRegion& todo, CachedLayer& grid,
                               std::optional<double> until_ms) {
  if (todo.isEmpty()) return true;
  const auto drawing = images_.while_drawing_frame();
  images_.draw_until(until_ms ? &idle_.slice_clock() : nullptr, until_ms.value_or(0));
  const auto unlimited = qScopeGuard([this] { images_.draw_until(nullptr, 0); });
  const std::function<bool()> out_of_time =
      until_ms ? std::function<bool()>([this] { return images_.out_of_time(); }) : nullptr;
  const QRect whole = frame.image.rect();
  const QRectF seen = exposed_scene_rect(frame.view, whole);
  QElapsedTimer clock;
  clock.start();
  double grid_ns = 0;
  // The grid over the whole view, as the viewport's repaint draws it (a
  // grid drawn over a part of the view ends at that part's edges), on the
  // pixels of `part`: the kept grid is blitted there.
  const auto draw_grid = [&](QPainter& painter, const QRegion& part) {
    clock.restart();
    grid.paint(painter, seen, grid_.period(), grid_.drawing(), true, grid_.fill(), &part);
    grid_ns += double(clock.nsecsElapsed());
  };
  // The items that meet one of `bounds`, in one pass: each is drawn once (a
  // line across the bounds of several clusters costs its whole length at
  // every draw).
  const auto draw_items = [&](QPainter& painter, const std::vector<QRect>& bounds) {
    // With what lies just outside the pixels drawn and reaches into them
    // (antialiased edges; the culls of the light layers are in scene
    // units).
    std::vector<QRectF> areas;
    for (const QRect& part : bounds) areas.push_back(exposed_scene_rect(frame.view, part.adjusted(-4, -4, 4, 4)));
    const auto limit = images_.while_drawing_over(areas);
    guarded("frame", [&] {
      static_cast<CanvasScene*>(scene_)->draw_items_in(&painter, areas, out_of_time);
    });
  };
  // Where the parts' bounds cover most of the view (a pan across many
  // lines the edges cut), the whole frame drawn in place costs less than
  // the parts drawn over their bounds and copied there and back: its other
  // pixels come out as they are (they hold what a repaint draws).
  std::vector<QRect> parts;
  bool in_place = (QRegion(whole) - todo).isEmpty();
  if (!in_place) {
    parts = clustered(todo);
    long long bounds_area = 0;
    for (const QRect& bounds : parts) bounds_area += static_cast<long long>(bounds.width()) * bounds.height();
    in_place = 4 * bounds_area >= 3 * static_cast<long long>(whole.width()) * whole.height();
  }
  if (in_place) {
    // The whole frame, in place.
    QPainter painter(&frame.image);
    images_.viewport_painter_state()->give(painter);
    painter.setWorldTransform(frame.view);
    draw_grid(painter, QRegion(whole));
    draw_items(painter, {whole});
    // Drawn over whole, the frame holds nothing it held before.
    if (images_.cut_short()) {
      frame.valid = QRegion();
      return false;
    }
  } else {
    // A part: the grid first, into the frame (once for all of it: each
    // paint of the kept grid over the view blits its edges whole); then the
    // items that meet the clusters' bounds, drawn unclipped into the scratch
    // image over the frame's pixels, and the part copied back. A pixel of
    // the part gets every item over it, in order, as the view draws them;
    // what the items draw outside the part stays in the scratch image.
    {
      QPainter painter(&frame.image);
      images_.viewport_painter_state()->give(painter);
      painter.setWorldTransform(frame.view);
      draw_grid(painter, todo);
    }
    QImage& scratch = images_.scratch_like(frame.image);
    {
      QPainter painter(&scratch);
      images_.viewport_painter_state()->give(painter);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      for (const QRect& rect : todo) painter.drawImage(rect, frame.image, rect);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter.setWorldTransform(frame.view);
      draw_items(painter, parts);
    }
    if (images_.cut_short()) return false;
    QPainter copy(&frame.image);
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : todo) copy.drawImage(rect, scratch, rect);
  }
  if (&grid == &grid_.layer()) grid_.set_last_ms(grid_ns / 1e6);
  frame.valid = in_place ? QRegion(whole) : frame.valid + todo;
  return true;
}

void GridView::take_scene_changes(bool unseen) {
  // Unseen changes reach neither the frames nor the view (nothing it shows
  // changed), and leave the nodes' images.
  const QSignalBlocker unheard(unseen ? scene_ : nullptr);
  const auto kept_images = images_.while_detail_switching(unseen);
  for (int round = 0; round < 2; ++round) QCoreApplication::sendPostedEvents(scene_, QEvent::MetaCall);
}

void GridView::draw_frames_ahead_later() {
  if (images_.keeps_frames() && isVisible() && images_.viewport_painter_state())
    idle_.ask(IdleWork::Job::frames_ahead);
}

void GridView::draw_frames_ahead_slice() {
  if (!images_.keeps_frames() || !isVisible() || !images_.viewport_painter_state() || !bridge_.items_built()) return;
  if (repaint_coming()) return draw_frames_ahead_later();
  // The items the view still shows in detail are drawn as they will be
  // after the notch into low detail, their own level left as it is.
  const auto bodies = images_.while_drawing_bodies_ahead(detail_.low_detail());
  const std::optional<QTransform> next_views[2] = {view_after_notch(ZOOM_OUT_FACTOR), view_after_notch(ZOOM_IN_FACTOR)};
  // Neither notch's view is drawn from a frame: nothing to ready here.
  if (std::none_of(std::begin(next_views), std::end(next_views),
                   [this](const std::optional<QTransform>& next) { return next && frames_can_draw(*next); }))
    return;
  // The shapes the views after the notches show that no item has measured
  // yet: their samples now rather than in the notch, a few at a slice (an
  // area looked at over the tab as it is is not looked at again).
  for (const auto& next : next_views) {
    if (!next || !frames_can_draw(*next)) continue;
    const QRectF near = near_area_of(*next);
    if (!detail_.sampled_ahead_over(near, tab_stamp())) {
      if (!make_shape_samples_in(near, QRectF(), true)) return draw_frames_ahead_later();
      detail_.note_sampled_ahead(near, tab_stamp());
    }
    make_box_items_in(near);
  }
  // The samples took the slice: the frames wait for the next.
  if (!idle_.slice_left()) return draw_frames_ahead_later();
  take_scene_changes(false);
  keep_frames_content();
  // Nodes drawn zoomed out for the first time hide their children.
  const auto unseen = qScopeGuard([this] { take_scene_changes(true); });
  const QRect whole = viewport()->rect();
  // Each band as many rows as the time left of the slice draws (at the
  // pace of the last band, what the scene does for the nodes it showed
  // anew included), none once the slice's time is up: what came before it
  // in the slice was a step.
  for (int way = 0; way < 2; ++way) {
    const std::optional<QTransform>& next = next_views[way];
    if (!next || !frames_can_draw(*next)) continue;
    if (!idle_.slice_left()) return draw_frames_ahead_later();
    // Moving a kept frame there finds the lines the edges cut under the view
    // it was drawn under and under the one it goes to (a millisecond or two
    // each), then shifts its pixels: each a step of its own, started only
    // where it fits the slice unless it is the slice's first.
    const auto step_fits = [&](const KeptImages::StepPace& pace) {
      return idle_.slice_ms() <= FIRST_STEP_MS || idle_.slice_left_for(pace.ms);
    };
    for (const QTransform& under : images_.frames().cut_by_move_to(*next, whole.size(), 1.0)) {
      if (images_.has_cuts(under, whole.size(), cuts_state())) continue;
      if (!step_fits(images_.cutting_pace())) return draw_frames_ahead_later();
      const double before = idle_.slice_ms();
      cut_at_edges(under, whole.size());
      images_.cutting_pace().note(idle_.slice_ms() - before);
    }
    const ViewFrames::Frame* kept = images_.frames().find(*next);
    const bool moving = kept && kept->view != *next;
    if (moving && !step_fits(images_.moving_pace())) return draw_frames_ahead_later();
    const double before_move = idle_.slice_ms();
    ViewFrames::Frame& frame = frame_at(*next);
    if (moving) images_.moving_pace().note(idle_.slice_ms() - before_move);
    // The grid's layer for that view first, a step at a time (drawn whole
    // by the frame's first band, it takes several slices' time).
    if (!(QRegion(whole) - frame.valid).isEmpty() &&
        !grid_.ready_ahead(way, *next, exposed_scene_rect(*next, whole), images_.viewport_painter_state()->hints,
                           idle_.slice_clock(), qint64(IdleWork::SLICE_MS) * 1'000'000))
      return draw_frames_ahead_later();
    CachedLayer& grid = grid_.ahead_layer(way);
    for (;;) {
      const QRegion missing = QRegion(whole) - frame.valid;
      if (missing.isEmpty()) break;
      // A band costs its rows, the nodes and wires over them (counted over
      // the largest band, as if spread evenly down it) and what it draws
      // around them and looks up (FRAMES_AHEAD_BAND_COST): none starts that
      // would not end within the slice, unless it is the slice's first step.
      const QRect first = missing.boundingRect();
      const QRect largest = (missing & QRect(whole.left(), first.top(), whole.width(), FRAMES_AHEAD_BAND)).boundingRect();
      const QRectF over = exposed_scene_rect(*next, largest.adjusted(-4, -4, 4, 4));
      const size_t items = places().nodes_in(detail_.places_reaching(over)).size() + places().wires_meeting(over).size();
      const double row_cost = 1.0 + FRAMES_AHEAD_ITEM_COST * double(items) / std::max(1, largest.height());
      // The first band of a frame not drawn yet takes up to a third more
      // than the pace of the bands before says. Its time feeds the pace as
      // it was taken, so the pace never falls below what a band costs.
      const double weight = frame.valid.isEmpty() ? FRAMES_AHEAD_FIRST_BAND_WEIGHT : 1.0;
      const double elapsed_ms = idle_.slice_ms();
      const double left_ms = IdleWork::SLICE_MS - elapsed_ms;
      const int fits = images_.rows_that_fit(left_ms / weight, FRAMES_AHEAD_BAND_COST, row_cost);
      if (fits < FRAMES_AHEAD_MIN_BAND && elapsed_ms > FIRST_STEP_MS) return draw_frames_ahead_later();
      const int rows = std::clamp(fits, FRAMES_AHEAD_MIN_BAND, FRAMES_AHEAD_BAND);
      const QRegion band = missing & QRect(whole.left(), first.top(), whole.width(), rows);
      // A band that runs long is dropped once past the slice by a little,
      // to be drawn smaller later; the least band is drawn whole (the frame
      // gets on).
      const bool least = rows == FRAMES_AHEAD_MIN_BAND;
      const double before = idle_.slice_ms();
      const bool drawn = draw_into_frame(
          frame, band, grid, least ? std::nullopt : std::optional(IdleWork::SLICE_MS + images_.band_overrun_ms()));
      take_scene_changes(true);
      const double took_ms = idle_.slice_ms() - before;
      const double units = FRAMES_AHEAD_BAND_COST + band.boundingRect().height() * row_cost;
      if (!drawn) {
        images_.note_band_dropped(took_ms, units);
        return draw_frames_ahead_later();
      }
      images_.note_band_drawn(took_ms, units);
    }
  }
}

}  // namespace quorvel::ui
