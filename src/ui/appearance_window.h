#pragma once
// The theme editor as the main window holds it: the frameless, modal dialog
// "Theme Editor". Until the editor's sections land it only shows and closes.

#include <QDialog>

namespace quorvel::ui {

class AppearanceWindow : public QDialog {
  Q_OBJECT
 public:
  explicit AppearanceWindow(QWidget* parent = nullptr);
};

}  // namespace quorvel::ui
