#pragma once
// "string": one line of text. set_value stores str() of a "single" value
// (None becomes "None"); only an invalid-value error is printed and keeps the
// old value.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class StringType : public VariableType {
 public:
  using VariableType::VariableType;
  py::object get_default_element_value() const override { return py::str(""); }
  void set_value(py::object new_value) override;
  // The current text unconverted ("" for None; other objects by str()).
  py::object panel_initial_value(py::object current_value) const override;
  NodeEditorSpec node_editor_spec(const ordered_json& port_def = ordered_json()) const override;

 protected:
  const char* converter_name() const override { return "str"; }
};

}  // namespace quorvel
