#pragma once
// A combo box for choices inside a variable row: Delete and Backspace go to
// the row (so the sidebar's deletion keys keep working while it has the
// focus) and a click lets the row take part in the selection first.

#include <QComboBox>

namespace quorvel::ui {

class CustomComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit CustomComboBox(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quorvel::ui
