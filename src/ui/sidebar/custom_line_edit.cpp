#include "ui/sidebar/custom_line_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <iostream>

#include "core/undo_commands_workspace.h"
#include "core/workspace.h"
#include "foundation/text_bounds.h"
#include "ui/common/field_keys.h"
#include "ui/common/refusal_note.h"
#include "ui/sidebar/sidebar_theme.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

// Made inside its row: a widget reparented later would have its sheet read
// and its look worked out once more.
CustomLineEdit::CustomLineEdit(const QString& name, VariableUI* variable)
    : QLineEdit(name, variable), variable_(variable) {
  connect(this, &QLineEdit::textChanged, this, &CustomLineEdit::text_live_changed);
  // One character beyond the bound is enough to refuse a name; pasted
  // megabytes would be laid out at every keystroke.
  setMaxLength(int(MAX_NAME_LENGTH) + 1);
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QLineEdit::returnPressed, this, &CustomLineEdit::on_confirm);
  // An edit ended from outside (the window taking what is typed) confirms.
  connect(this, &QLineEdit::editingFinished, this, &CustomLineEdit::on_confirm);
  pass_unkept_keys_to_window(this);
}

void CustomLineEdit::apply_view(const QString& border, bool error) {
  const theme::Section config = sidebar::variable_section();
  QString sheet = QStringLiteral("QLineEdit {\n    border: ") + border + QStringLiteral(";\n    background-color: transparent;\n");
  sheet += error ? QStringLiteral("    color: red;\n") : sidebar::declaration(config, {"text_color"}, "    color: ", ";\n");
  sheet += sidebar::declaration(config, {"font_family"}, "    font-family: ", ";\n");
  sheet += sidebar::declaration(config, {"font_size"}, "    font-size: ", "px;\n");
  sheet += QStringLiteral("}");
  setStyleSheet(sheet);
}

void CustomLineEdit::set_default() {
  apply_view(isReadOnly() ? QStringLiteral("none") : QStringLiteral("1px solid gray"), false);
  is_valid_ = true;
  why_invalid_.clear();
}

void CustomLineEdit::set_error(const QString& why) {
  apply_view(QStringLiteral("1px solid red"), true);
  is_valid_ = false;
  why_invalid_ = why;
}

void CustomLineEdit::on_double_click() {
  // A second double click inside an open edit keeps the name from before the
  // edit: it is the rename's old name and the text a rejected edit restores.
  if (isReadOnly()) text_bf_confirm_ = text();
  setReadOnly(false);
  if (is_valid_) set_default();
  QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

void CustomLineEdit::put_back() {
  setText(text_bf_confirm_);
  setReadOnly(true);
  set_default();
}

void CustomLineEdit::on_confirm() {
  if (!isReadOnly() && is_valid_) {
    setReadOnly(true);
    set_default();
    const QString new_text = text();
    if (new_text == text_bf_confirm_ || !variable_) return;
    Workspace& workspace = variable_->workspace();
    // A long name shows shortened: that text stands for the row's name.
    const std::string current = variable_->variable()->name();
    const std::string old_name = QString::fromStdString(shown_name(current)) == text_bf_confirm_
                                     ? current
                                     : text_bf_confirm_.toStdString();
    const std::string new_name = new_text.toStdString();
    // The live check compares with the names as they stood while typing; a
    // name taken since (or a variable gone) would make a step that does
    // nothing, so the old name comes back instead.
    auto renamed = workspace.variables().get_variable_by_name(old_name);
    if (renamed != variable_->variable() || workspace.variables().has_variable(new_name)) {
      const QSignalBlocker blocker(this);
      setText(QString::fromStdString(shown_name(variable_->variable()->name())));
      show_refusal_note(this, workspace.variables().has_variable(new_name)
                                  ? QString("Rename refused: a variable named \"%1\" already exists.").arg(new_text)
                                  : QString("Rename refused: the variable changed while its name was typed."));
      return;
    }
    workspace.stack().push(new LineEditUndoCommand(workspace, old_name, new_name));
    return;
  }
  if (!is_valid_) {
    const QString typed = text();
    const QString why = why_invalid_;
    put_back();
    show_refusal_note(this, "Rename refused: " +
                                (why.isEmpty() ? QString("\"%1\" cannot be a variable's name.").arg(typed) : why) +
                                " The variable keeps its name \"" + text() + "\".");
  }
}

void CustomLineEdit::focusOutEvent(QFocusEvent* event) {
  on_confirm();
  QLineEdit::focusOutEvent(event);
}

void CustomLineEdit::mousePressEvent(QMouseEvent* event) {
  if (isReadOnly() && variable_) variable_->handle_selection(event);
  QLineEdit::mousePressEvent(event);
}

void CustomLineEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return) {
    on_confirm();
    return;
  }
  if (isReadOnly() && (key == Qt::Key_Delete || key == Qt::Key_Backspace)) {
    // Unaccepted, the key travels up to the row.
    if (qobject_cast<VariableUI*>(parentWidget())) event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void CustomLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  on_double_click();
  QLineEdit::mouseDoubleClickEvent(event);
}

void CustomLineEdit::mouseMoveEvent(QMouseEvent* event) {
  if (isReadOnly()) {
    // Dragging the name drags the row; no text gets selected.
    if (qobject_cast<VariableUI*>(parentWidget())) event->ignore();
    return;
  }
  QLineEdit::mouseMoveEvent(event);
}

}  // namespace quorvel::ui
