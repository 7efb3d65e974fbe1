#pragma once
// A frameless dialog that lies over its parent window when it is shown and
// dims it with the message-box theme's overlay colour; its content sits on a
// themed card in the middle. Where the desktop composes translucent windows
// the dialog is see-through; where it does not (X11 without a compositing
// manager) the dialog draws the covered window itself under the dim.

#include <QDialog>
#include <QPixmap>
#include <QString>

#include "ui/common/theme_values.h"

class QFrame;

namespace quorvel::ui {

// False on X11 while no compositing manager runs; true elsewhere.
bool desktop_composes_windows();

class CoveringDialog : public QDialog {
  Q_OBJECT
 public:
  // `default_overlay` dims when the theme names no overlay_color.
  CoveringDialog(QWidget* parent, QString default_overlay);

  const theme::Section& msg_theme() const { return msg_theme_; }
  // Whether the dialog is see-through (decided when it is made).
  bool is_composed() const { return composed_; }
  // The picture of the window it covers that it draws under its dim where
  // it is not see-through (null otherwise, and before it is shown).
  const QPixmap& covered_window() const { return covered_; }

 protected:
  // The card "Container" with its drop shadow and the theme's background,
  // border, radius and label colour. Throws theme::ThemeKeyError when one is
  // missing.
  QFrame* build_container();

  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  theme::Section msg_theme_{{"components", "dialogs", "message_box"}};

 private:
  QString default_overlay_;
  bool composed_;
  QPixmap covered_;
};

}  // namespace quorvel::ui
