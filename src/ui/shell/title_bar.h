#pragma once
// The frameless main window's own title bar: the logo, the menu bar widget the
// main window hands in, and three hand-painted window buttons (minimise,
// maximise/restore, close). A left press moves the window through the window
// system; a left double-click maximises or restores it.
//
// What the main window does (in its layout step, once its menu bar exists):
//   title_bar = new CustomTitleBar(this);
//   title_bar->add_menu_bar_widget(<the CustomMenuBar widget>);
//   add title_bar to the central vertical layout (margins and spacing 0).
// The bar connects its buttons to the window's showMinimized and close
// itself; it does not follow window-state changes it did not make.

#include <QColor>
#include <QToolButton>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;

namespace quorvel::ui {

class WindowButton : public QToolButton {
  Q_OBJECT
 public:
  // `role`: "min", "max", "restore" or "close"; colours are fixed by the role
  // given here.
  explicit WindowButton(QWidget* parent = nullptr, const QString& role = "min");

  // May be reassigned; call update() afterwards.
  QString role;
  QColor hover_color;
  QColor pressed_color;
  QColor icon_color;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CustomTitleBar : public QWidget {
  Q_OBJECT
 public:
  // Reads components.main_window.menubar.background_color of the theme;
  // throws theme::ThemeKeyError when it is missing.
  explicit CustomTitleBar(QWidget* main_window);

  // Inserts at index 1 of the row, right after the logo.
  void add_menu_bar_widget(QWidget* menu_widget);
  // The window's own state decides: maximised -> normal, else maximised.
  void toggle_max_restore();

  QWidget* main_window() const { return main_window_; }
  QHBoxLayout* main_layout() const { return main_layout_; }
  QLabel* icon_label() const { return icon_label_; }
  QHBoxLayout* control_layout() const { return control_layout_; }
  WindowButton* btn_min() const { return btn_min_; }
  WindowButton* btn_max() const { return btn_max_; }
  WindowButton* btn_close() const { return btn_close_; }

  // Hands the window move to the window system; the default asks the main
  // window's native window. Tests replace it.
  std::function<bool()> start_system_move;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QWidget* main_window_;
  QHBoxLayout* main_layout_ = nullptr;
  QLabel* icon_label_ = nullptr;
  QHBoxLayout* control_layout_ = nullptr;
  WindowButton* btn_min_ = nullptr;
  WindowButton* btn_max_ = nullptr;
  WindowButton* btn_close_ = nullptr;
};

}  // namespace quorvel::ui
