/*
 * Paints the three window buttons by hand and lays them out beside the logo and the menu widget in
 * a row 40 pixels high. A button's picture follows its role string and its pressed or hovered
 * state at paint time, so changing the role and asking for a repaint swaps the maximise and
 * restore pictures. Button clicks go to the main window, while left presses on the bar itself go
 * to the window system through start_system_move.
 */
#include "ui/shell/title_bar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "foundation/constants.h"
#include "ui/common/image_files.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

// The colours are picked once, from the starting role. Switching between "max" and "restore" later
// keeps them right, as both use the defaults.
WindowButton::WindowButton(QWidget* parent, const QString& role_) : QToolButton(parent), role(role_) {
  setFixedSize(46, 40);
  setStyleSheet("border: none; background: transparent;");
  hover_color = QColor(255, 255, 255, 30);
  pressed_color = QColor(255, 255, 255, 50);
  icon_color = QColor(220, 220, 220);
  if (role_ == "close") {
    hover_color = QColor(232, 17, 35);
    pressed_color = QColor(241, 112, 122);
    icon_color = QColor(255, 255, 255);
  }
}

void WindowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect r = rect();
  if (isDown())
    painter.fillRect(r, pressed_color);
  else if (underMouse())
    painter.fillRect(r, hover_color);
  painter.setPen(Qt::NoPen);
  painter.setBrush(icon_color);
  // Integer centre the glyphs are drawn around: at 46 by 40 the rectangle ends at 45 and 39, so c
  // is (22, 19).
  const QPoint c((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
  const QPen pen(icon_color, 1);
  if (role == "min") {
    painter.translate(c);
    painter.drawRect(QRect(-5, 0, 10, 1));
  } else if (role == "max") {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(c.x() - 5, c.y() - 5, 10, 10));
  } else if (role == "restore") {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(c.x() - 5, c.y() - 3, 8, 8));
    // Top and right edges of a second window behind the square: with c at (22, 19), from (21, 14)
    // to (27, 14), then down to (27, 20).
    painter.drawLine(c.x() - 1, c.y() - 5, c.x() + 5, c.y() - 5);
    painter.drawLine(c.x() + 5, c.y() - 5, c.x() + 5, c.y() + 1);
  } else if (role == "close") {
    painter.setPen(pen);
    painter.translate(c);
    painter.drawLine(-4, -4, 4, 4);
    painter.drawLine(4, -4, -4, 4);
  }
}

CustomTitleBar::CustomTitleBar(QWidget* main_window) : QWidget(main_window), main_window_(main_window) {
  setFixedHeight(40);
  const QString background =
      theme::Section({"components", "main_window", "menubar"}).text({"background_color"});
  setStyleSheet(QString("background-color: %1;").arg(background));

  start_system_move = [this] {
    // Looked up at each call, as a widget has no window handle before its native window exists;
    // without one the function returns false.
    QWindow* handle = main_window_ ? main_window_->windowHandle() : nullptr;
    return handle && handle->startSystemMove();
  };

  main_layout_ = new QHBoxLayout(this);
  main_layout_->setContentsMargins(10, 0, 0, 0);
  main_layout_->setSpacing(10);

  icon_label_ = new QLabel(this);
  const QString logo = QString::fromStdString(constants().QUORVEL_LOGO_PATH.string());
  if (image_file_readable(logo)) icon_label_->setPixmap(QIcon(logo).pixmap(20, 20));
  main_layout_->addWidget(icon_label_);

  control_layout_ = new QHBoxLayout();
  control_layout_->setSpacing(0);
  control_layout_->setContentsMargins(0, 0, 0, 0);

  btn_min_ = new WindowButton(this, "min");
  btn_max_ = new WindowButton(this, "max");
  btn_close_ = new WindowButton(this, "close");
  connect(btn_min_, &QToolButton::clicked, main_window_, &QWidget::showMinimized);
  connect(btn_max_, &QToolButton::clicked, this, &CustomTitleBar::toggle_max_restore);
  connect(btn_close_, &QToolButton::clicked, main_window_, &QWidget::close);

  control_layout_->addWidget(btn_min_);
  control_layout_->addWidget(btn_max_);
  control_layout_->addWidget(btn_close_);
  main_layout_->addLayout(control_layout_);
}

void CustomTitleBar::add_menu_bar_widget(QWidget* menu_widget) {
  main_layout_->insertWidget(1, menu_widget);
}

void CustomTitleBar::toggle_max_restore() {
  if (main_window_->isMaximized()) {
    main_window_->showNormal();
    btn_max_->role = "max";
  } else {
    main_window_->showMaximized();
    btn_max_->role = "restore";
  }
  // The role is a plain field, so assigning it does not repaint the button.
  btn_max_->update();
}

void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) start_system_move();
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) toggle_max_restore();
}

}  // namespace quorvel::ui
