/*
 * Passes the deletion keys and mouse presses of a combo box to the variable row that is its direct
 * parent, the keys instead of QComboBox's handling and the presses before it.
 */
#include "ui/sidebar/custom_combo_box.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

CustomComboBox::CustomComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::ClickFocus); }

void CustomComboBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    // Only the direct parent counts; the combo box itself never acts on them.
    if (auto* row = qobject_cast<VariableUI*>(parentWidget())) QCoreApplication::sendEvent(row, event);
    return;
  }
  QComboBox::keyPressEvent(event);
}

void CustomComboBox::mousePressEvent(QMouseEvent* event) {
  // The row goes first, since QComboBox may open its list on this press.
  if (auto* row = qobject_cast<VariableUI*>(parentWidget())) row->handle_selection(event);
  QComboBox::mousePressEvent(event);
}

}  // namespace quorvel::ui
