#pragma once
// Two small widgets of the properties panel, styled from the theme's details
// section once, when built: a push button dressed as a combo-box field (no
// arrow, no list; a click only emits clicked) and a one-line row of a bold
// key label and a value widget that takes the spare width.

#include <pybind11/pybind11.h>

#include <QPushButton>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace quorvel::ui {

class ModernComboBox : public QPushButton {
  Q_OBJECT
 public:
  // The combobox group is optional, and so is each of its keys.
  explicit ModernComboBox(const QString& text = {}, QWidget* parent = nullptr);
};

class ModernPropertyRow : public QWidget {
  Q_OBJECT
 public:
  // Needs variable_details_panel.label_color and label_font_size
  // (theme::ThemeKeyError otherwise). The row takes `value_widget` over.
  ModernPropertyRow(const QString& label_text, QWidget* value_widget, QWidget* parent = nullptr);

  QHBoxLayout* main_layout() const { return main_layout_; }
  QLabel* label() const { return label_; }

 Q_SIGNALS:
  // Declared for users of the row; the row itself never emits it.
  void value_changed(const pybind11::object& value);

 private:
  QHBoxLayout* main_layout_ = nullptr;
  QLabel* label_ = nullptr;
};

}  // namespace quorvel::ui
