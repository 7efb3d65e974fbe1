#pragma once
// The word a refused edit leaves where it was made: a note under the field
// (a rename to a name in use, a name too long), inside the field's window,
// that stays until the next key or click, or a few seconds. The gesture
// that ended the edit (its click's release, the focus moving) leaves it
// standing, as a tooltip shown then would not be. The same line goes to
// standard output; an unattended run reports it on standard error.

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace quorvel::ui {

// Shows `text` under `where` (in `anchor`'s coordinates; its whole rectangle
// when empty). Replaces a note still shown.
void show_refusal_note(QWidget* anchor, const QString& text, const QRect& where = QRect());

// The note shown in `window` now, or null.
QLabel* shown_refusal_note(const QWidget* window);

}  // namespace quorvel::ui
