// The canvas's zoom, pan and view state: a wheel notch anchored at the
// pointer and snapped to the pixel phase, the bounded zoom, the view after
// the next notch, and the state a tab keeps and restores.

#include <QCursor>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"

namespace quorvel::ui {

using namespace grid_view_internal;

// ---- zoom, pan, view state -----------------------------------------------------------------------

double GridView::zoom_level() const { return transform().m11(); }

void GridView::zoom_in() { _zoom(ZOOM_IN_FACTOR); }
void GridView::zoom_out() { _zoom(ZOOM_OUT_FACTOR); }

void GridView::_zoom(double scale_factor) {
  if (!last_wheel_position_) return;
  // The user's view from now on: a stored view still settling is not
  // applied over it.
  pending_view_state_.reset();
  const double factor = bounded_zoom_factor(transform().m11(), scale_factor);
  const QPoint at = last_wheel_position_->toPoint();
  last_notch_at_ = at;
  last_notch_in_ = scale_factor > 1;
  {
    const QScopedValueRollback<bool> passing(passing_through_, true);
    const QPointF old_pos = mapToScene(at);
    scale(factor, factor);
    apply_detail_level();
    const QPointF new_pos = mapToScene(at);
    const QPointF delta = new_pos - old_pos;
    translate(delta.x(), delta.y());
    snap_to_pixel_phase();
  }
  keep_detail_near_view();
  make_items_in_view();
  remember_view_state();
}

void GridView::snap_to_pixel_phase() {
  const QTransform view = viewportTransform();
  const double fx = view.dx() - in_pixel_phase(view.dx()), fy = view.dy() - in_pixel_phase(view.dy());
  if (fx == 0 && fy == 0) return;
  QTransform snapped = transform();
  snapped.setMatrix(snapped.m11(), snapped.m12(), snapped.m13(), snapped.m21(), snapped.m22(), snapped.m23(),
                    snapped.m31() - fx, snapped.m32() - fy, snapped.m33());
  setTransform(snapped);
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

std::optional<QTransform> GridView::view_after_notch(double factor) const {
  const double now = zoom_level();
  // As QTransform::scale computes it: the very scale a notch goes to.
  const double next = now * bounded_zoom_factor(now, factor);
  if (next == now) return std::nullopt;
  // Where the next notch is likely anchored: the pointer over the viewport,
  // else where the last notch was, else the viewport's centre.
  QPointF anchor = QRectF(viewport()->rect()).center();
  if (const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos()); viewport()->rect().contains(pointer))
    anchor = pointer;
  else if (last_notch_at_)
    anchor = *last_notch_at_;
  const QPointF at = viewportTransform().inverted().map(anchor);
  return QTransform(next, 0, 0, next, in_pixel_phase(anchor.x() - at.x() * next),
                    in_pixel_phase(anchor.y() - at.y() * next));
}

void GridView::pan_view(int dx, int dy) {
  pending_view_state_.reset();
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

ViewState GridView::get_view_state() const {
  const QPointF center = mapToScene(viewport()->rect()).boundingRect().center();
  return ViewState{center.x(), center.y(), transform().m11()};
}

void GridView::remember_view_state() {
  // A state handed over and not yet settled stays the tab's state.
  if (!pending_view_state_) graph_->view_state = get_view_state();
}

void GridView::set_view_state(double center_x, double center_y, double zoom_level) {
  pending_view_state_ = ViewState{center_x, center_y, zoom_level};
  graph_->view_state = *pending_view_state_;
  center_scheduled_ = true;
  QPointer<GridView> self(this);
  QTimer::singleShot(0, this, [self, center_x, center_y, zoom_level] {
    if (!self) return;
    {
      const QScopedValueRollback<bool> passing(self->passing_through_, true);
      self->resetTransform();
      self->scale(zoom_level, zoom_level);
      self->apply_detail_level();
      self->centerOn(center_x, center_y);
    }
    self->keep_detail_near_view();
    self->make_items_in_view();
  });
  QTimer::singleShot(100, this, [self] {
    if (self) self->_apply_pending_center();
  });
}

void GridView::_apply_pending_center() {
  if (!pending_view_state_) return;
  const ViewState state = *pending_view_state_;
  pending_view_state_.reset();
  centerOn(state.center_x, state.center_y);
}

}  // namespace quorvel::ui
