#pragma once
// The start-up splash: the maker's logo with the latest start-up step written
// over its lower edge, bold white on a rounded translucent black box.
//
// The program entry shows it only when Quorvel/config/icons/
// Harvolinde_logo_full.png exists, hands the main window a callback that calls
// showMessage (then processes events), and calls finish(main_window) once the
// main window is shown.

#include <QColor>
#include <QSplashScreen>

namespace quorvel::ui {

class SplashScreen : public QSplashScreen {
  Q_OBJECT
 public:
  explicit SplashScreen(const QPixmap& pixmap);

  // Stores the message, repaints at once. Defaults: bottom centre, white.
  void showMessage(const QString& message,
                   int alignment = int(Qt::AlignBottom | Qt::AlignHCenter),
                   const QColor& color = QColor("white"));

  const QString& current_message() const { return current_message_; }
  const QColor& color() const { return color_; }
  int alignment() const { return alignment_; }

 protected:
  void drawContents(QPainter* painter) override;

 private:
  QString current_message_;
  QColor color_{"white"};
  int alignment_ = int(Qt::AlignBottom | Qt::AlignHCenter);
};

}  // namespace quorvel::ui
