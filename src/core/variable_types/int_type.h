#pragma once
// "int": whole numbers. set_value converts a "single" value with int();
// text that int() refuses prints its message and keeps the old value.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class IntType : public VariableType {
 public:
  using VariableType::VariableType;
  py::object get_default_element_value() const override { return py::int_(0); }
  void set_value(py::object new_value) override;
  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::int_spin_box; }
  // int(current), 0 for None or what int() refuses; OverflowError propagates.
  py::object panel_initial_value(py::object current_value) const override;
  NodeEditorSpec node_editor_spec(const ordered_json& port_def = ordered_json()) const override;

 protected:
  const char* converter_name() const override { return "int"; }
};

}  // namespace quorvel
