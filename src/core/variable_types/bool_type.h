#pragma once
// "bool": set_value stores the truth value of a "single" value (any
// non-empty text is true); the in-node editor is always the toggle.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class BoolType : public VariableType {
 public:
  using VariableType::VariableType;
  py::object get_default_element_value() const override { return py::bool_(false); }
  void set_value(py::object new_value) override;
  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::check_box; }
  py::object panel_initial_value(py::object current_value) const override;
  NodeEditorSpec node_editor_spec(const ordered_json& port_def = ordered_json()) const override;

 protected:
  const char* converter_name() const override { return "bool"; }
};

}  // namespace quorvel
