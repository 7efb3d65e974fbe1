#pragma once
// Border resizing for a frameless top-level window that opts in: shows resize
// cursors in the bands along the window's edges and hands a left press there
// to the window system's resize. It never resizes the window itself.
//
// Use: new ResizeHelper(window) (or with the child widgets that cover the
// borders); the window owns the helper. The main window does not install one.

#include <QList>
#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>

class QWidget;

namespace quorvel::ui {

class ResizeHelper : public QObject {
  Q_OBJECT
 public:
  // Watches `targets` (the window alone when empty) and switches on their
  // mouse tracking.
  explicit ResizeHelper(QWidget* window, QList<QWidget*> targets = {}, int border_width = 8);

  bool eventFilter(QObject* obj, QEvent* event) override;

  // The edges whose bands hold `pos` (in `obj`'s coordinates); none outside
  // every band. Left wins over right and top over bottom.
  std::optional<Qt::Edges> _get_edge(QWidget* obj, QPoint pos) const;
  void _update_cursor(QWidget* obj, QPoint pos);

  QWidget* window() const { return window_; }
  int border_width() const { return border_width_; }
  const QList<QWidget*>& targets() const { return targets_; }

  // Hands the resize to the window system; the default asks the window's
  // native window. Tests replace it to see the edges.
  std::function<bool(Qt::Edges)> start_system_resize;

 private:
  QWidget* window_;
  int border_width_;
  QList<QWidget*> targets_;
};

}  // namespace quorvel::ui
