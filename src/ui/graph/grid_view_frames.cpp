// The view's use of its zoomed-out frames (kept_images.h): where they serve,
// what they ask of the view (its grid and scene drawn into them, what its
// edges may cut, what they show beyond the items), a repaint from them, and
// the frames of the next notch out and in readied while idle.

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

bool GridView::has_frame_for(const QTransform& view) const { return images_.has_whole_frame(view, viewport()->rect()); }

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

// ---- what the frames ask of the view ----------------------------------------------------------

QSize GridView::frame_size() const { return viewport()->size(); }

void GridView::draw_frame_grid(QPainter& painter, const QRectF& seen, const QRegion& part, std::optional<int> ahead) {
  QElapsedTimer clock;
  clock.start();
  grid_.paint_layer(painter, seen, true, ahead, &part);
  if (!ahead) grid_.set_last_ms(double(clock.nsecsElapsed()) / 1e6);
}

bool GridView::ready_grid_ahead(int way, const QTransform& view, const QRectF& seen, QPainter::RenderHints hints) {
  return grid_.ready_ahead(way, view, seen, hints, idle_.slice_clock(), qint64(IdleWork::SLICE_MS) * 1'000'000);
}

void GridView::draw_frame_items(QPainter& painter, const std::vector<QRectF>& areas,
                                const std::function<bool()>& out_of_time) {
  guarded("frame", [&] { static_cast<CanvasScene*>(scene_)->draw_items_in(&painter, areas, out_of_time); });
}

size_t GridView::items_over(const QRectF& area) {
  return places().nodes_in(detail_.places_reaching(area)).size() + places().wires_meeting(area).size();
}

void GridView::each_crossing(const std::vector<QRectF>& edges, const FrameHost::Crossings& visit) {
  const double half_width = 0.5 * wire_settings().require_line_width();
  const double radius = wire_settings().require_point_radius();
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
        for (const QLineF& line : *lines) visit.line(line, half_width);
      for (const QPointF& point : wire.bend_points) visit.knot(point, radius);
    }
  bridge_.each_box_item([&](const QGraphicsItem& item) { visit.box(item.sceneBoundingRect()); });
}

FrameHost::Content GridView::frames_content(const QRectF& area) {
  return {light_generation(), light_marks_in(area)};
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

bool GridView::paint_from_frames(QPaintEvent* event) {
  if (images_.drawing_frame() || !frames_usable()) return false;
  grid_.set_last_ms(0);
  // A repaint asked for right after a change (a grab, a screenshot) comes
  // before the scene passed its changes on: they reach the frames first.
  take_scene_changes(false);
  images_.keep_content(seen_area());
  grid_.take_layer_of(viewportTransform().m11());
  const QImage& image = images_.frame_for_repaint(viewportTransform(), event->region());
  // Nodes drawn zoomed out for the first time hid their children.
  take_scene_changes(true);
  QPainter painter(viewport());
  painter.drawImage(QPoint(0, 0), image);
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
  images_.keep_content(seen_area());
  // Nodes drawn zoomed out for the first time hide their children.
  const auto unseen = qScopeGuard([this] { take_scene_changes(true); });
  for (int way = 0; way < 2; ++way) {
    const std::optional<QTransform>& next = next_views[way];
    if (next && frames_can_draw(*next) && !images_.ready_frame(way, *next)) return draw_frames_ahead_later();
  }
}

}  // namespace quorvel::ui
