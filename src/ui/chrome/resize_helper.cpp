/*
 * Turns mouse events on the watched widgets into resize cursors and system resizes. The event
 * filter sends moves to the cursor update and left presses to start_system_resize, and both ask
 * _get_edge, so the cursor shown and the edges grabbed agree.
 */
#include "ui/chrome/resize_helper.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvel::ui {

ResizeHelper::ResizeHelper(QWidget* window, QList<QWidget*> targets, int border_width)
    : QObject(window), window_(window), border_width_(border_width) {
  targets_ = targets.isEmpty() ? QList<QWidget*>{window} : std::move(targets);
  start_system_resize = [this](Qt::Edges edges) {
    // The native window is null until the widget has been created on screen; the request then
    // reports false.
    QWindow* handle = window_->windowHandle();
    return handle && handle->startSystemResize(edges);
  };
  for (QWidget* target : targets_) {
    target->installEventFilter(this);
    // Without tracking, Qt sends moves only while a button is down, and the cursor would not
    // change on hover.
    target->setMouseTracking(true);
  }
}

std::optional<Qt::Edges> ResizeHelper::_get_edge(QWidget* obj, QPoint pos) const {
  // Going through global coordinates measures a child's position against the window, so a child in
  // the middle has no bands of its own.
  const QPoint p = window_->mapFromGlobal(obj->mapToGlobal(pos));
  const int w = window_->width();
  const int h = window_->height();
  const int bw = border_width_;
  Qt::Edges edges;
  // Each axis is tested separately, so a corner yields two edges. With width 800 and border 8, x
  // below 8 is left and x above 792 is right.
  if (p.x() < bw)
    edges |= Qt::LeftEdge;
  else if (p.x() > w - bw)
    edges |= Qt::RightEdge;
  if (p.y() < bw)
    edges |= Qt::TopEdge;
  else if (p.y() > h - bw)
    edges |= Qt::BottomEdge;
  if (!edges) return std::nullopt;
  return edges;
}

void ResizeHelper::_update_cursor(QWidget* obj, QPoint pos) {
  const auto edges = _get_edge(obj, pos);
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (edges) {
    const Qt::Edges e = *edges;
    if (e == Qt::LeftEdge || e == Qt::RightEdge)
      shape = Qt::SizeHorCursor;
    else if (e == Qt::TopEdge || e == Qt::BottomEdge)
      shape = Qt::SizeVerCursor;
    else if (e == (Qt::TopEdge | Qt::LeftEdge) || e == (Qt::BottomEdge | Qt::RightEdge))
      shape = Qt::SizeFDiagCursor;
    else
      shape = Qt::SizeBDiagCursor;
  }
  window_->setCursor(shape);
}

bool ResizeHelper::eventFilter(QObject* obj, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(obj);
  if (!widget || !targets_.contains(widget)) return false;
  if (event->type() == QEvent::MouseMove) {
    _update_cursor(widget, static_cast<QMouseEvent*>(event)->position().toPoint());
    // Moves are only observed; the widget still receives them.
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (const auto edges = _get_edge(widget, mouse->position().toPoint())) {
      // The window system does the whole resize; whether it accepted is not
      // ours to act on, the press is consumed either way.
      start_system_resize(*edges);
      return true;
    }
  }
  return false;
}

}  // namespace quorvel::ui
