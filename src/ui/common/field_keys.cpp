/*
 * Decides which key presses a line edit keeps and which go to the window's shortcuts. The event
 * filter asks field_keeps_key for every shortcut override on an editable field and withholds the
 * unkept ones.
 */
#include "ui/common/field_keys.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QWidget>

namespace quorvel::ui {

namespace {

class UnkeptKeysFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends this event ahead of the key press; a widget that accepts it gets the key as
    // ordinary input instead of the shortcut firing.
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* field = qobject_cast<QLineEdit*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!field || field->isReadOnly() || field_keeps_key(*field, *key)) return false;
    // Not accepted: the shortcut map tries the window's shortcuts.
    key->ignore();
    // Returning true keeps the event from the field, which could otherwise accept it again.
    return true;
  }
};

}  // namespace

bool field_keeps_key(const QLineEdit& field, const QKeyEvent& event) {
  // Shift is left out on purpose: Shift+A is typing, so it counts as no chord and is kept.
  const Qt::KeyboardModifiers chords = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = event.key();
  const bool function_key = key >= Qt::Key_F1 && key <= Qt::Key_F35;
  if (!chords && !function_key) return true;
  // Undo and redo are settled before the list because their answer depends on the field's history:
  // Ctrl+Z is kept after typing and released when nothing is left to undo.
  if (event.matches(QKeySequence::Undo)) return field.isUndoAvailable();
  if (event.matches(QKeySequence::Redo)) return field.isRedoAvailable();
  static const QKeySequence::StandardKey edits[] = {
      QKeySequence::Copy,           QKeySequence::Cut,
      QKeySequence::Paste,          QKeySequence::SelectAll,
      QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
      QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
      QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
      QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine,
      QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine,
      QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
      QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
      QKeySequence::DeleteCompleteLine, QKeySequence::Deselect};
  for (QKeySequence::StandardKey edit : edits)
    if (event.matches(edit)) return true;
  return false;
}

QAction* window_shortcut_action(const QWidget* window, const QKeySequence& keys) {
  if (!window || keys.isEmpty()) return nullptr;
  for (QAction* action : window->actions())
    if (action->isEnabled() && action->shortcuts().contains(keys)) return action;
  return nullptr;
}

void pass_unkept_keys_to_window(QLineEdit* field) {
  // The field is the filter's parent, so the filter is deleted with it.
  if (field) field->installEventFilter(new UnkeptKeysFilter(field));
}

}  // namespace quorvel::ui
