#pragma once
// The keyboard shortcuts editor as the main window holds it: a dialog titled
// "Shortcuts" (800 x 600, at least 600 x 400) that announces a saved
// shortcut map. Until the editor's table lands it only shows and closes.

#include <QDialog>
#include <nlohmann/json.hpp>

namespace quorvel::ui {

class ShortcutsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ShortcutsWindow(QWidget* parent = nullptr);

 Q_SIGNALS:
  // shortcut key -> {"current": key-sequence text, ...}, after it was saved
  // under "shortcuts" of the settings.
  void shortcuts_updated(const nlohmann::ordered_json& shortcuts);
};

}  // namespace quorvel::ui
