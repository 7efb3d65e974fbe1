#pragma once
// Moving a frameless window by a band along its top edge: a left press in
// the band takes hold, moves follow the pointer, a release lets go.

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <optional>

namespace quorvel::ui {

class WindowDrag {
 public:
  explicit WindowDrag(int band_height = 60) : band_height_(band_height) {}

  void press(QWidget& window, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->position().y() < band_height_) {
      pos_ = event->globalPosition().toPoint() - window.frameGeometry().topLeft();
      event->accept();
    }
  }
  void move(QWidget& window, QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton && pos_) {
      window.move(event->globalPosition().toPoint() - *pos_);
      event->accept();
    }
  }
  void release() { pos_.reset(); }

  // Where the pointer holds the window, from its top-left corner; empty when not held.
  const std::optional<QPoint>& pos() const { return pos_; }

 private:
  int band_height_;
  std::optional<QPoint> pos_;
};

}  // namespace quorvel::ui
