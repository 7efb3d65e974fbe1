#pragma once
// The editor of an array value: a header with the element count and "+",
// then one row per element (index, the typed value's own editor for that
// element, a delete button). It works on the very list the typed value holds:
// add, remove and update change it in place, store it back with set_value
// and emit array_changed with it. Styled from the theme once, when built.
//
// Python: array_changed carries the list and is emitted with the GIL held;
// connect it directly.

#include <pybind11/pybind11.h>

#include <QWidget>
#include <memory>
#include <vector>

#include "core/variable_types/VariableType.h"
#include "ui/common/theme_values.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::ui {

class ModernArrayEditor : public QWidget {
  Q_OBJECT
 public:
  // Needs the GIL. Throws theme::ThemeKeyError when the theme lacks a key
  // the editor reads.
  explicit ModernArrayEditor(VariableType::Ptr variable, QWidget* parent = nullptr);

  // Rebuilds every row and the count from the typed value's list (GIL).
  void refresh_display();
  // Appends the type's default element (GIL).
  void add_element();
  // Out-of-range indexes, negative ones too, change nothing (GIL).
  void remove_element(int index);
  void update_element(int index, py::object value);

  const VariableType::Ptr& variable() const { return variable_; }
  const std::vector<QWidget*>& element_widgets() const { return element_widgets_; }
  QLabel* size_label() const { return size_label_; }
  QVBoxLayout* elements_layout() const { return elements_layout_; }

 Q_SIGNALS:
  void array_changed(const pybind11::object& array);

 private:
  void setup_ui();
  QWidget* create_element_widget(int index, py::object value);
  // The typed value's list, or a new empty list when it holds no list or an
  // empty one.
  py::list read_array() const;

  VariableType::Ptr variable_;
  std::vector<QWidget*> element_widgets_;
  theme::Section styles_;
  QString bool_color_;
  QVBoxLayout* main_layout_ = nullptr;
  QLabel* size_label_ = nullptr;
  QVBoxLayout* elements_layout_ = nullptr;
};

}  // namespace quorvel::ui
