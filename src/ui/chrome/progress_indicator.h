#pragma once
// The progress overlay: a child widget that covers its whole parent, dims it
// and shows a centred card with a title, a status line, a thin progress bar
// (busy until an owner gives it a range) and a Cancel button. It knows nothing
// of the work: owners set the texts, raise and show it, feed it status texts,
// hide it, and decide what Cancel does (it never hides itself).
//
// What the main window does with it: construct it once on itself (hidden);
// per piece of work set_title/set_status, raise(), show(), hide() at the end;
// connect cancelled() to ExecutionManager::cancel_compilation for the compile
// overlay; hide cancel_button() on the project-loading overlay.

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvel::ui {

class CircularProgress : public QWidget {
  Q_OBJECT
 public:
  // Styled from the theme's components.widgets.progress_indicator, and again
  // whenever a theme is applied; throws theme::ThemeKeyError when one of its
  // keys is missing (an applied theme that lacks one keeps the old style).
  explicit CircularProgress(QWidget* parent = nullptr);

  void set_title(const QString& title);
  void set_status(const QString& status);
  void start_animation();
  void stop_animation();

  QLabel* title_label() const { return title_label_; }
  QLabel* label() const { return label_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  const QTimer& timer() const { return _timer; }

 Q_SIGNALS:
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _setup_ui();
  void _apply_theme();
  void _update_progress();

  QTimer _timer;
  QVBoxLayout* main_layout_ = nullptr;
  QLabel* title_label_ = nullptr;
  QLabel* label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace quorvel::ui
