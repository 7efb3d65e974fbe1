#pragma once
// Set-up steps for a label that is drawn only through a proxy widget inside
// a node item (port, field and title labels).

class QLabel;
class QWidget;

namespace quorvel::ui {

// Polishes a label that gets its own style sheet and then goes into a proxy
// widget. Set on a polished label, the sheet's rules are worked out once,
// while the sheet polishes it; on an unpolished one they are worked out for
// the style change and again when embedding polishes it (the costliest step
// of a node item). The proxy marks the label off-screen anyway.
void polish_before_style_sheet(QLabel& label);

// A label drawn only through its proxy widget, while its item is built:
// nothing shows it yet, so its window asks for no repaint (each request
// scans the whole queue of posted events during a tab load, and each one
// delivered paints into a backing store no one looks at). The item is
// drawn whole, label and all, once it is shown.
void hold_repaints_while_built(QWidget& label);
// Back to normal: later changes of the label repaint it through its proxy.
void release_repaints(QWidget& label);

}  // namespace quorvel::ui
