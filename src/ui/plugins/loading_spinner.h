#pragma once
// The turning arc of a plug-in list's loading page. It turns only while it
// is shown: the page spends most of its life behind the list or the error.

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quorvel::ui::plugin_manager {

class LoadingSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingSpinner(QWidget* parent = nullptr, int size = 40, const QString& color = "#22d3ee");

  void rotate();
  int angle() const { return angle_; }
  const QColor& color() const { return color_; }
  const QTimer& timer() const { return timer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace quorvel::ui::plugin_manager
