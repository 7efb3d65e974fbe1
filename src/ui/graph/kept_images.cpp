// The canvas's images kept per scale: the frames kept for what shows, the
// lines the viewport's edges cut, a frame drawn for a repaint and the frames
// of the next notch readied a band at a time, and the node drawings' walk.

#include "ui/graph/kept_images.h"

#include "ui/painters/level_of_detail.h"

#include <QPainter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>

namespace quorvel::ui {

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

// ---- what the frames hold ------------------------------------------------------------------------

bool KeptImages::has_whole_frame(const QTransform& view, const QRect& viewport) const {
  const ViewFrames::Frame* frame = frames_.find(view);
  return frame && frame->view == view && (QRegion(viewport) - frame->valid).isEmpty();
}

void KeptImages::note_scene_changed(const QList<QRectF>& areas) {
  ++scene_changes_;
  if (frames_.empty()) return;
  if (areas.size() > 64) {
    QRectF all;
    for (const QRectF& area : areas) all |= area;
    frames_.drop(all);
    return;
  }
  for (const QRectF& area : areas) frames_.drop(area);
}

void KeptImages::keep_content(const QRectF& seen) {
  QRectF area = seen;
  frames_.each([&](const ViewFrames::Frame& frame) {
    area |= frame.view.inverted().mapRect(QRectF(frame.image.rect()));
  });
  const FrameHost::Content now = host_.frames_content(area);
  if (frames_state_ != viewport_painter_state_) {
    frames_state_ = viewport_painter_state_;
    frames_.clear();
  }
  if (frames_content_ == now) return;
  frames_content_ = now;
  frames_.drop_drawn();
}

ViewFrames::Frame& KeptImages::frame_at(const QTransform& view) {
  return frames_.at(view, host_.frame_size(), 1.0, host_.frame_scales(),
                    [this](const QTransform& drawn_under, QSize pixels) -> const ViewFrames::Cuts& {
                      return cut_at_edges(drawn_under, pixels);
                    });
}

bool KeptImages::keep_frames_of(const std::vector<double>& scales) {
  if (!frames_.keep_only(scales) || !frames_.empty()) return false;
  frame_scratch_ = QImage();
  return true;
}

QImage& KeptImages::scratch_like(const QImage& frame) {
  if (frame_scratch_.size() != frame.size() || frame_scratch_.format() != frame.format())
    frame_scratch_ = QImage(frame.size(), frame.format());
  return frame_scratch_;
}

int KeptImages::rows_that_fit(double left_ms, double band_cost, double row_cost) const {
  const double units = left_ms / std::max(frame_unit_.ms, 1e-5) - band_cost;
  return units <= 0 ? 0 : int(units / std::max(row_cost, 1e-3));
}

void KeptImages::note_band_drawn(double took_ms, double units) {
  // What a band draws besides its units (the scene's work for the nodes it
  // shows anew) varies: the pace forgets a slow band slowly.
  frame_unit_.note(took_ms / std::max(units, 1.0));
}

void KeptImages::note_band_dropped(double took_ms, double units) {
  ++bands_dropped_;
  frame_unit_.note(std::max(took_ms / std::max(units, 1.0), 2 * frame_unit_.ms));
}

void KeptImages::take_theme() {
  frames_.clear();
  ahead_body_painter_.update_theme();
}

void KeptImages::draw_ahead_for(const QTransform& view, bool this_scale, bool in, const QRect& viewport) {
  drawings_.ahead_to_view = view;
  drawings_.ahead_this_scale = this_scale;
  drawings_.ahead_in = in;
  drawings_.ahead_viewport = viewport;
}

void KeptImages::drawn_ahead() {
  drawings_.ahead_to_view.reset();
  drawings_.ahead_this_scale = false;
  drawings_.ahead_in = false;
  drawings_.ahead_viewport = QRect();
}

KeptImages::AheadList& KeptImages::ahead_list_for(const FrameHost::AheadTarget& target, std::uint64_t generation) {
  for (AheadList& list : ahead_lists_)
    if (list.target == target && list.generation == generation) return list;
  const QPointF centre = target.area.center();
  std::vector<std::pair<double, const NodeLogic*>> wanted;
  for (const FrameHost::AheadNode& near : host_.ahead_nodes_in(target.area, target.skipped)) {
    const QPointF d = near.bounds.center() - centre;
    wanted.emplace_back(d.x() * d.x() + d.y() * d.y(), near.node);
  }
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  AheadList& list = ahead_lists_.emplace_back(AheadList{target, generation, {}, 0});
  list.nodes.reserve(wanted.size());
  for (const auto& [distance, node] : wanted) list.nodes.push_back(node);
  return list;
}

bool KeptImages::draw_nodes_ahead(const std::vector<FrameHost::AheadTarget>& targets, const QRect& viewport) {
  // The render's own mapping is the identity (its source is its target):
  // each node's transform there is its place in the scene.
  QImage nowhere(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&nowhere);
  host_.take_scene_changes(false);
  // Each slice takes one step at least, whatever came before it; changes
  // that took a step's time were that step.
  AheadSlice slice{painter, viewport, idle_.slice_ms() >= drawing_pace_.ms};
  // Lists of views or tabs left behind are not gone back to.
  const std::uint64_t now = host_.ahead_generation();
  std::erase_if(ahead_lists_, [&](const AheadList& list) { return list.generation != now; });
  const bool finished = std::all_of(targets.begin(), targets.end(),
                                    [&](const FrameHost::AheadTarget& target) { return draw_target_ahead(target, slice); });
  // A node zoomed out shows its children again for its drawing in detail,
  // and hides them after: the scene takes those changes once the drawings
  // are done, in time kept for them.
  if (slice.dimmed) {
    const double before = idle_.slice_ms();
    host_.take_scene_changes(true);
    dimming_pace_.note((idle_.slice_ms() - before) / slice.dimmed);
  }
  return finished;
}

bool KeptImages::draw_target_ahead(const FrameHost::AheadTarget& target, AheadSlice& slice) {
  if (!host_.make_items_ahead(target.area, slice.stepped)) return false;
  AheadList& list = ahead_list_for(target, host_.ahead_generation());
  if (list.next == list.nodes.size()) return true;
  // Nearest the view's centre first, a few milliseconds at a time: input
  // and repaints come in between.
  const QRect* within = target.this_scale ? nullptr : &slice.viewport;
  draw_ahead_for(target.view, target.this_scale, target.in, within ? *within : QRect());
  const double dimming_ms = dimming_pace_.ms;
  const auto left_for = [&](double step_ms) {
    return !slice.stepped || idle_.slice_left_for(step_ms + slice.dimmed * dimming_ms);
  };
  while (list.next < list.nodes.size() && left_for(0)) {
    const NodeLogic* node = list.nodes[list.next];
    const FrameHost::AheadDraw draw = host_.ahead_draw_of(node, target, within);
    if (draw == FrameHost::AheadDraw::none) {
      ++list.next;
      continue;
    }
    const bool dimmed = draw == FrameHost::AheadDraw::dimmed;
    if (!left_for(drawing_pace_.ms + (dimmed ? dimming_ms : 0))) break;
    ++list.next;
    slice.stepped = true;
    const double before = idle_.slice_ms();
    host_.draw_node_ahead(slice.painter, node, dimmed);
    slice.dimmed += dimmed;
    drawing_pace_.note(idle_.slice_ms() - before);
  }
  drawn_ahead();
  return list.next == list.nodes.size();
}

bool KeptImages::note_scale(double scale) {
  if (scale == drawings_scale_) return false;
  drawings_left_ = std::exchange(drawings_scale_, scale);
  forget_from_start_ = true;
  return true;
}

KeptImages::Forgetting KeptImages::forget_old_drawings(const std::function<std::vector<const NodeLogic*>()>& nodes,
                                                       const ForgetDrawings& forget) {
  Forgetting done;
  std::vector<double> kept = host_.frame_scales();
  kept.push_back(drawings_left_);
  if (std::exchange(forget_from_start_, false)) {
    old_drawings_ = nodes();
    // Zoomed out, the frames of those scales; in detail, only those of the
    // notches into low detail.
    std::vector<double> framed;
    for (double scale : kept)
      if (is_low_detail(QTransform::fromScale(scale, scale))) framed.push_back(scale);
    // A frame is several megabytes.
    done.free_memory = keep_frames_of(framed);
  }
  bool stepped = false;
  while (!old_drawings_.empty() && (!stepped || idle_.slice_left())) {
    stepped = true;
    const NodeLogic* node = old_drawings_.back();
    old_drawings_.pop_back();
    forgotten_bytes_ += forget(node, kept);
  }
  done.left = !old_drawings_.empty();
  if (!done.left && forgotten_bytes_ >= RETURNED_BYTES) {
    forgotten_bytes_ = 0;
    done.free_memory = true;
  }
  return done;
}

// ---- the lines the viewport's edges cut ---------------------------------------------------------

const ViewFrames::Cuts& KeptImages::cut_at_edges(const QTransform& view, QSize pixels) {
  const std::pair<std::uint64_t, std::uint64_t> state = cuts_state();
  if (state != kept_cuts_state_) {
    kept_cuts_state_ = state;
    kept_cuts_.clear();
  }
  if (const ViewFrames::Cuts* kept = kept_cut(view, pixels)) return *kept;
  if (kept_cuts_.size() >= 6) kept_cuts_.erase(kept_cuts_.begin());
  kept_cuts_.push_back({view, pixels, find_cuts_at_edges(view, pixels)});
  return kept_cuts_.back().cut;
}

bool KeptImages::has_cuts(const QTransform& view, QSize pixels) const {
  return cuts_state() == kept_cuts_state_ && kept_cut(view, pixels);
}

ViewFrames::Cuts KeptImages::find_cuts_at_edges(const QTransform& view, QSize pixels) {
  const QRect device(QPoint(0, 0), pixels);
  const QRectF seen = host_.exposed_scene_rect(view, device);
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
  const std::vector<QRectF> edges{QRectF(seen.left() - pixel, seen.top(), 3 * pixel, seen.height()),
                                  QRectF(seen.right() - 2 * pixel, seen.top(), 3 * pixel, seen.height()),
                                  QRectF(seen.left(), seen.top() - pixel, seen.width(), 3 * pixel),
                                  QRectF(seen.left(), seen.bottom() - 2 * pixel, seen.width(), 3 * pixel)};
  // A slanted line's pixels lie along it, not over its bounding box (a
  // wire across the view from one row of nodes to the next would name a
  // band as high as the rows are apart): it is taken in pieces that each
  // stray at most this many device pixels across their run.
  constexpr double PIECE_ACROSS = 4.0;
  const auto add_line = [&](const QLineF& line, double half_width) {
    const double pen = half_width + pixel;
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
  const auto add_knot = [&](QPointF centre, double radius) {
    const double knot = radius + pixel;
    const QRectF bounds(centre.x() - knot, centre.y() - knot, 2 * knot, 2 * knot);
    add(bounds, bounds);
  };
  const auto add_box = [&](const QRectF& bounds) { add(bounds, bounds); };
  host_.each_crossing(edges, {add_line, add_knot, add_box});
  return {united(by_left_right), united(by_top_bottom)};
}

// ---- a frame drawn --------------------------------------------------------------------------------

const QImage& KeptImages::frame_for_repaint(const QTransform& view, const QRegion& region) {
  ViewFrames::Frame& frame = frame_at(view);
  draw_into_frame(frame, region - frame.valid, std::nullopt, std::nullopt);
  return frame.image;
}

bool KeptImages::out_of_time() {
  if (!cut_short_ && drawing_until_ms_ && idle_.slice_ms() > *drawing_until_ms_) cut_short_ = true;
  return cut_short_;
}

bool KeptImages::draw_into_frame(ViewFrames::Frame& frame, const QRegion& todo, std::optional<int> ahead,
                                 std::optional<double> until_ms) {
  if (todo.isEmpty()) return true;
  const QScopedValueRollback<bool> drawing(drawing_frame_, true);
  drawing_until_ms_ = until_ms;
  cut_short_ = false;
  const auto unlimited = qScopeGuard([this] {
    drawing_until_ms_.reset();
    cut_short_ = false;
  });
  const std::function<bool()> out_of_time = until_ms ? std::function<bool()>([this] { return this->out_of_time(); })
                                                     : nullptr;
  const QRect whole = frame.image.rect();
  const QRectF seen = host_.exposed_scene_rect(frame.view, whole);
  // The grid over the whole view, as the viewport's repaint draws it (a
  // grid drawn over a part of the view ends at that part's edges), on the
  // pixels of `part`: the kept grid is blitted there.
  const auto draw_grid = [&](QPainter& painter, const QRegion& part) { host_.draw_frame_grid(painter, seen, part, ahead); };
  // The items that meet one of `bounds`, in one pass: each is drawn once (a
  // line across the bounds of several clusters costs its whole length at
  // every draw).
  const auto draw_items = [&](QPainter& painter, const std::vector<QRect>& bounds) {
    // With what lies just outside the pixels drawn and reaches into them
    // (antialiased edges; the culls of the light layers are in scene
    // units).
    std::vector<QRectF> areas;
    for (const QRect& part : bounds) areas.push_back(host_.exposed_scene_rect(frame.view, part.adjusted(-4, -4, 4, 4)));
    const QScopedValueRollback<std::vector<QRectF>> limit(light_render_areas_, areas);
    host_.draw_frame_items(painter, areas, out_of_time);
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
    viewport_painter_state_->give(painter);
    painter.setWorldTransform(frame.view);
    draw_grid(painter, QRegion(whole));
    draw_items(painter, {whole});
    // Drawn over whole, the frame holds nothing it held before.
    if (cut_short_) {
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
      viewport_painter_state_->give(painter);
      painter.setWorldTransform(frame.view);
      draw_grid(painter, todo);
    }
    QImage& scratch = scratch_like(frame.image);
    {
      QPainter painter(&scratch);
      viewport_painter_state_->give(painter);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      for (const QRect& rect : todo) painter.drawImage(rect, frame.image, rect);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter.setWorldTransform(frame.view);
      draw_items(painter, parts);
    }
    if (cut_short_) return false;
    QPainter copy(&frame.image);
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : todo) copy.drawImage(rect, scratch, rect);
  }
  frame.valid = in_place ? QRegion(whole) : frame.valid + todo;
  return true;
}

// ---- the frames of the next notch, readied while idle -------------------------------------------

bool KeptImages::step_fits(const StepPace& pace) const {
  return idle_.slice_ms() <= FIRST_STEP_MS || idle_.slice_left_for(pace.ms);
}

bool KeptImages::ready_frame(int way, const QTransform& view) {
  if (!idle_.slice_left()) return false;
  ViewFrames::Frame* moved = move_frame_to(view);
  if (!moved) return false;
  ViewFrames::Frame& frame = *moved;
  const QRect whole = frame.image.rect();
  // The grid's layer for that view first, a step at a time (drawn whole
  // by the frame's first band, it takes several slices' time).
  if (!(QRegion(whole) - frame.valid).isEmpty() &&
      !host_.ready_grid_ahead(way, view, host_.exposed_scene_rect(view, whole), viewport_painter_state_->hints))
    return false;
  return draw_bands(frame, view, way);
}

ViewFrames::Frame* KeptImages::move_frame_to(const QTransform& view) {
  // Moving a kept frame there finds the lines the edges cut under the view
  // it was drawn under and under the one it goes to (a millisecond or two
  // each), then shifts its pixels: each a step of its own, started only
  // where it fits the slice unless it is the slice's first.
  const QSize pixels = host_.frame_size();
  for (const QTransform& under : frames_.cut_by_move_to(view, pixels, 1.0)) {
    if (has_cuts(under, pixels)) continue;
    if (!step_fits(cutting_pace_)) return nullptr;
    const double before = idle_.slice_ms();
    cut_at_edges(under, pixels);
    cutting_pace_.note(idle_.slice_ms() - before);
  }
  const ViewFrames::Frame* kept = frames_.find(view);
  const bool moving = kept && kept->view != view;
  if (moving && !step_fits(moving_pace_)) return nullptr;
  const double before_move = idle_.slice_ms();
  ViewFrames::Frame& frame = frame_at(view);
  if (moving) moving_pace_.note(idle_.slice_ms() - before_move);
  return &frame;
}

bool KeptImages::draw_bands(ViewFrames::Frame& frame, const QTransform& view, int way) {
  const QRect whole = frame.image.rect();
  for (;;) {
    const QRegion missing = QRegion(whole) - frame.valid;
    if (missing.isEmpty()) return true;
    // A band costs its rows, the nodes and wires over them (counted over
    // the largest band, as if spread evenly down it) and what it draws
    // around them and looks up (FRAMES_AHEAD_BAND_COST): none starts that
    // would not end within the slice, unless it is the slice's first step.
    const QRect first = missing.boundingRect();
    const QRect largest = (missing & QRect(whole.left(), first.top(), whole.width(), MAX_BAND)).boundingRect();
    const size_t items = host_.items_over(host_.exposed_scene_rect(view, largest.adjusted(-4, -4, 4, 4)));
    const double row_cost = 1.0 + FRAMES_AHEAD_ITEM_COST * double(items) / std::max(1, largest.height());
    // The first band of a frame not drawn yet takes up to a third more
    // than the pace of the bands before says. Its time feeds the pace as
    // it was taken, so the pace never falls below what a band costs.
    const double weight = frame.valid.isEmpty() ? FRAMES_AHEAD_FIRST_BAND_WEIGHT : 1.0;
    const double elapsed_ms = idle_.slice_ms();
    const double left_ms = IdleWork::SLICE_MS - elapsed_ms;
    const int fits = rows_that_fit(left_ms / weight, FRAMES_AHEAD_BAND_COST, row_cost);
    if (fits < MIN_BAND && elapsed_ms > FIRST_STEP_MS) return false;
    const int rows = std::clamp(fits, MIN_BAND, MAX_BAND);
    const QRegion band = missing & QRect(whole.left(), first.top(), whole.width(), rows);
    // A band that runs long is dropped once past the slice by a little,
    // to be drawn smaller later; the least band is drawn whole (the frame
    // gets on).
    const bool least = rows == MIN_BAND;
    const double before = idle_.slice_ms();
    const bool drawn =
        draw_into_frame(frame, band, way, least ? std::nullopt : std::optional(IdleWork::SLICE_MS + band_overrun_ms_));
    host_.take_scene_changes(true);
    const double took_ms = idle_.slice_ms() - before;
    const double units = FRAMES_AHEAD_BAND_COST + band.boundingRect().height() * row_cost;
    if (!drawn) {
      note_band_dropped(took_ms, units);
      return false;
    }
    note_band_drawn(took_ms, units);
  }
}

}  // namespace quorvel::ui
