#pragma once
// The keyboard shortcuts editor: a dialog "Shortcuts" (800 x 600, at least
// 600 x 400) with one card per entry of the settings' "shortcuts" record, in
// the record's order. A card's field captures a new key, its reset button
// brings the entry's default back; "Save Changes" writes the whole record
// into app_config's "shortcuts" and announces it (shortcuts_updated), which
// every canvas takes up; "Cancel" puts the fields back to what was last
// saved and closes.
//
// Save refuses a record in which one key would do two things: two entries
// on one key, or an entry on a key the main window's menu bar already binds
// (its own twin excepted: the canvas "copy" may keep the menu's Copy key).
// A failed write is reported, announces nothing and keeps the rollback
// point.
//
// The main window builds one dialog at start-up and shows the same object
// every time; cards, fields and the record last until the program ends.

#include <QDialog>
#include <QHash>
#include <QKeySequence>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quorvel::ui {

class ShortcutCard;

class ShortcutsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ShortcutsWindow(QWidget* parent = nullptr);

  // Save Changes; returns whether the record was written.
  bool _save();
  // Cancel: every field back to the last saved binding, then closes.
  void _cancel_and_rollback();
  // Puts the field of `action_key` on the entry's default (nothing written).
  void _reset_shortcut(const std::string& action_key);
  // "✓ <text>" in green on the button for 2 s; a second feedback within that
  // time restarts it and keeps the look from before the first.
  void show_save_feedback(QPushButton* button, const QString& text);
  // The dialog's style sheet from `visuals` over the built-in values.
  void apply_styles();
  QString style_sheet() const;

  // Why `record` cannot be saved (the key and the entries or menu command
  // that would share it), or nullopt when no key does two things.
  // `window_keys` are the menu bar's keys with their commands' names.
  static std::optional<QString> binding_conflict(const nlohmann::ordered_json& record,
                                                 const std::vector<std::pair<QKeySequence, QString>>& window_keys);
  // The keys the dialog's main window binds itself (its actions), with the
  // names of their commands.
  std::vector<std::pair<QKeySequence, QString>> window_keys() const;

  const nlohmann::ordered_json& config() const { return config_; }
  const nlohmann::ordered_json& visuals() const { return visuals_; }
  const nlohmann::ordered_json& new_shortcuts() const { return new_shortcuts_; }
  // Cards in record order.
  const std::vector<ShortcutCard*>& cards() const { return cards_; }
  ShortcutCard* card(const std::string& action_key) const;
  QPushButton* save_button() const { return save_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QScrollArea* scroll_area() const { return scroll_area_; }
  // "No configurable shortcuts", shown when the record has no card.
  QLabel* empty_label() const { return empty_label_; }

 Q_SIGNALS:
  // The whole record (action key -> {display_name, current, default}) just
  // after it was written under "shortcuts" of the settings.
  void shortcuts_updated(const nlohmann::ordered_json& shortcuts);

 private:
  void setup_ui();
  void _populate_cards();
  void apply_windows_dark_titlebar();
  void restore_button_state(QPushButton* button);

  struct Feedback {
    QTimer* timer = nullptr;
    QString text;
    QString style;
  };

  nlohmann::ordered_json config_;
  nlohmann::ordered_json visuals_;
  nlohmann::ordered_json original_shortcuts_;
  nlohmann::ordered_json new_shortcuts_;
  std::vector<ShortcutCard*> cards_;
  // The binding of every card as last saved (at first: as built); Cancel
  // goes back to it.
  std::map<std::string, QKeySequence> saved_sequences_;
  QHash<QPushButton*, Feedback> feedback_;

  QScrollArea* scroll_area_ = nullptr;
  QWidget* scroll_content_ = nullptr;
  QVBoxLayout* scroll_layout_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace quorvel::ui
