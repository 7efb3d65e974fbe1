#pragma once
// The name field of a variable row: a read-only label view that a double
// click turns into an editing view. Ending the edit (Return, keypad Enter,
// focus loss) records the rename as one undo step, or puts the old name back
// when the sidebar's live check has rejected the text. In the label view it
// hands presses, moves and the deletion keys to its row.

#include <QLineEdit>
#include <QString>

namespace quorvel::ui {

class VariableUI;

class CustomLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  CustomLineEdit(const QString& name, VariableUI* variable);

  // Label view while read-only, editing view otherwise; the text may be
  // committed.
  void set_default();
  // Red frame and text; the text will not be committed, and ending the edit
  // says `why` (as "a variable named "x" already exists.").
  void set_error(const QString& why = QString());
  // Opens the edit with the whole name selected.
  void on_double_click();
  // Commits (one rename step when the text changed) or puts the old name back
  // and says why under the field.
  void on_confirm();

  bool is_valid() const { return is_valid_; }
  // The text as the edit began.
  const QString& text_bf_confirm() const { return text_bf_confirm_; }
  VariableUI* variable() const { return variable_; }

 Q_SIGNALS:
  // Every change of the text, typed or set by code.
  void text_live_changed(const QString& text);

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void apply_view(const QString& border, bool error);
  void put_back();

  VariableUI* variable_;
  bool is_valid_ = true;
  QString why_invalid_;
  QString text_bf_confirm_;
};

}  // namespace quorvel::ui
