/*
 * Edits the settings' key bindings as a set of cards and writes them back as one record. The
 * constructor copies the record and the theme values, then builds a card per usable entry; from
 * then on the fields hold the edits. _save() merges the fields into a copy of new_shortcuts_, has
 * binding_conflict() check it against itself and the parent window's actions, writes it, and after
 * a successful write moves the state forward and emits shortcuts_updated. _cancel_and_rollback()
 * refills the fields from saved_sequences_. Reset buttons work from original_shortcuts_, which
 * keeps the record as it was loaded.
 */
#include "ui/shortcuts/shortcuts_window.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "foundation/data_manager.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/shortcuts/shortcut_card.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr int kFeedbackMs = 2000;
const char* const SAVED_LOOK = "background-color: #28A745; border-bottom: 3px solid #1e7e34;";

const ordered_json& empty_object() {
  // Static, because object_at() hands out a reference to it that has to outlive the call.
  static const ordered_json empty = ordered_json::object();
  return empty;
}

// The object at `keys` of `document`, or an empty one.
const ordered_json& object_at(const ordered_json& document, std::initializer_list<const char*> keys) {
  const ordered_json* at = &document;
  for (const char* key : keys) {
    // A missing key or a non-object on the way ends the walk: with {"components", "dialogs",
    // "shortcuts"} and a "dialogs" that is a list, the third step returns the empty object. The
    // result otherwise points into `document`, so it is valid only as long as that is.
    if (!at->is_object()) return empty_object();
    auto it = at->find(key);
    if (it == at->end()) return empty_object();
    at = &*it;
  }
  return at->is_object() ? *at : empty_object();
}

// Reads the format native_text() writes. The two must stay a pair, or a saved binding would not be
// read back as the same keys.
QKeySequence sequence_of(const std::string& text) {
  return QKeySequence(QString::fromStdString(text), QKeySequence::NativeText);
}

QString native_text(const QKeySequence& sequence) { return sequence.toString(QKeySequence::NativeText); }

// The menu command that runs the same canvas operation as an entry: the
// entry may share that command's key.
QString menu_twin(const std::string& action_key) {
  // Maps an entry's key to its menu command's name as window_keys() delivers it, without the '&'.
  // A command renamed in the menu loses its exemption until the name here follows.
  static const std::map<std::string, QString> twins = {
      {"copy", "Copy"}, {"cut", "Cut"}, {"paste", "Paste"}, {"select_all", "Select All"}};
  auto it = twins.find(action_key);
  return it == twins.end() ? QString() : it->second;
}

QString quoted(const QString& text) { return QString::fromUtf8("\u201C") + text + QString::fromUtf8("\u201D"); }

}  // namespace

ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Shortcuts");
  resize(800, 600);
  setMinimumSize(600, 400);
  config_ = object_at(*DataManager::get_data(data_keys::APP_CONFIG), {"shortcuts"});
  visuals_ = object_at(*DataManager::get_data(data_keys::THEME), {"components", "dialogs", "shortcuts"});
  // original_shortcuts_ stays as loaded and supplies cards and defaults; new_shortcuts_ is
  // replaced by each successful save and is the base of the next one.
  original_shortcuts_ = config_;
  new_shortcuts_ = original_shortcuts_;
  setup_ui();
  apply_styles();
  apply_windows_dark_titlebar();
}

void ShortcutsWindow::setup_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QFrame();
  header->setObjectName("HeaderFrame");
  header->setFixedHeight(70);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(30, 0, 30, 0);
  auto* title = new QLabel("Keyboard Shortcuts");
  title->setObjectName("DialogTitle");
  header_layout->addWidget(title);
  header_layout->addStretch();
  layout->addWidget(header);

  scroll_area_ = new QScrollArea();
  scroll_area_->setWidgetResizable(true);
  scroll_area_->setObjectName("ContentScrollArea");
  scroll_content_ = new QWidget();
  scroll_content_->setObjectName("ScrollContent");
  scroll_layout_ = new QVBoxLayout(scroll_content_);
  scroll_layout_->setContentsMargins(30, 20, 30, 20);
  scroll_layout_->setSpacing(10);
  // The stretch has to come after the cards; it takes the spare height below them and keeps a
  // short list at the top.
  _populate_cards();
  scroll_layout_->addStretch();
  scroll_area_->setWidget(scroll_content_);
  layout->addWidget(scroll_area_, 1);

  auto* footer = new QFrame();
  footer->setObjectName("FooterFrame");
  footer->setFixedHeight(70);
  auto* footer_layout = new QHBoxLayout(footer);
  footer_layout->setContentsMargins(30, 0, 30, 0);
  footer_layout->setSpacing(15);
  footer_layout->addStretch();
  cancel_button_ = new QPushButton("Cancel");
  cancel_button_->setObjectName("CancelButton");
  cancel_button_->setCursor(Qt::PointingHandCursor);
  save_button_ = new QPushButton("Save Changes");
  save_button_->setObjectName("SaveButton");
  save_button_->setCursor(Qt::PointingHandCursor);
  footer_layout->addWidget(cancel_button_);
  footer_layout->addWidget(save_button_);
  layout->addWidget(footer);

  connect(save_button_, &QPushButton::clicked, this, [this] { _save(); });
  connect(cancel_button_, &QPushButton::clicked, this, &ShortcutsWindow::_cancel_and_rollback);
}

void ShortcutsWindow::_populate_cards() {
  for (auto it = original_shortcuts_.begin(); it != original_shortcuts_.end(); ++it) {
    const std::string action_key = it.key();
    if (!ShortcutCard::has_card_fields(it.value())) {
      std::cout << "Shortcut '" << action_key << "' is left out: its entry needs the texts 'display_name' and 'current'"
                << std::endl;
      // The entry stays in the record all the same: _save() writes it back unchanged, and if it
      // has a "current" text binding_conflict() still counts its key as taken.
      continue;
    }
    auto* card = new ShortcutCard(action_key, it.value());
    saved_sequences_[action_key] = card->editor()->current_key_sequence;
    const ordered_json& entry = it.value();
    // Without a default text there is nothing to reset to.
    card->reset_btn()->setEnabled(entry.contains("default") && entry["default"].is_string());
    connect(card->reset_btn(), &QPushButton::clicked, this, [this, action_key] { _reset_shortcut(action_key); });
    scroll_layout_->addWidget(card);
    cards_.push_back(card);
  }
  if (cards_.empty()) {
    empty_label_ = new QLabel("No configurable shortcuts");
    empty_label_->setObjectName("EmptyLabel");
    empty_label_->setAlignment(Qt::AlignCenter);
    scroll_layout_->addWidget(empty_label_);
  }
}

ShortcutCard* ShortcutsWindow::card(const std::string& action_key) const {
  for (ShortcutCard* card : cards_)
    if (card->action_key() == action_key) return card;
  return nullptr;
}

void ShortcutsWindow::_reset_shortcut(const std::string& action_key) {
  ShortcutCard* target = card(action_key);
  const ordered_json& entry = object_at(original_shortcuts_, {action_key.c_str()});
  if (!target || !entry.contains("default") || !entry["default"].is_string()) return;
  target->editor()->show_sequence(sequence_of(entry["default"].get<std::string>()));
}

std::vector<std::pair<QKeySequence, QString>> ShortcutsWindow::window_keys() const {
  std::vector<std::pair<QKeySequence, QString>> keys;
  // Without a parent there is no window to ask, and binding_conflict() then compares the entries
  // with each other alone.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner) return keys;
  // actions() lists what was added to the window itself. An action with two shortcuts yields two
  // pairs, and "&Copy" becomes "Copy" so that it can be compared with menu_twin().
  for (QAction* action : owner->actions())
    for (const QKeySequence& shortcut : action->shortcuts())
      if (!shortcut.isEmpty()) keys.emplace_back(shortcut, action->text().remove('&'));
  return keys;
}

std::optional<QString> ShortcutsWindow::binding_conflict(
    const ordered_json& record, const std::vector<std::pair<QKeySequence, QString>>& window_keys) {
  struct Bound {
    std::string key;
    QString name;
    QKeySequence sequence;
  };
  // First gathers the entries that really hold a key, then compares them; the first clash found is
  // the one returned.
  std::vector<Bound> bound;
  for (auto it = record.begin(); it != record.end(); ++it) {
    const ordered_json& entry = it.value();
    if (!entry.is_object() || !entry.contains("current") || !entry["current"].is_string()) continue;
    const QKeySequence sequence = sequence_of(entry["current"].get<std::string>());
    // Without this, two unbound entries would compare equal and be reported as a clash.
    if (sequence.isEmpty()) continue;
    const QString name = entry.contains("display_name") && entry["display_name"].is_string()
                             ? QString::fromStdString(entry["display_name"].get<std::string>())
                             : QString::fromStdString(it.key());
    bound.push_back({it.key(), name, sequence});
  }
  // Sequences are compared as a whole: "Ctrl+K, Ctrl+C" does not clash with "Ctrl+K". On a menu
  // key the command's name decides: with the menu's Copy on Ctrl+C, the entry "copy" passes, while
  // "cut" on Ctrl+C is refused, as its twin is "Cut".
  for (size_t i = 0; i < bound.size(); ++i) {
    for (size_t j = i + 1; j < bound.size(); ++j)
      if (bound[i].sequence == bound[j].sequence)
        return native_text(bound[i].sequence) + " is set for both " + quoted(bound[i].name) + " and " +
               quoted(bound[j].name) + ".";
    // A menu key is taken by the window before the canvas sees it.
    for (const auto& [sequence, command] : window_keys)
      if (bound[i].sequence == sequence && command != menu_twin(bound[i].key))
        return native_text(sequence) + " is the menu bar's key for " + quoted(command) + ", so " +
               quoted(bound[i].name) + " cannot use it.";
  }
  return std::nullopt;
}

bool ShortcutsWindow::_save() {
  // Works on a copy, so a refused or failed save leaves new_shortcuts_ as it was.
  ordered_json record = new_shortcuts_;
  for (ShortcutCard* card : cards_) {
    // A field still waiting for a key counts with the binding it held before, as its shown text is
    // not read.
    const QString text = native_text(card->editor()->current_key_sequence);
    // An empty binding keeps the entry's key.
    if (!text.isEmpty()) record[card->action_key()]["current"] = text.toStdString();
  }
  if (auto conflict = binding_conflict(record, window_keys())) {
    const QString message = "The shortcuts could not be saved: " + *conflict;
    std::cout << message.toStdString() << std::endl;
    CustomMessageBox::warning(this, "Shortcut Conflict", message);
    return false;
  }
  std::string error;
  if (!DataManager::update_data(data_keys::APP_CONFIG, {"shortcuts"}, record, &error)) {
    // The canvases keep what the file holds, and so does the rollback point.
    const QString message = "The shortcuts could not be saved: " + QString::fromStdString(error);
    std::cout << message.toStdString() << std::endl;
    CustomMessageBox::critical(this, "Error", message);
    return false;
  }
  // The state moves forward after the write has succeeded. `record` is spent from here on; the
  // signal below passes new_shortcuts_.
  new_shortcuts_ = std::move(record);
  for (ShortcutCard* card : cards_) saved_sequences_[card->action_key()] = card->editor()->current_key_sequence;
  show_save_feedback(save_button_, "Saved!");
  std::cout << "Shortcuts saved successfully!" << std::endl;
  // Emitted once the members are up to date, so a slot that calls new_shortcuts() sees the saved
  // record.
  Q_EMIT shortcuts_updated(new_shortcuts_);
  return true;
}

void ShortcutsWindow::_cancel_and_rollback() {
  // Goes back to the last save, not to the start: loaded with Ctrl+S, saved as Ctrl+D, then set to
  // Ctrl+E, the field returns to Ctrl+D.
  for (ShortcutCard* card : cards_) {
    auto it = saved_sequences_.find(card->action_key());
    if (it != saved_sequences_.end()) card->editor()->show_sequence(it->second);
  }
  std::cout << "Changes rolled back and dialog canceled." << std::endl;
  reject();
}

void ShortcutsWindow::show_save_feedback(QPushButton* button, const QString& text) {
  // operator[] makes an entry at the button's first feedback; its timer is then created once, as a
  // child of the button, and reused.
  Feedback& feedback = feedback_[button];
  if (!feedback.timer) {
    feedback.timer = new QTimer(button);
    feedback.timer->setSingleShot(true);
    connect(feedback.timer, &QTimer::timeout, button, [this, button] { restore_button_state(button); });
  }
  // Text and style are taken when no feedback is showing. Otherwise a second save after 1.5 s
  // would store the green look as the normal one; as it is, start() begins the 2000 ms again and
  // the button returns at 3.5 s.
  if (!feedback.timer->isActive()) {
    feedback.text = button->text();
    feedback.style = button->styleSheet();
  }
  button->setText(QString::fromUtf8("\u2713 ") + text);
  button->setStyleSheet(feedback.style + SAVED_LOOK);
  feedback.timer->start(kFeedbackMs);
}

void ShortcutsWindow::restore_button_state(QPushButton* button) {
  const Feedback& feedback = feedback_[button];
  button->setText(feedback.text);
  button->setStyleSheet(feedback.style);
  apply_styles();
}

// Windows only: the desktop window manager's dark title bar. Other
// platforms draw the title bar themselves.
void ShortcutsWindow::apply_windows_dark_titlebar() {}

// Joins three templates, and the placeholder numbers start again in each: %1 is background_color
// in the first, input_bg in the second and primary_color in the third. The values of one template
// are filled in by a single arg() call, so a '%' in a theme value is not taken for a placeholder.
QString ShortcutsWindow::style_sheet() const {
  // nlohmann reads this list as an object because each element is a pair that starts with a
  // string; one element of another shape would turn the whole into an array and at() would throw.
  static const ordered_json defaults = {
      {"background_color", "#1a1a1a"},
      {"text_color", "#e0e0e0"},
      {"sub_text_color", "#909090"},
      {"header_bg", "#252525"},
      {"border_color", "rgba(255, 255, 255, 0.08)"},
      {"primary_color", "#1E88E5"},
      {"primary_hover", "#2196F3"},
      {"primary_pressed", "#1565C0"},
      {"input_bg", "rgba(255, 255, 255, 0.03)"},
      {"input_focus_bg", "rgba(255, 255, 255, 0.07)"},
      {"card_bg", "#202020"},
      {"card_hover_bg", "#252525"},
      {"button_radius", "6px"},
      {"font_family", "'Inter', 'Segoe UI', sans-serif"},
      {"mono_font", "'Consolas', 'Monospace'"},
  };
  // A theme value that is no text keeps the built-in one.
  auto v = [this](const char* key) {
    // visuals_ is an object even when the theme has no such section, since object_at() falls back
    // to an empty one. at() throws for an unknown name, so a key passed to v() needs an entry in
    // `defaults` for the case that the theme lacks it.
    auto it = visuals_.find(key);
    const ordered_json& value = it != visuals_.end() && it->is_string() ? *it : defaults.at(key);
    return QString::fromStdString(value.get<std::string>());
  };
  // The reset button sets its padding: the application's button padding
  // would leave the 30 px button no room for its glyph.
  return QString(
             "QDialog { background-color: %1; color: %2; font-family: %3; }\n"
             "QFrame#HeaderFrame { background-color: %4; border-bottom: 1px solid %5; }\n"
             "QFrame#FooterFrame { background-color: %4; border-top: 1px solid %5; }\n"
             "QLabel#DialogTitle { font-size: 20px; font-weight: 600; color: %2; }\n"
             "QLabel#EmptyLabel { color: %6; font-size: 14px; }\n"
             "QScrollArea#ContentScrollArea { background-color: transparent; border: none; }\n"
             "QWidget#ScrollContent { background-color: transparent; }\n"
             "QFrame#ShortcutCard { background-color: %7; border: 1px solid %5; border-radius: 8px; "
             "border-bottom: 3px solid rgba(0,0,0,0.3); }\n"
             "QFrame#ShortcutCard:hover { background-color: %8; border: 1px solid %9; border-bottom: 3px solid %9; }\n"
             "QLabel#CardActionLabel { color: %2; font-size: 14px; font-weight: 500; }\n")
             .arg(v("background_color"), v("text_color"), v("font_family"), v("header_bg"), v("border_color"),
                  v("sub_text_color"), v("card_bg"), v("card_hover_bg"), v("primary_color")) +
         QString(
             "QLineEdit#CardShortcutEditor { background-color: %1; border: 1px solid transparent; border-radius: %2; "
             "color: %3; font-weight: bold; padding: 6px 10px; font-family: %4; }\n"
             "QLineEdit#CardShortcutEditor:hover { background-color: %5; border: 1px solid %6; }\n"
             "QLineEdit#CardShortcutEditor:focus { background-color: %5; border: 1px solid %3; }\n"
             "QPushButton#CardResetButton { background-color: transparent; color: %7; border: none; "
             "border-radius: 15px; font-size: 16px; font-weight: bold; padding: 0px; }\n"
             "QPushButton#CardResetButton:hover { background-color: rgba(255, 255, 255, 0.1); color: %8; }\n")
             .arg(v("input_bg"), v("button_radius"), v("primary_color"), v("mono_font"), v("input_focus_bg"),
                  v("border_color"), v("sub_text_color"), v("text_color")) +
         QString(
             "QPushButton#SaveButton { background-color: %1; color: white; border: none; border-radius: %2; "
             "padding: 10px 24px; font-weight: 600; font-size: 13px; border-bottom: 3px solid %3; }\n"
             "QPushButton#SaveButton:hover { background-color: %4; margin-top: 1px; border-bottom: 2px solid %3; }\n"
             "QPushButton#SaveButton:pressed { background-color: %3; margin-top: 3px; border-bottom: none; }\n"
             "QPushButton#CancelButton { background-color: transparent; color: %5; border: 1px solid %6; "
             "border-radius: %2; padding: 10px 24px; font-size: 13px; }\n"
             "QPushButton#CancelButton:hover { background-color: rgba(255, 255, 255, 0.05); "
             "border: 1px solid rgba(255, 255, 255, 0.2); }\n"
             "QScrollBar:vertical { border: none; background: transparent; width: 8px; margin: 0px; }\n"
             "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.1); min-height: 20px; "
             "border-radius: 4px; }\n"
             "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 0.2); }\n"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
             .arg(v("primary_color"), v("button_radius"), v("primary_pressed"), v("primary_hover"), v("text_color"),
                  v("border_color"));
}

// Set on the dialog, the sheet reaches the cards and buttons below it, which it picks by object
// name.
void ShortcutsWindow::apply_styles() { setStyleSheet(style_sheet()); }

}  // namespace quorvel::ui
