/*
 * Turns a click and the next key press into a key binding, and lays out the row that shows it. A
 * press on the field starts capture; a usable key, Escape or loss of focus ends it, and all three
 * go through end_capture() so that the field's look is restored. The binding lives in
 * current_key_sequence and the text is rewritten from it, so a broken-off capture loses nothing.
 * The card copies its JSON entry before setup_ui() reads it.
 */
#include "ui/shortcuts/shortcut_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// A bare declaration without a selector. It is appended to the field's own sheet, so that sheet
// has to be empty or made of bare declarations too.
const char* const CAPTURE_OUTLINE = "border: 1px solid #22d3ee;";

bool is_modifier_key(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

}  // namespace

// ---- capture field ---------------------------------------------------------------------

ShortcutCaptureEdit::ShortcutCaptureEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setPlaceholderText("Click to set...");
  setFocusPolicy(Qt::ClickFocus);
}

void ShortcutCaptureEdit::show_sequence(const QKeySequence& sequence) {
  current_key_sequence = sequence;
  setText(sequence.toString(QKeySequence::NativeText));
}

bool ShortcutCaptureEdit::event(QEvent* event) {
  // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut;
  // accepting it makes the key arrive as a plain key press.
  if (event->type() == QEvent::ShortcutOverride && editing_mode_) {
    event->accept();
    return true;
  }
  return QLineEdit::event(event);
}

void ShortcutCaptureEdit::mousePressEvent(QMouseEvent* event) {
  // A second click while waiting must not store the outlined sheet as the one to go back to.
  if (!editing_mode_) {
    editing_mode_ = true;
    setText("Awaiting key...");
    style_before_capture_ = styleSheet();
    setStyleSheet(style_before_capture_ + CAPTURE_OUTLINE);
  }
  QLineEdit::mousePressEvent(event);
}

void ShortcutCaptureEdit::end_capture() {
  // Capture mode gives the field its look back: the outline would otherwise
  // stay, and pile up, for as long as the field exists.
  if (editing_mode_) setStyleSheet(style_before_capture_);
  editing_mode_ = false;
}

void ShortcutCaptureEdit::keyPressEvent(QKeyEvent* event) {
  if (!editing_mode_) return;
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    end_capture();
    clear();
    clearFocus();
    // Losing the focus shows the held binding again; without the focus
    // (the field never had it) do that here.
    setText(current_key_sequence.toString(QKeySequence::NativeText));
    return;
  }
  // Ctrl+Shift+S arrives as Control, then Shift, then S with both modifiers set; the first two
  // leave the field waiting.
  if (is_modifier_key(key)) return;
  // The binding is stored before clearFocus(), because focusOutEvent() rewrites the text from it.
  show_sequence(QKeySequence(QKeyCombination(event->modifiers(), Qt::Key(key))));
  end_capture();
  clearFocus();
}

void ShortcutCaptureEdit::focusOutEvent(QFocusEvent* event) {
  end_capture();
  setText(current_key_sequence.isEmpty() ? QString() : current_key_sequence.toString(QKeySequence::NativeText));
  QLineEdit::focusOutEvent(event);
}

// ---- card ---------------------------------------------------------------------------------

ShortcutCard::ShortcutCard(std::string action_key, const ordered_json& shortcut_data, QWidget* parent)
    : QFrame(parent), action_key_(std::move(action_key)), shortcut_data_(shortcut_data) {
  setObjectName("ShortcutCard");
  setup_ui();
}

bool ShortcutCard::has_card_fields(const ordered_json& shortcut_data) {
  // The order of the tests matters: operator[] on a const object needs the key to be present.
  return shortcut_data.is_object() && shortcut_data.contains("display_name") &&
         shortcut_data["display_name"].is_string() && shortcut_data.contains("current") &&
         shortcut_data["current"].is_string();
}

void ShortcutCard::setup_ui() {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(15, 10, 15, 10);
  layout->setSpacing(15);

  name_label_ = new QLabel(QString::fromStdString(shortcut_data_.at("display_name").get<std::string>()));
  name_label_->setObjectName("CardActionLabel");
  layout->addWidget(name_label_, 1);

  editor_ = new ShortcutCaptureEdit();
  editor_->show_sequence(
      QKeySequence(QString::fromStdString(shortcut_data_.at("current").get<std::string>()), QKeySequence::NativeText));
  editor_->setObjectName("CardShortcutEditor");
  editor_->setFixedWidth(150);
  layout->addWidget(editor_);

  reset_btn_ = new QPushButton(QString::fromUtf8("\u21BA"));
  reset_btn_->setToolTip("Reset to default");
  reset_btn_->setObjectName("CardResetButton");
  reset_btn_->setCursor(Qt::PointingHandCursor);
  reset_btn_->setFixedSize(30, 30);
  layout->addWidget(reset_btn_);
}

}  // namespace quorvel::ui
