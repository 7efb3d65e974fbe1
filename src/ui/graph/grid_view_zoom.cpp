// The canvas's zoom, pan and view state: a wheel notch anchored at the
// pointer and snapped to the pixel phase, the bounded zoom, the view after
// the next notch, and the state a tab keeps and restores.

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsSceneMouseEvent>
#include <QLineF>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

using namespace grid_view_internal;

namespace {

// Holds back the pointer moves Qt replays over the scene while a view is
// shown in steps, but for the step that ends at the view: a scroll bar
// yet to move means the view is one passed through. That step's is held
// back too where the pointer stays over the scene point it was over before
// (a notch anchored at it): it would find the items it found then, each
// item of the scene looked at (the scene keeps no index) to find them.
class PassingMoves : public QObject {
 public:
  PassingMoves(const QGraphicsView& view, int x, int y)
      : view_(view), before_(view.viewportTransform().inverted()), x_(x), y_(y) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::GraphicsSceneMouseMove) return false;
    if (still_moves(*view_.horizontalScrollBar(), x_) || still_moves(*view_.verticalScrollBar(), y_)) return true;
    const auto* move = static_cast<const QGraphicsSceneMouseEvent*>(event);
    const QPointF was = before_.map(QPointF(view_.viewport()->mapFromGlobal(move->screenPos())));
    // The snap of a notch's view to the pixel phase moves the point under
    // the pointer by half a pixel at most along each axis.
    const QPointF moved = (move->scenePos() - was) * view_.transform().m11();
    return std::abs(moved.x()) <= 0.5 + 1e-6 && std::abs(moved.y()) <= 0.5 + 1e-6;
  }

 private:
  static bool still_moves(const QScrollBar& bar, int to) {
    return bar.value() != std::clamp(to, bar.minimum(), bar.maximum());
  }
  const QGraphicsView& view_;
  const QTransform before_;
  const int x_, y_;
};

}  // namespace

// ---- zoom, pan, view state -----------------------------------------------------------------------

double GridView::zoom_level() const { return transform().m11(); }

void GridView::zoom_in() { _zoom(ZOOM_IN_FACTOR); }
void GridView::zoom_out() { _zoom(ZOOM_OUT_FACTOR); }

void GridView::_zoom(double scale_factor) {
  if (!last_wheel_position_) return;
  // The user's view from now on: a stored view still settling is not
  // applied over it.
  pending_view_state_.reset();
  idle_.cancel(IdleWork::Job::recentre);
  const QPoint at = last_wheel_position_->toPoint();
  last_notch_at_ = at;
  last_notch_in_ = scale_factor > 1;
  last_move_notch_ = true;
  const std::optional<QTransform> landing = landing_after_notch(scale_factor, at);
  const CanvasDetail::Crossing crossing = landing ? detail_.crossing_to(*landing) : CanvasDetail::Crossing::none;
  // Into detail, what changed before the notch reaches the frames and
  // images before the view moves and the nodes near it show their children
  // (the repaint of the new view comes with that, once the items it needs
  // are made).
  if (crossing == CanvasDetail::Crossing::into_detail) take_scene_changes(false);
  if (landing) {
    const QScopedValueRollback<bool> passing(passing_through_, true);
    hold_in_scene(seen_under(*landing));
    show_view(*landing);
    apply_detail_level();
    // The scroll bars' ranges changed: Qt lays them out again in a queued
    // call, which repaints them. Now, so they are in this notch's frame and
    // not in one of their own after it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  make_items_in_view();
  // Into low detail the frame drawn ahead shows the nodes as they are to be
  // drawn: they hide their children after the repaint. Into detail those
  // the repaint shows show theirs now, the others around the view after it.
  detail_.keep_after_notch(crossing, true);
  remember_view_state();
}

void GridView::show_view(const QTransform& view) {
  // The scroll bars carry the whole pixels of the offset, the transform the
  // rest; with no anchor Qt moves neither to re-centre. Qt replays the
  // pointer's last move over the scene after each step: over the views
  // passed through, the pointer would enter and leave the ports there, and
  // a hover repaints its node, which drops the drawings the node keeps for
  // every scale. Only the step that ends at the view replays it, where the
  // pointer comes over another point of the scene.
  const ViewportAnchor anchor = transformationAnchor();
  setTransformationAnchor(NoAnchor);
  const double x = std::floor(-view.dx()), y = std::floor(-view.dy());
  PassingMoves passing(*this, int(x), int(y));
  scene()->installEventFilter(&passing);
  setTransform(QTransform(view.m11(), 0, 0, view.m22(), view.dx() + x, view.dy() + y));
  horizontalScrollBar()->setValue(int(x));
  verticalScrollBar()->setValue(int(y));
  scene()->removeEventFilter(&passing);
  setTransformationAnchor(anchor);
  Q_EMIT seen_area_changed();
}

double GridView::in_pixel_phase(double offset) const {
  const double ratio = viewport()->devicePixelRatio();
  return (std::round(offset * ratio - VIEW_PIXEL_PHASE) + VIEW_PIXEL_PHASE) / ratio;
}

double GridView::bounded_zoom_factor(double current, double scale_factor) {
  const double target_scale = current * scale_factor;
  if (target_scale < MIN_ZOOM) return MIN_ZOOM / std::max(current, 1e-09);
  if (target_scale > MAX_ZOOM) return MAX_ZOOM / std::max(current, 1e-09);
  return scale_factor;
}

std::optional<QTransform> GridView::landing_after_notch(double factor, QPointF anchor) const {
  return landing_after_notch(viewportTransform(), factor, anchor);
}

std::optional<QTransform> GridView::landing_after_notch(const QTransform& from, double factor, QPointF anchor) const {
  const double now = from.m11();
  // As QTransform::scale computes it: the very scale a notch goes to.
  const double next = now * bounded_zoom_factor(now, factor);
  if (next == now) return std::nullopt;
  const QPointF at = from.inverted().map(anchor);
  return QTransform(next, 0, 0, next, in_pixel_phase(anchor.x() - at.x() * next),
                    in_pixel_phase(anchor.y() - at.y() * next));
}

QPointF GridView::likely_anchor() const {
  // Where the next notch is likely anchored: the pointer over the viewport,
  // else where the last notch was, else the viewport's centre.
  if (const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos()); viewport()->rect().contains(pointer))
    return pointer;
  if (last_notch_at_) return *last_notch_at_;
  return QRectF(viewport()->rect()).center();
}

std::optional<QTransform> GridView::view_after_notch(double factor) const {
  return landing_after_notch(factor, likely_anchor());
}

std::optional<QTransform> GridView::view_after_two_notches_in() const {
  const QPointF anchor = likely_anchor();
  const std::optional<QTransform> next = landing_after_notch(ZOOM_IN_FACTOR, anchor);
  return next ? landing_after_notch(*next, ZOOM_IN_FACTOR, anchor) : std::nullopt;
}

void GridView::hold_in_scene(const QRectF& seen) {
  const QRectF now = scene_->sceneRect();
  const auto around = [&](double viewports) {
    return seen.adjusted(-viewports * seen.width(), -viewports * seen.height(), viewports * seen.width(),
                         viewports * seen.height());
  };
  if (now.contains(around(1))) return;
  // Grown a few viewports at a time: each growth lays the scroll bars out
  // again.
  const QRectF reach(-SCENE_REACH, -SCENE_REACH, 2 * SCENE_REACH, 2 * SCENE_REACH);
  const QRectF grown = (now | around(3)) & reach;
  if (grown != now) scene_->setSceneRect(grown);
}

QRectF GridView::seen_under(const QTransform& view) const {
  return view.inverted().mapRect(QRectF(viewport()->rect()));
}

QRectF GridView::seen_around(QPointF centre) const {
  const double zoom = std::max(std::abs(transform().m11()), 1e-9);
  const QSizeF size = QSizeF(viewport()->size()) / zoom;
  return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void GridView::centre_on(QPointF centre) {
  hold_in_scene(seen_around(centre));
  centerOn(centre);
}

void GridView::pan_view(int dx, int dy) {
  pending_view_state_.reset();
  idle_.cancel(IdleWork::Job::recentre);
  last_move_notch_ = false;
  const double zoom = std::max(std::abs(zoom_level()), 1e-9);
  hold_in_scene(seen_area().translated(-dx / zoom, -dy / zoom));
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

ViewState GridView::get_view_state() const {
  const QPointF center = mapToScene(viewport()->rect()).boundingRect().center();
  return ViewState{center.x(), center.y(), transform().m11()};
}

void GridView::remember_view_state() {
  // The tab's view is the one the canvas was given or the user moved to.
  // Until the canvas puts its view in place Qt scrolls it on its own (a view
  // shown is centred on its scene, to whole pixels); a state handed over
  // stays the tab's as given while it is applied and re-centred, which goes
  // to whole pixels too.
  if (view_in_place_ && !pending_view_state_) graph_->view_state = get_view_state();
}

void GridView::set_view_state(double center_x, double center_y, double zoom_level) {
  pending_view_state_ = ViewState{center_x, center_y, zoom_level};
  graph_->view_state = *pending_view_state_;
  center_scheduled_ = true;
  view_state_to_apply_ = pending_view_state_;
  idle_.ask(IdleWork::Job::view_state);
  idle_.ask(IdleWork::Job::recentre);
}

void GridView::apply_view_state() {
  view_in_place_ = true;
  const std::optional<ViewState> state = std::exchange(view_state_to_apply_, std::nullopt);
  // None handed over: a canvas shown for the first time.
  if (!state) {
    centre_on(QPointF(0, 0));
    // Scrolling goes by whole pixels: a viewport of an odd size shows the
    // origin half a pixel off, and the tab's state is the origin all the same.
    graph_->view_state = ViewState{0.0, 0.0, transform().m11()};
    return;
  }
  take_scene_changes(false);
  {
    const QScopedValueRollback<bool> passing(passing_through_, true);
    resetTransform();
    scale(state->zoom_level, state->zoom_level);
    apply_detail_level();
    centre_on(QPointF(state->center_x, state->center_y));
  }
  make_items_in_view();
  detail_.keep_near_view(true);
  Q_EMIT seen_area_changed();
}

void GridView::apply_view_state_now() {
  if (!view_state_to_apply_) return;
  idle_.cancel(IdleWork::Job::view_state);
  apply_view_state();
}

void GridView::_apply_pending_center() {
  idle_.cancel(IdleWork::Job::recentre);
  if (!pending_view_state_) return;
  centre_on(QPointF(pending_view_state_->center_x, pending_view_state_->center_y));
  pending_view_state_.reset();
}

}  // namespace quorvel::ui
