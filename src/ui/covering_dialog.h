#pragma once
// A frameless, translucent dialog that lies over its parent window when it is
// shown and dims it with the message-box theme's overlay colour; its content
// sits on a themed card in the middle.

#include <QDialog>
#include <QString>

#include "ui/theme_values.h"

class QFrame;

namespace quorvel::ui {

class CoveringDialog : public QDialog {
  Q_OBJECT
 public:
  // `default_overlay` dims when the theme names no overlay_color.
  CoveringDialog(QWidget* parent, QString default_overlay);

  const theme::Section& msg_theme() const { return msg_theme_; }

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
};

}  // namespace quorvel::ui
