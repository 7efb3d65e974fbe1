#pragma once
// The rows of the keyboard shortcuts editor: ShortcutCaptureEdit, the
// read-only field that takes the next key press (with its modifiers) as its
// binding once it is clicked, and ShortcutCard, one action's label, capture
// field and reset button. Both are styled from the dialog's style sheet by
// object name and announce nothing: the dialog reads and sets the fields.

#include <QFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

class QLabel;
class QPushButton;

namespace quorvel::ui {

class ShortcutCaptureEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit ShortcutCaptureEdit(QWidget* parent = nullptr);

  // The binding the field holds; whoever sets it also sets the field's text
  // (show_sequence does both).
  QKeySequence current_key_sequence;
  void show_sequence(const QKeySequence& sequence);

  // True while the field waits for a key ("Awaiting key...").
  bool editing_mode() const { return editing_mode_; }

 protected:
  // While capturing, the key belongs to the field: no shortcut of any
  // window may take it first.
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void end_capture();

  bool editing_mode_ = false;
  // The field's own style sheet before capture mode outlined it.
  QString style_before_capture_;
};

class ShortcutCard : public QFrame {
  Q_OBJECT
 public:
  // `shortcut_data` is the action's entry of the shortcuts record; it must
  // hold the texts "display_name" and "current" (has_card_fields).
  ShortcutCard(std::string action_key, const nlohmann::ordered_json& shortcut_data, QWidget* parent = nullptr);

  // Whether an entry has what a card shows.
  static bool has_card_fields(const nlohmann::ordered_json& shortcut_data);

  const std::string& action_key() const { return action_key_; }
  const nlohmann::ordered_json& shortcut_data() const { return shortcut_data_; }
  QLabel* name_label() const { return name_label_; }
  ShortcutCaptureEdit* editor() const { return editor_; }
  QPushButton* reset_btn() const { return reset_btn_; }

 private:
  void setup_ui();

  std::string action_key_;
  nlohmann::ordered_json shortcut_data_;
  QLabel* name_label_ = nullptr;
  ShortcutCaptureEdit* editor_ = nullptr;
  QPushButton* reset_btn_ = nullptr;
};

}  // namespace quorvel::ui
