#pragma once
// What the two real-time display types share: a reference to a live-plotting
// object, stored and handed on unchanged (element default None), shown in the
// panel as a read-only label. Not registered itself.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class RealtimeReferenceType : public VariableType {
 public:
  RealtimeReferenceType(std::string type_str, std::string data_structure, const char* placeholder)
      : VariableType(std::move(type_str), std::move(data_structure)), placeholder_(placeholder) {}
  py::object get_default_element_value() const override { return py::none(); }
  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::label; }
  // str() of a value that counts as true, else the placeholder text.
  py::object panel_initial_value(py::object current_value) const override;

 private:
  const char* placeholder_;
};

}  // namespace quorvel
