#include "ui/plugins/loading_spinner.h"

#include <QPainter>
#include <QPen>

namespace quorvel::ui::plugin_manager {

LoadingSpinner::LoadingSpinner(QWidget* parent, int size, const QString& color)
    : QWidget(parent), color_(color), timer_(this) {
  setFixedSize(size, size);
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, &LoadingSpinner::rotate);
}

void LoadingSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void LoadingSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void LoadingSpinner::rotate() {
  angle_ = (angle_ + 10) % 360;
  update();
}

void LoadingSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, 4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawArc(rect().adjusted(4, 4, -4, -4), -angle_ * 16, 270 * 16);
}

}  // namespace quorvel::ui::plugin_manager
