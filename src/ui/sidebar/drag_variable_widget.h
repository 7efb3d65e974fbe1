#pragma once
// The chip under the pointer while variables are dragged from the sidebar onto
// a canvas: the variable's type indicator and name on the sidebar's dropdown
// background. Never shown; the drag renders it into its pixmap.

#include <QFrame>
#include <QString>

class QLabel;

namespace quorvel {
class VariableType;
}

namespace quorvel::ui {

class DragVariableWidget : public QFrame {
  Q_OBJECT
 public:
  // Throws std::runtime_error (theme::ThemeKeyError for the theme) when the
  // theme or the port-type table lacks a value the chip needs.
  DragVariableWidget(const QString& variable_name, const VariableType& variable_type);

  // Circle ("single"), inset square ("array") or "?" (map), in the type's
  // normal_color ("#FFFFFF" when the table has none).
  void update_type_indicator(const VariableType& var_type);

  QLabel* type_indicator() const { return type_indicator_; }
  QLabel* name_label() const { return name_label_; }

 private:
  QLabel* type_indicator_ = nullptr;
  QLabel* name_label_ = nullptr;
};

}  // namespace quorvel::ui
