#pragma once
// Qt gives every QGraphicsLinearLayout that is sized a hidden, parentless,
// bare QWidget of its own to ask the style about (QGraphicsLayoutStyleInfo),
// and posts each such window a polish request. Under the editor's
// application style sheet that polish works out the sheet's rules for it:
// about 8 KB per layout, tens of megabytes for a canvas's node items, for a
// widget that is never shown. Once installed, polish requests of bare
// QWidget windows that are hidden and hold nothing are left to the widget's
// own first show (which polishes it then, as Qt always does).
namespace quorvel::ui {

// Installs the application's filter once (idempotent; needs a QApplication).
void skip_polish_of_bare_windows();

}  // namespace quorvel::ui
