#pragma once
// The keys a one-line text field edits with, and the editor's shortcuts for
// the rest. A field being typed into keeps typing, moving, selecting,
// deleting and its clipboard keys, and its own undo while it has typing to
// undo; any other key with Ctrl, Alt or Meta, and the function keys, are the
// editor's: the field's text is taken first (as Return would; dropped when
// nothing was typed), then the window's shortcut acts.

#include <QKeySequence>

class QAction;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace quorvel::ui {

bool field_keeps_key(const QLineEdit& field, const QKeyEvent& event);

// The enabled action of `window` (its own actions, where the menu bar puts
// every shortcut) that `keys` triggers; null when none.
QAction* window_shortcut_action(const QWidget* window, const QKeySequence& keys);

// Hands the ShortcutOverride events of a field inside the window on to the
// window's shortcuts, for the keys the field does not keep: a line edit
// claims Ctrl+Z and Ctrl+Y even with nothing to undo, so the editor's undo
// would never act.
void pass_unkept_keys_to_window(QLineEdit* field);

}  // namespace quorvel::ui
